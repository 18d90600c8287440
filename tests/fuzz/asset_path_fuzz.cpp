// The asset server's request path of any content: a file is given out only when it is a regular file
// below the served folder, and every file there is found by the path the page builds for it.
#include <unistd.h>

#include "asset_request.h"
#include "asset_url.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef";

struct ServedTree {
  std::filesystem::path root;
  std::filesystem::path inside;
};

// output/job-1/{tone.wav, "a b%.wav"}, a folder, a file beside output and a link from inside to it.
const ServedTree& served_tree() {
  static const ServedTree tree = [] {
    const auto& folder = fuzzing::scratch_folder();
    ServedTree made{folder / "output", folder / "output" / "job-1" / "tone.wav"};
    std::filesystem::create_directories(made.root / "job-1" / "folder");
    fuzzing::write_file(made.inside, "RIFF");
    fuzzing::write_file(made.root / "job-1" / "a b%.wav", "RIFF");
    fuzzing::write_file(folder / "secret.txt", "secret");
    std::filesystem::create_symlink(folder / "secret.txt", made.root / "job-1" / "link.wav");
    return made;
  }();
  return tree;
}

bool lies_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::string prefix = root.native() + "/";
  return path.native().starts_with(prefix);
}

// A leading "~" stands for the token and the run's folder, which the seeds cannot know.
std::string request_path(std::string_view text) {
  if (!text.starts_with('~')) return std::string(text);
  text.remove_prefix(1);
  return framework::asset_url_path(kToken, fuzzing::scratch_folder()) + std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& tree = served_tree();
  const auto text = fuzzing::as_text(data, size);
  if (auto asset = framework::open_asset(request_path(text), kToken, tree.root)) {
    std::error_code error;
    auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(asset.value().fd.get()), error);
    fuzzing::require(!error && lies_below(opened, std::filesystem::canonical(tree.root)),
                     "only files below the served folder are given out");
  } else {
    const int status = asset.error();
    fuzzing::require(status == 400 || status == 403 || status == 404, "a refusal is 400, 403 or 404");
  }

  // The input as a file name beside the served file: the page's path for it names exactly it.
  if (!text.empty() && text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos &&
      text != "." && text != ".." && text.size() < 200) {
    const auto file = tree.inside.parent_path() / std::string(text);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
      fuzzing::write_file(file, "RIFF");
      auto found = framework::open_asset(framework::asset_url_path(kToken, file), kToken, tree.root);
      fuzzing::require(found && found.value().size == 4, "a file below the served folder is found by its path");
      std::filesystem::remove(file, error);
    }
  }
  return 0;
}
