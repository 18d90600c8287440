#include "folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "os_error.h"

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<void, std::string> create_folders(const std::filesystem::path& folder) {
  // Folders still to make, the deepest first; a parent is pushed only when its child was missing one,
  // and a child whose parent was just made is not retried a second time.
  struct Pending {
    std::filesystem::path path;
    bool parent_made = false;
  };
  std::vector<Pending> pending;
  if (!folder.empty()) pending.push_back({folder});
  while (!pending.empty()) {
    Pending& current = pending.back();
    if (::mkdir(current.path.c_str(), 0777) == 0) {
      pending.pop_back();
      if (!pending.empty()) pending.back().parent_made = true;
      continue;
    }
    const int error = errno;
    if (is_folder(current.path)) {
      pending.pop_back();
      if (!pending.empty()) pending.back().parent_made = true;
      continue;
    }
    std::filesystem::path parent = current.path.parent_path();
    if (error != ENOENT || current.parent_made || parent.empty() || parent == current.path)
      return fail(os_error_text(error));
    pending.push_back({std::move(parent)});
  }
  return {};
}
