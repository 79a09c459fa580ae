#pragma once
// One application window: a GtkWindow holding a single WebKitWebView with a
// user content manager of its own, so that every script message names its
// window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "display/app_handle.h"
#include "startup/description.h"

namespace qirvo {

class ShellApp;

class ShellWindow final : public Window {
 public:
  // Creates the window and its web view (hidden); `load()` starts the page.
  // With `related`, the view shares that view's web process.
  ShellWindow(ShellApp& app, const WindowDefinition& definition, WebKitWebView* related = nullptr);
  ~ShellWindow() override;

  const std::string& label() const override { return definition_.label; }
  void show() override;
  void hide() override;
  void set_focus() override;
  void minimize() override;
  void unminimize() override;
  void toggle_maximize() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  void set_skip_taskbar(bool skip) override;
  void set_always_on_top(bool on_top) override;
  void set_ignore_cursor_events(bool ignore) override;
  WindowPosition outer_position() const override;
  WindowSize outer_size() const override;
  void set_position(WindowPosition position) override;
  void set_size(WindowSize size) override;
  double scale_factor() const override;

  const WindowDefinition& definition() const { return definition_; }
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitUserContentManager* content_manager() const { return content_manager_; }
  // Whether the page now shown is on the application's origin.
  bool on_app_origin() const;
  // Starts the page (once; later calls do nothing).
  void load();
  void load_page() override { load(); }
  bool loaded() const { return loaded_; }
  // The frame rules (child_frame_boundary.h) for the view's loads; a page
  // that waited for them starts now.
  void add_frame_rules(WebKitUserContentFilter* filter);
  // Starts moving the window with the pointer (drag regions).
  void start_dragging();
  void toggle_devtools();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer);
  static gboolean on_draw_background(GtkWidget*, cairo_t* cr, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_edge_motion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean on_edge_press(GtkWidget*, GdkEventButton* e, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer self);

  ShellApp& app_;
  bool load_waiting_ = false;  // load() came before the frame rules
  WindowDefinition definition_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WindowPosition last_position_{-1, -1};
  WindowSize last_size_{-1, -1};
  bool destroyed_ = false;
  bool loaded_ = false;
  GdkRGBA background_{};                     // an opaque window's colour behind its page
  std::optional<GdkWindowEdge> hover_edge_;  // the resize band under the pointer
};

}  // namespace qirvo
