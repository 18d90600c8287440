// The one way the program replaces a whole file (settings, telemetry files, Claude Desktop's
// configuration, exported stems). It allows and refuses what a plain write (open with O_TRUNC, write,
// close) would, but where it can, readers see either the old content or the whole new one:
// - the new content goes to a temporary file beside the target, which is moved over it on commit; a
//   target that is a symbolic link is replaced where the link points;
// - a target that may not be written is refused with the system's error ("Permission denied (os error
//   13)"), even where the folder would allow replacing it;
// - a writable file in a folder where no file can be made is written in place, as a plain write would;
//   so is a target that is not a regular file (a device; a named pipe only when a reader has it open,
//   since opening never waits);
// - a new file gets the mode a plain write gives it (0666 less the umask), a replaced one keeps its own;
// - no temporary file outlives the process: it has no name until the commit where the file system
//   allows that, and one left by a process that was killed is removed at the next commit beside it
//   (the name is "." + the target's name + ".rezaz-" + 12 hexadecimal digits).
// Every error is the system's text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "file_descriptor.h"
#include "result.h"

class ReplacingFile {
 public:
  static Result<ReplacingFile, std::string> open(const std::filesystem::path& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  // Without a commit the target keeps its old content (unless it is written in place) and the
  // temporary file goes.
  ~ReplacingFile();

  // Where the new content is written, from its start.
  int fd() const { return file_.get(); }
  // True when the target itself is being written.
  bool in_place() const { return kind_ == Kind::InPlace; }
  // Puts the new content on the disk and in the target's place.
  Result<void, std::string> commit();

 private:
  enum class Kind { Unnamed, Named, InPlace };

  ReplacingFile(std::filesystem::path destination, std::filesystem::path temporary, UniqueFd file, Kind kind);

  std::filesystem::path destination_;
  std::filesystem::path temporary_;  // the temporary file's name, once it has one
  UniqueFd file_;
  Kind kind_;
  bool finished_ = false;
};

// Replaces the content of `target` with `bytes` through a ReplacingFile.
Result<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes);

