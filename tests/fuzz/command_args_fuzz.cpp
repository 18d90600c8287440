// A command message of any content, read as the bridge reads the page's post, with its arguments
// gathered as each type of the command table: every call is answered once, and an answer that is ok
// is JSON.
#include "command_post.h"
#include "dispatch_inputs.h"
#include "fuzz_support.h"
#include "json_form.h"
#include "recording_handle.h"

namespace {

using nlohmann::ordered_json;

// One runner per argument type, with the keys of the real table.
const std::vector<CommandRunner>& runners() {
  static const std::vector<CommandRunner> table = {
      command([](const std::string& path) { return ordered_json(path); }, argument<std::string>("path")),
      command([](uint64_t id) { return ordered_json(id); }, argument<uint64_t>("id")),
      command([](const std::vector<std::string>& paths) { return json_array(paths, [](auto& p) { return p; }); },
              argument<std::vector<std::string>>("paths")),
      command([](const Settings& settings) { return settings_to_json(settings); }, argument<Settings>("settings")),
  };
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::RecordingHandle app;
  const auto post = framework::read_command_post(fuzzing::as_text(data, size));
  if (!post) return 0;
  for (const auto& run : runners()) {
    framework::CommandCall call{post->name, post->args, {}};
    int answers = 0;
    call.answer = [&](bool ok, std::string body) {
      ++answers;
      if (ok)
        fuzzing::require(nlohmann::json::accept(body), "an ok answer is JSON");
      else
        fuzzing::require(!body.empty(), "an error says why");
    };
    run(app, call);
    fuzzing::require(answers == 1, "every call is answered once");
  }
  return 0;
}
