// Files dragged onto the window, with their native paths: the window (not the web view) is the drop
// target for text/uri-list, so a drop never makes the view navigate. Reports "enter" (with the paths),
// "over", "drop" (with the paths) and "leave"; GTK's leave before a drop is not reported.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace framework {

class DropTarget {
 public:
  using Listener = std::function<void(const std::string& type, const std::vector<std::string>& paths)>;

  DropTarget(GtkWidget* window, GtkWidget* view, Listener listener);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                      guint time, gpointer self);
  static gboolean report_leave(gpointer self);

  GtkWidget* window_;
  Listener listener_;
  bool inside_ = false;
  bool entered_ = false;  // the paths of this drag have arrived and "enter" was reported
  bool dropping_ = false;
  std::vector<std::string> dragged_;
  guint pending_leave_ = 0;
};

}  // namespace framework
