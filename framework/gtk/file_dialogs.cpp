/*
 * Answers a page's request for files with a native chooser or a scripted answer. Both open and
 * save check the arguments first, then try the script, and build a dialog last. The call then
 * moves into a heap record that travels with the dialog's response signal, so the methods return
 * before the user has chosen. When the response comes, the choice is turned into JSON, the call is
 * answered and the record is freed.
 */
#include "file_dialogs.h"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "dialog_options.h"
#include "gobject_ptr.h"
#include "json_form.h"

namespace framework {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& wanted : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions) gtk_file_filter_add_pattern(filter, extension_glob(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    // The path is null for a file that has no local path, as can happen with remote locations;
    // such a choice is left out.
    GCharPtr path(g_file_get_path(G_FILE(item->data)));
    if (path) paths.emplace_back(path.get());
  }
  // The list and the files in it belong to the caller, so both are released here.
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// One shown dialog and the call it answers; lives until the dialog's response.
struct ShownDialog {
  GObjectPtr<GtkFileChooserNative> dialog;
  CommandCall call;
  std::function<nlohmann::json(GtkFileChooser*)> answer_of;
};

// Takes the record back from the signal's data, so it is freed on return whatever the response.
// The paths are read before the dialog is destroyed. A response other than accept leaves the
// answer null, which is still sent as a success.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ShownDialog> shown(static_cast<ShownDialog*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) answer = shown->answer_of(GTK_FILE_CHOOSER(dialog));
  gtk_native_dialog_destroy(dialog);
  shown->call.answer(true, compact_json(answer));
}

void show(GtkFileChooserNative* dialog, CommandCall call, std::function<nlohmann::json(GtkFileChooser*)> answer_of) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // A native dialog is no widget and no toplevel list keeps it alive, so the record holds its
  // reference until the response.
  auto* shown = new ShownDialog{GObjectPtr<GtkFileChooserNative>::adopt(dialog), std::move(call), std::move(answer_of)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), shown);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// True means the call has been answered, also when the script yields an error, so the caller must
// stop and show nothing.
bool answer_scripted(const std::optional<std::filesystem::path>& file, CommandCall& call) {
  if (!file) return false;
  auto answer = take_scripted_answer(*file);
  if (answer.ok()) call.answer(true, compact_json(answer.value()));
  else call.answer(false, answer.error());
  return true;
}

}  // namespace

FileDialogs::FileDialogs(GtkWindow* parent, std::optional<std::filesystem::path> scripted_answers)
    : parent_(parent), scripted_answers_(std::move(scripted_answers)) {}

void FileDialogs::open(CommandCall call) {
  auto options = read_open_dialog_options(call.args);
  if (!options.ok()) {
    call.answer(false, options.error());
    return;
  }
  if (answer_scripted(scripted_answers_, call)) return;
  bool folder = options->directory;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      folder ? "Select Folder" : "Open", parent_,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, folder ? "_Select" : "_Open",
      "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options->multiple);
  if (!folder) add_filters(GTK_FILE_CHOOSER(dialog), options->filters);
  // The lambda keeps its own copy of the options, since the local ones are gone by the time the
  // user responds.
  show(dialog, std::move(call), [chosen = options.value()](GtkFileChooser* chooser) {
    return open_dialog_answer(chosen, chosen_paths(chooser));
  });
}

void FileDialogs::save(CommandCall call) {
  auto options = read_save_dialog_options(call.args);
  if (!options.ok()) {
    call.answer(false, options.error());
    return;
  }
  if (answer_scripted(scripted_answers_, call)) return;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options->default_path) {
    const SaveProposal proposed = save_proposal(*options->default_path);
    std::error_code error;
    // With the error_code a folder that is missing or cannot be examined gives false instead of an
    // exception; the name is still proposed then.
    if (!proposed.folder.empty() && std::filesystem::is_directory(proposed.folder, error))
      gtk_file_chooser_set_current_folder(chooser, proposed.folder.c_str());
    if (!proposed.name.empty()) gtk_file_chooser_set_current_name(chooser, proposed.name.c_str());
  }
  add_filters(chooser, options->filters);
  show(dialog, std::move(call), [](GtkFileChooser* chooser) { return save_dialog_answer(chosen_paths(chooser)); });
}

}  // namespace framework
