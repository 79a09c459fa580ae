#include "shell_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "assets/asset_server.h"
#include "bridge/bridge.h"
#include "core/dev_log.h"
#include "shell_app.h"
#include "shell_icon.h"

namespace qirvo {
namespace {

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

}  // namespace

ShellWindow::ShellWindow(ShellApp& app, const WindowDefinition& definition, WebKitWebView* related)
    : app_(app), definition_(definition) {
  const auto& d = definition_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, d.title.c_str());
  // The label names the window to the window manager (and to tests).
  gtk_window_set_role(win, d.label.c_str());
  gtk_window_set_default_size(win, static_cast<int>(d.size.width), static_cast<int>(d.size.height));
  if (d.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(d.min_size->width);
    geometry.min_height = static_cast<int>(d.min_size->height);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (d.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(win, d.focus);
  gtk_window_set_decorated(win, d.decorations);
  gtk_window_set_resizable(win, d.resizable);
  gtk_window_set_deletable(win, d.closable);
  gtk_window_set_keep_above(win, d.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, d.skip_taskbar);
  if (d.transparent) {
    // Transparency needs an RGBA visual (and, under X11, a compositor to show it).
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), nullptr);
  } else if (d.background) {
    // The window shows the look's colour from its first frame: GTK's own
    // background (near-white in the default theme) is not drawn, and the
    // web view paints the same colour until its page has drawn.
    background_ = to_gdk(*d.background);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_background), this);
  }
  if (const auto& icon = app.description().default_window_icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*icon)) {
      gtk_window_set_icon(win, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  content_manager_ = webkit_user_content_manager_new();
  if (WebKitUserContentFilter* filter = app.frame_filter())
    webkit_user_content_manager_add_filter(content_manager_, filter);
#ifdef NDEBUG
  const gboolean developer_tools = FALSE;
#else
  const gboolean developer_tools = TRUE;
#endif
  // Pages are drawn without accelerated compositing: it keeps a GL
  // compositor out of the web process (about 90 MiB of the process tree)
  // while WebGL and 3D transforms still draw (read back into the page).
  // Switch to ..._ALWAYS if a page ever needs composited GPU animation.
  // A transparent page is composited (the software path piles its repaints
  // up), from its load on: a view set so from its creation has the web
  // process set up its GL compositor (about 20 MiB) for a window that may
  // never be shown.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", developer_tools, "enable-javascript", TRUE, "enable-back-forward-navigation-gestures",
      FALSE, "media-playback-requires-user-gesture", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  const gboolean automation = app.options().automation ? TRUE : FALSE;
  if (related) {
    // The three pages are one origin of one program: like the browser
    // engines that give one site one renderer, they share a web process,
    // which saves a whole engine's memory per window.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         content_manager_, "settings", settings, "website-policies", policies,
                                         "is-controlled-by-automation", automation, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                         content_manager_, "settings", settings, "website-policies", policies,
                                         "is-controlled-by-automation", automation, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(policies);
  if (d.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (d.background) {
    GdkRGBA colour = to_gdk(*d.background);
    webkit_web_view_set_background_color(view_, &colour);
  }
  if (d.native_file_drop) {
    // The shell keeps files dropped on these windows away from the page.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
  } else {
    // WebKit gives a page neither the files nor the file addresses of a drop
    // from another program; the shell hands the pages the dropped files'
    // paths as the event "native-file-drop" (before WebKit's own handling,
    // which still runs: the page sees the drag as before).
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  }
  if (!d.resizable) {
    // A window the user cannot resize takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(d.size.width), static_cast<int>(d.size.height));
  }
  if (d.resizable && !d.decorations) {
    // Connected before the view's own handlers run: the band wins.
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_edge_motion), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_edge_press), this);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);

  app.bridge().attach(*this);
  // Hidden windows exist on the display from the start (unmapped), like the
  // visible one.
  gtk_widget_realize(window_);
}

