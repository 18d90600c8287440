// The options of the framework's dialog commands as the page sends them, and the answers they give:
// open {multiple, directory, filters: [{name, extensions}]} -> null, a path or a list of paths;
// save {defaultPath, filters} -> null or a path. Paths in both directions are page text
// (path_encoding.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace framework {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> default_path;  // page text
  std::vector<FileFilter> filters;
};

// Where a save dialog starts for a proposed path: its folder (bytes; empty when the path names none)
// and its file name as the dialog shows it, which must be UTF-8 (bytes that are not become U+FFFD).
struct SaveProposal {
  std::filesystem::path folder;
  std::string name;
};
SaveProposal save_proposal(std::string_view default_path);

// `args` is the command's argument object; a missing "options" means the defaults. The error names
// the key that has the wrong type.
Result<OpenDialogOptions, std::string> read_open_dialog_options(const nlohmann::json& args);
Result<SaveDialogOptions, std::string> read_save_dialog_options(const nlohmann::json& args);

// The answer of an open dialog for the chosen native paths: null when nothing was chosen, the list
// with `multiple`, else the path.
nlohmann::json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& paths);
// The answer of a save dialog: null when nothing was chosen, else the first path.
nlohmann::json save_dialog_answer(const std::vector<std::string>& paths);

// A glob that matches the extension in any case: "mp3" -> "*.[mM][pP]3".
std::string extension_glob(std::string_view extension);

// Automation: the answer of the next dialog, taken from the front of the JSON array in `file`, which
// is written back without it. An answer is null, a path or a list of paths, already in page text.
Result<nlohmann::json, std::string> take_scripted_answer(const std::filesystem::path& file);

}  // namespace framework
