// "settings.json" of any content: the record it holds, or the default record when it holds none; a
// record written again reads back as itself.
#include "fuzz_support.h"
#include "recording_handle.h"
#include "settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_CONFIG_HOME", fuzzing::scratch_folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::RecordingHandle app;
  static const auto path = [] {
    auto found = settings_path(app);
    fuzzing::require(found.has_value(), "the settings file has a place");
    std::filesystem::create_directories(found->parent_path());
    return *found;
  }();
  const auto text = fuzzing::as_text(data, size);
  auto read = settings_from_json_text(text);
  if (read) {
    auto again = settings_from_json_text(settings_pretty_text(read.value()));
    fuzzing::require(again && again.value() == read.value(), "written settings read back as themselves");
  } else {
    fuzzing::require(!read.error().empty(), "a refusal says why");
  }
  fuzzing::write_file(path, text);
  fuzzing::require(load_settings(app) == (read ? read.value() : Settings{}), "the file reads as its text does");
  return 0;
}
