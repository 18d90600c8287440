// The commands "framework:open_dialog" and "framework:save_dialog": GTK's native file chooser, modal
// to the window, answered when the user is done. For end-to-end tests the answers can instead come
// from a file of scripted answers.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "command.h"

namespace framework {

class FileDialogs {
 public:
  // `parent` is the window the dialogs belong to; with `scripted_answers` no dialog is shown.
  FileDialogs(GtkWindow* parent, std::optional<std::filesystem::path> scripted_answers);

  void open(CommandCall call);
  void save(CommandCall call);

 private:
  GtkWindow* parent_;  // the window outlives its dialogs' answers: it is the last thing to go
  std::optional<std::filesystem::path> scripted_answers_;
};

}  // namespace framework
