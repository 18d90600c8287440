#include "export.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "file_read.h"
#include "files.h"
#include "path_encoding.h"
#include "replacing_file.h"
#include "text.h"

namespace {

constexpr std::string_view kInvalidFileName = "invalid file name";

// The same file under both paths: nothing to copy, and writing it in place would empty the source.
bool is_same_file(int source, const std::filesystem::path& dest) {
  struct stat from {}, to {};
  return ::fstat(source, &from) == 0 && ::stat(dest.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
         from.st_ino == to.st_ino;
}

// The whole of `src` at `dest`, through the program's one replacing writer: a failed copy leaves an
// existing file as it was and no partial file behind wherever a file can be made beside `dest`. A source
// that is not a regular file (a pipe, a device) is refused before anything is written.
Result<void, std::string> copy_file(const std::filesystem::path& src, const std::filesystem::path& dest) {
  // The system reads a path only up to a NUL byte, which would name another file.
  for (const auto* path : {&src, &dest})
    if (path->native().find('\0') != std::string::npos) return fail(std::string(kInvalidFileName));
  auto source = open_regular_file(src);
  if (!source) return fail(std::move(source).error());
  if (is_same_file(source->get(), dest)) return {};
  auto copy = ReplacingFile::open(dest);
  if (!copy) return fail(std::move(copy).error());
  if (auto copied = copy_contents(source->get(), copy->fd()); !copied) return copied;
  return copy->commit();
}

// A name that stays one file name inside the chosen folder.
bool is_plain_name_part(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// `dir` with `name` as one more component: a separator between them unless `dir` ends in one.
std::string join_component(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string write_error(std::string_view path, std::string_view error) {
  return "could not write " + std::string(path) + ": " + std::string(error);
}

}  // namespace

Result<void, std::string> export_stem(AppState& state, const std::string& src, const std::string& dest) {
  record_event(state.telemetry_tx, "export_rezaz");
  const std::string dest_bytes = decode_path_text(dest);
  if (auto copied = copy_file(decode_path_text(src), dest_bytes); !copied)
    return fail(write_error(to_valid_utf8(dest_bytes), copied.error()));
  return {};
}

Result<uint64_t, std::string> export_all(AppState& state, const std::vector<std::string>& srcs,
                                         const std::vector<std::string>& names, const std::string& dir,
                                         const std::string& track) {
  if (srcs.size() != names.size()) return fail(std::string("srcs/names mismatch"));
  record_event(state.telemetry_tx, "export_rezaz");
  const std::string dir_bytes = decode_path_text(dir);
  const std::string track_bytes = decode_path_text(track);
  for (size_t i = 0; i < srcs.size(); ++i) {
    const std::string name_bytes = decode_path_text(names[i]);
    const std::string dest = join_component(dir_bytes, track_bytes + " - " + name_bytes + ".wav");
    if (!is_plain_name_part(track_bytes) || !is_plain_name_part(name_bytes))
      return fail(write_error(to_valid_utf8(dest), kInvalidFileName));
    if (auto copied = copy_file(decode_path_text(srcs[i]), dest); !copied)
      return fail(write_error(to_valid_utf8(dest), copied.error()));
  }
  return srcs.size();
}