ShellWindow::~ShellWindow() {
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(window_);
  g_object_unref(content_manager_);
}

void ShellWindow::add_frame_rules(WebKitUserContentFilter* filter) {
  webkit_user_content_manager_add_filter(content_manager_, filter);
  if (load_waiting_) {
    load_waiting_ = false;
    load();
  }
}

void ShellWindow::load() {
  if (loaded_) return;
  // No page without the frame rules: its frames would reach the
  // application's schemes.
  if (!app_.frame_filter()) {
    load_waiting_ = true;
    return;
  }
  loaded_ = true;
  if (definition_.transparent)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  const std::string uri = std::string(kAppOrigin) + definition_.url;
  webkit_web_view_load_uri(view_, uri.c_str());
}

bool ShellWindow::on_app_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  std::string_view text(uri);
  return text.size() > kAppOrigin.size() && text.substr(0, kAppOrigin.size()) == kAppOrigin &&
         text[kAppOrigin.size()] == '/';
}

// An app-paintable window's surface keeps what was drawn before: without
// clearing it first, every repaint of a transparent page lands on the last
// one (translucent backgrounds darken, moved text leaves ghosts).
gboolean ShellWindow::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean ShellWindow::on_draw_background(GtkWidget*, cairo_t* cr, gpointer self) {
  const GdkRGBA& c = static_cast<ShellWindow*>(self)->background_;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void ShellWindow::on_realize(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const auto& d = w->definition_;
  // The button row of a frameless window: what the window manager may do.
  int functions = GDK_FUNC_MOVE;
  if (d.resizable) functions |= GDK_FUNC_RESIZE;
  if (d.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (d.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (d.closable) functions |= GDK_FUNC_CLOSE;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
  // The X server fills a newly mapped window with its background before GTK
  // draws anything: that is the look's colour too.
  if (!d.transparent && d.background) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gdk_window, &w->background_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // GTK writes a window's initial _NET_WM_STATE only when it maps it; write
  // it now, as the window manager protocol allows before mapping, so that a
  // window created hidden carries its keep-above and taskbar state from the
  // start. GTK rewrites the same atoms when it shows the window.
  if (GDK_IS_X11_WINDOW(gdk_window)) {
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    std::vector<Atom> atoms;
    if (d.always_on_top) atoms.push_back(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE"));
    if (d.skip_taskbar) atoms.push_back(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_SKIP_TASKBAR"));
    if (!atoms.empty()) {
      XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window),
                      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
  }
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  return w->app_.dispatch_window_event(*w, event) ? TRUE : FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (e->x != w->last_position_.x || e->y != w->last_position_.y) {
    w->last_position_ = {e->x, e->y};
    WindowEvent event;
    event.kind = WindowEventKind::Moved;
    event.position = w->last_position_;
    w->app_.dispatch_window_event(*w, event);
  }
  if (e->width != w->last_size_.width || e->height != w->last_size_.height) {
    w->last_size_ = {e->width, e->height};
    WindowEvent event;
    event.kind = WindowEventKind::Resized;
    event.size = w->last_size_;
    w->app_.dispatch_window_event(*w, event);
  }
  return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  WindowEvent event;
  event.kind = WindowEventKind::Focused;
  w->app_.dispatch_window_event(*w, event);
  return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  WindowEvent event;
  event.kind = WindowEventKind::Unfocused;
  w->app_.dispatch_window_event(*w, event);
  return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (w->destroyed_) return;
  w->destroyed_ = true;
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  w->app_.dispatch_window_event(*w, event);
  w->app_.bridge().detach(*w);
  w->app_.forget_window(w);
}

// The pages' alert, confirm and prompt show nothing: the window permission
// set grants no message dialog, and WebKitGTK would otherwise open its own.
// Handled without an answer, confirm and prompt return false and null.
gboolean ShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return TRUE;
    default: return FALSE;  // leaving the page stays the engine's own business
  }
}

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // A crashed page would otherwise stay blank until the next start.
  dev_warn("[window]", "the page of \"" + w->label() + "\" ended (reason " + std::to_string(static_cast<int>(reason)) +
                           "); reloading it");
  webkit_web_view_reload(view);
}

void ShellWindow::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                        gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  Json paths = Json::array();
  for (gchar** uri = uris; *uri; ++uri) {
    // Local files only, with names the pages can carry as text.
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path && g_utf8_validate(path, -1, nullptr)) paths.push_back(std::string(path));
    g_free(path);
  }
  g_strfreev(uris);
  if (!paths.empty()) w->app_.events().emit("native-file-drop", Json{{"window", w->label()}, {"paths", paths}});
}

