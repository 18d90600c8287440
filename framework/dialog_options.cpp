/*
 * Reads the options of the open and save dialogs from the page's JSON, and turns the chosen paths
 * into the JSON answer. Both readers fetch the options object first and then check it key by key,
 * stopping at the first wrong type. Scripted answers come from a file that serves as a queue and
 * is rewritten each time one is taken.
 */
#include "dialog_options.h"

#include "file_read.h"
#include "page_paths.h"
#include "path_encoding.h"
#include "replacing_file.h"
#include "text.h"

namespace framework {
namespace {

using nlohmann::json;

// A key set to null counts as missing, and so does any key of a value that is not an object. The
// pointer leads into `object`, which must outlive it.
const json* find_key(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

Result<const json*, std::string> options_object(const json& args) {
  const json* options = find_key(args, "options");
  if (options && !options->is_object()) return fail(std::string("dialog option `options` must be an object"));
  // Static, because a pointer to it is returned. In the other case the pointer leads into `args`,
  // so `args` must stay alive while the options are read.
  static const json kEmpty = json::object();
  return options ? options : &kEmpty;
}

Result<bool, std::string> read_flag(const json& options, const char* key) {
  const json* value = find_key(options, key);
  if (!value) return false;
  if (!value->is_boolean()) return fail("dialog option `" + std::string(key) + "` must be true or false");
  return value->get<bool>();
}

Result<std::vector<FileFilter>, std::string> read_filters(const json& options) {
  std::vector<FileFilter> filters;
  const json* value = find_key(options, "filters");
  if (!value) return filters;
  const std::string wrong = "dialog option `filters` must be a list of {name, extensions}";
  if (!value->is_array()) return fail(wrong);
  for (const auto& entry : *value) {
    const json* name = find_key(entry, "name");
    const json* extensions = find_key(entry, "extensions");
    // An entry that is not an object ends here too, since find_key gives nullptr for it. One bad
    // entry refuses the whole list; an empty extension list is accepted.
    if (!name || !name->is_string() || !extensions || !extensions->is_array()) return fail(wrong);
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return fail(wrong);
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

bool is_answer(const json& value) {
  if (value.is_null() || value.is_string()) return true;
  if (!value.is_array()) return false;
  // An empty list passes, while one item that is not a text refuses the list.
  for (const auto& item : value)
    if (!item.is_string()) return false;
  return true;
}

}  // namespace

Result<OpenDialogOptions, std::string> read_open_dialog_options(const json& args) {
  auto options = options_object(args);
  if (!options.ok()) return fail(std::move(options).error());
  const json& object = *options.value();
  auto multiple = read_flag(object, "multiple");
  if (!multiple.ok()) return fail(std::move(multiple).error());
  auto directory = read_flag(object, "directory");
  if (!directory.ok()) return fail(std::move(directory).error());
  auto filters = read_filters(object);
  if (!filters.ok()) return fail(std::move(filters).error());
  return OpenDialogOptions{multiple.value(), directory.value(), std::move(filters).value()};
}

Result<SaveDialogOptions, std::string> read_save_dialog_options(const json& args) {
  auto options = options_object(args);
  if (!options.ok()) return fail(std::move(options).error());
  const json& object = *options.value();
  SaveDialogOptions result;
  if (const json* path = find_key(object, "defaultPath")) {
    if (!path->is_string()) return fail(std::string("dialog option `defaultPath` must be a text"));
    result.default_path = path->get<std::string>();
  }
  auto filters = read_filters(object);
  if (!filters.ok()) return fail(std::move(filters).error());
  result.filters = std::move(filters).value();
  return result;
}

SaveProposal save_proposal(std::string_view default_path) {
  // "/home/me/a.wav" gives the folder "/home/me" and the name "a.wav". A bare "a.wav" leaves the
  // folder empty, and "/home/me/" leaves the name empty.
  const std::filesystem::path proposed = path_from_page_text(default_path);
  SaveProposal proposal;
  if (proposed.has_parent_path()) proposal.folder = proposed.parent_path();
  if (proposed.has_filename()) proposal.name = path_text(proposed.filename());
  return proposal;
}

json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& paths) {
  // Choosing nothing gives null even with `multiple`, not an empty list.
  if (paths.empty()) return nullptr;
  if (options.multiple) return page_path_list(paths);
  return encode_path_bytes(paths.front());
}

json save_dialog_answer(const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  return encode_path_bytes(paths.front());
}

std::string extension_glob(std::string_view extension) {
  std::string glob = "*.";
  for (char c : extension) {
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      // Characters with a meaning in globs are escaped to match themselves: "a*" becomes
      // "*.[aA]\*". Digits and bytes outside ASCII are added unchanged.
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') glob += '\\';
      glob += c;
      continue;
    }
    char small = lower ? c : static_cast<char>(c - 'A' + 'a');
    char big = upper ? c : static_cast<char>(c - 'a' + 'A');
    glob += '[';
    glob += small;
    glob += big;
    glob += ']';
  }
  return glob;
}

Result<json, std::string> take_scripted_answer(const std::filesystem::path& file) {
  auto text = read_regular_file(file);
  if (!text) return fail("no scripted dialog answers in " + file.string());
  json answers = json::parse(text.value(), nullptr, false);
  // Text that is not JSON is refused here as well, because the parse then gives a discarded value
  // instead of throwing.
  if (!answers.is_array()) return fail("the scripted dialog answers in " + file.string() + " are not a JSON list");
  if (answers.empty()) return fail(std::string("no scripted dialog answer is left"));
  json answer = answers.front();
  // Checked before the list is changed, so a wrong answer stays at the front of the file and the
  // next call meets it again.
  if (!is_answer(answer)) return fail(std::string("a scripted dialog answer must be null, a path or a list of paths"));
  answers.erase(answers.begin());
  // The shortened list is written before the answer is given out. If writing fails, the caller
  // gets the error and not the answer, so an answer is not used while the file still lists it.
  if (auto written = replace_file(file, answers.dump()); !written)
    return fail("could not write " + file.string() + ": " + written.error());
  return answer;
}

}  // namespace framework
