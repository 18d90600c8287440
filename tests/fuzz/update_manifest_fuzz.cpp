// The update check's answer body and version texts of any content.
#include <string>

#include "fuzz_support.h"
#include "json_form.h"
#include "update.h"

namespace {

// Writes the triple {1, 2, 3} as "1.2.3", the spelling that the target passes back to
// parse_version.
std::string version_text(const VersionTriple& triple) {
  return std::to_string(triple[0]) + "." + std::to_string(triple[1]) + "." + std::to_string(triple[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzzing::as_text(data, size);
  if (auto manifest = parse_update_manifest(text)) {
    auto info = update_info_from(*manifest, "0.5.0");
    // One way only: a manifest may name a minimum without requiring the update.
    fuzzing::require(!info.updateRequired || manifest->minSupported, "only a minimum version can require an update");
    (void)compact_json(update_info_json(info));
  }
  if (auto version = parse_version(text)) {
    fuzzing::require(parse_version(version_text(*version)) == version, "a version written again reads the same");
    // Both limits keep the input's own spelling while the running version is the rewritten triple,
    // so a comparison of the texts rather than of the parsed numbers would break the rule wherever
    // the two differ.
    UpdateManifest same;
    same.latest = std::string(text);
    same.minSupported = std::string(text);
    auto info = update_info_from(same, version_text(*version));
    fuzzing::require(!info.updateAvailable && !info.updateRequired, "a version is never newer than itself");
  }
  return 0;
}
