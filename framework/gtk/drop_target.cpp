/*
 * Follows a drag of files over the window and reports its stages to the listener. Paths arrive
 * asynchronously: on_motion and on_drop only request them, and on_data reads dropping_ to tell
 * whether they mean "enter" or "drop". on_leave defers its report to an idle callback, which a
 * following motion or drop cancels. inside_ marks a drag as begun and entered_ that its paths were
 * reported, so "over" never comes before "enter".
 */
#include "drop_target.h"

#include "gobject_ptr.h"

namespace framework {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  // Null when the data is not a list of URIs; the caller then gets an empty list.
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());  // not a local file: not a path
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

DropTarget::DropTarget(GtkWidget* window, GtkWidget* view, Listener listener)
    : window_(window), listener_(std::move(listener)) {
  gtk_drag_dest_unset(view);
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // No default behaviour is asked of GTK, so the handlers themselves must send the status, fetch
  // the data and finish the drag.
  gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), kTargets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), this);
}

DropTarget::~DropTarget() {
  // The idle callback holds a raw pointer to this object.
  if (pending_leave_ != 0) g_source_remove(pending_leave_);
  g_signal_handlers_disconnect_by_data(window_, this);
}

gboolean DropTarget::on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  if (gtk_drag_dest_find_target(widget, context, nullptr) == GDK_NONE) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return FALSE;
  }
  if (self->pending_leave_ != 0) {  // left and came back within one turn of the loop
    g_source_remove(self->pending_leave_);
    self->pending_leave_ = 0;
  }
  if (!self->inside_) {
    self->inside_ = true;
    self->entered_ = false;
    self->dragged_.clear();
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // "enter" follows with the paths
  } else if (self->entered_) {
    self->listener_("over", self->dragged_);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void DropTarget::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  // GTK sends leave just before a drop: report it only if no drop follows in this turn of the loop.
  if (self->pending_leave_ == 0) self->pending_leave_ = g_idle_add(report_leave, self);
}

gboolean DropTarget::report_leave(gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  self->pending_leave_ = 0;
  // A leave that comes between the drop and its data keeps the state, which on_data then clears.
  if (!self->dropping_) {
    self->inside_ = false;
    self->entered_ = false;
    self->dragged_.clear();
    self->listener_("leave", {});
  }
  return G_SOURCE_REMOVE;
}

gboolean DropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  if (self->pending_leave_ != 0) {
    g_source_remove(self->pending_leave_);
    self->pending_leave_ = 0;
  }
  if (gtk_drag_dest_find_target(widget, context, nullptr) == GDK_NONE) return FALSE;
  // Set before the request, so that on_data takes the paths for a drop however soon they come.
  self->dropping_ = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void DropTarget::on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                         guint time, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  auto paths = paths_of(selection);
  // If the data asked for by on_motion is still due at the drop, the first to arrive completes the
  // drop, and the second finds inside_ false and is ignored.
  if (self->dropping_) {
    self->dropping_ = false;
    self->inside_ = false;
    self->entered_ = false;
    self->dragged_.clear();
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->listener_("drop", paths);
    return;
  }
  if (!self->inside_ || self->entered_) return;
  self->entered_ = true;
  self->dragged_ = paths;
  self->listener_("enter", paths);
}

}  // namespace framework
