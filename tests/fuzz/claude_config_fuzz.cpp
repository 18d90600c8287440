// Claude Desktop's configuration file of any content, edited by "mcp_add_claude" and
// "mcp_remove_claude": the edit is made, or it is refused and the file is left as it was.
#include "fuzz_support.h"
#include "mcp_setup.h"
#include "recording_handle.h"

namespace {

const std::filesystem::path& config_file() {
  static const auto path = *claude_config_path();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto& folder = fuzzing::scratch_folder();
  setenv("APPDATA", (folder / "appdata").c_str(), 1);
  std::filesystem::create_directories(folder / "appdata" / "Claude");
  std::filesystem::create_directories(folder / "bin");
  fuzzing::write_file(folder / "bin" / kSidecarName, "#!/bin/sh\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::RecordingHandle app;
  app.set_executable_dir(fuzzing::scratch_folder() / "bin");
  const auto text = fuzzing::as_text(data, size);

  fuzzing::write_file(config_file(), text);
  if (mcp_remove_claude())
    fuzzing::require(!mcp_info(app).claudeConfigured, "after a removal there is no entry");
  else
    fuzzing::require(fuzzing::read_file(config_file()) == text, "a refused removal leaves the file as it was");

  fuzzing::write_file(config_file(), text);
  if (mcp_add_claude(app))
    fuzzing::require(mcp_info(app).claudeConfigured, "after an addition there is the entry");
  else
    fuzzing::require(fuzzing::read_file(config_file()) == text, "a refused addition leaves the file as it was");
  return 0;
}