// A hidden window's page may not have started yet: showing starts it.
void ShellWindow::show() {
  load();
  gtk_widget_show(window_);
}
void ShellWindow::hide() { gtk_widget_hide(window_); }
void ShellWindow::set_focus() { gtk_window_present(GTK_WINDOW(window_)); }
void ShellWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }
void ShellWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void ShellWindow::toggle_maximize() {
  if (is_maximized()) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}

bool ShellWindow::is_visible() const { return gtk_widget_get_visible(window_); }

bool ShellWindow::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool ShellWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)); }

void ShellWindow::set_skip_taskbar(bool skip) { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip); }
void ShellWindow::set_always_on_top(bool on_top) { gtk_window_set_keep_above(GTK_WINDOW(window_), on_top); }

void ShellWindow::set_ignore_cursor_events(bool ignore) {
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
}

double ShellWindow::scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

// GTK speaks application pixels (physical divided by the window scale); the
// host speaks physical ones.
WindowPosition ShellWindow::outer_position() const {
  WindowPosition p;
  gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
  const int scale = static_cast<int>(scale_factor());
  return {p.x * scale, p.y * scale};
}

WindowSize ShellWindow::outer_size() const {
  WindowSize s;
  gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
  const int scale = static_cast<int>(scale_factor());
  return {s.width * scale, s.height * scale};
}

void ShellWindow::set_position(WindowPosition position) {
  const int scale = static_cast<int>(scale_factor());
  gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
}

void ShellWindow::set_size(WindowSize size) {
  const int scale = static_cast<int>(scale_factor());
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, size.width / scale), std::max(1, size.height / scale));
}

// ---- edge resize of frameless windows -----------------------------------------
// A window without decorations has no frame to grab; a band along its edges
// (inside the page) starts the window manager's resize instead of reaching
// the page.

namespace {

constexpr int kResizeBand = 6;

std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y) {
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  const bool left = x < kResizeBand, right = x >= w - kResizeBand;
  const bool top = y < kResizeBand, bottom = y >= h - kResizeBand;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

}  // namespace

gboolean ShellWindow::on_edge_motion(GtkWidget* widget, GdkEventMotion* e, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const auto edge = w->is_maximized() ? std::nullopt : edge_at(widget, e->x, e->y);
  if (edge == w->hover_edge_) return edge ? TRUE : FALSE;
  w->hover_edge_ = edge;
  GdkWindow* target = e->window;
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
    gdk_window_set_cursor(target, cursor);
    if (cursor) g_object_unref(cursor);
    return TRUE;  // the page does not see the pointer in the band
  }
  gdk_window_set_cursor(target, nullptr);
  return FALSE;
}

gboolean ShellWindow::on_edge_press(GtkWidget* widget, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY || w->is_maximized()) return FALSE;
  const auto edge = edge_at(widget, e->x, e->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window_), *edge, static_cast<int>(e->button), static_cast<int>(e->x_root),
                               static_cast<int>(e->y_root), e->time);
  return TRUE;
}

void ShellWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

void ShellWindow::toggle_devtools() {
#ifndef NDEBUG
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
#endif
}

}  // namespace qirvo
