#include "shell_app.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "assets/asset_server.h"
#include "assets/local_asset.h"
#include "bridge/bridge.h"
#include "child_frame_boundary.h"
#include "core/dev_log.h"
#include "core/known_folders.h"
#include "dispatch/serial_queue.h"
#include "display/account_web.h"
#include "login_window.h"
#include "loop_probe.h"
#include "music_service/service_config.h"
#include "network/web_view_proxy.h"
#include "script_memory.h"
#include "services/services.h"
#include "session_bus.h"
#include "shell_window.h"
#include "simulated_services_web.h"
#include "startup/single_instance.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace qirvo {

ShellApp::ShellApp(ApplicationDescription description, ShellOptions options, StateRegistry* states,
                   std::vector<std::pair<std::string, ServiceInit>> services, CommandHandler commands, SetupStep setup,
                   WindowEventHandler window_events)
    : description_(std::move(description)),
      options_(std::move(options)),
      states_(states),
      services_(std::move(services)),
      commands_(std::move(commands)),
      setup_(std::move(setup)),
      window_events_(std::move(window_events)),
      ui_thread_(std::this_thread::get_id()) {}

ShellApp::~ShellApp() {
  // The login window, then the windows, go before the bridge and the
  // context they use.
  account_web_.reset();
  closed_windows_.clear();
  windows_.clear();
  bridge_.reset();
  if (frame_filter_) webkit_user_content_filter_unref(frame_filter_);
  if (login_filter_) webkit_user_content_filter_unref(login_filter_);
  if (context_) g_object_unref(context_);
  if (data_manager_) g_object_unref(data_manager_);
  if (tasks_) tasks_->shutdown();
}

void ShellApp::build() {
  ui_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  // Before anything starts a child process: the web processes get no
  // session bus (session_bus.cpp says why).
  claim_session_bus();
  // The thread owner first: a service's initialisation may already hand it work.
  tasks_ = std::make_unique<TaskRuntime>();
  // Services in their registration order; the single-instance service comes
  // first and ends a second process inside its initialisation.
  for (auto& [name, init] : services_) init(*this);
  bridge_ = std::make_unique<Bridge>(*this);
  events_.set_page_sink(
      [this](const std::string& event, const std::string& payload) { bridge_->deliver_event(event, payload); });
  create_web_context();
  website_data_ = make_website_data(data_manager_);
  account_web_ = make_account_web(*this, context_, data_manager_, options_.automation);
  // The account stays off (logged out, no login window) without usable
  // values; said once at start when some were given.
  const auto service = music_service::service_config();
  if (!service.origin.empty())
    if (auto problem = music_service::service_config_problem(service))
      dev_warn("[account]", "the music service account is off: " + *problem);
}

void ShellApp::install_desktop_services() { desktop_ = make_desktop_services(); }
void ShellApp::install_dialog_service() { dialogs_ = make_dialog_service(); }

namespace {

PhysicalRect physical(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// GDK reports monitors in application pixels (physical divided by the
// integer window scale); the host works in physical pixels.
MonitorInfo monitor_info(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle bounds, work;
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  return {physical(bounds, scale), physical(work, scale), static_cast<double>(scale)};
}

}  // namespace

std::vector<MonitorInfo> ShellApp::monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
  return out;
}

std::optional<MonitorInfo> ShellApp::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!m) return std::nullopt;
  return monitor_info(m);
}

bool ShellApp::wayland() const {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

void ShellApp::hold_single_instance(std::unique_ptr<SingleInstance> instance) {
  single_instance_ = std::move(instance);
}

TaskRuntime& ShellApp::tasks() {
  if (!tasks_) throw std::logic_error("task runtime not started");
  return *tasks_;
}

void ShellApp::create_web_context() {
  // One profile for the three windows, in explicit folders under the local
  // application-data folder (never the program-name default).
  auto base = known_folders::local_app_data();
  if (!base) throw std::runtime_error("no local application-data folder (HOME is not set)");
  const auto profile = *base / known_folders::kIdentifier;
  const auto data_dir = profile / "webview";
  const auto cache_dir = profile / "webview-cache";
  if (!known_folders::create_private_dir(data_dir) || !known_folders::create_private_dir(cache_dir))
    throw std::runtime_error("cannot create the web view profile in " + profile.string());
  compile_child_frame_boundary(profile / "content-rules", [this](WebKitUserContentFilter* filter, std::string error) {
    on_frame_filter(filter, error);
  });
  // Needed only once the user opens the login window, which stays shut
  // without it.
  compile_login_view_rules(profile / "content-rules", [this](WebKitUserContentFilter* filter, std::string error) {
    if (!filter) dev_warn("[account]", "cannot compile the login window's rules: " + error);
    login_filter_ = filter;
  });
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                  cache_dir.c_str(), nullptr);
  store_cookies_in(data_dir);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  route_web_traffic_through_proxy();

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Local files for the pages' images and fetches (not for <audio>: WebKit's
  // media player cannot read a custom scheme).
  const std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, asset_scheme.c_str(), on_asset_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());

  // The tests' fixture certificates (installed only under automation).
  if (const SimulatedServices* services = simulated_services()) trust_simulated_services(*services, context_);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

void ShellApp::route_web_traffic_through_proxy() {
  // Every connection of every view and frame goes through the program's own
  // proxy, which judges the address connected to (web_view_proxy.h); the
  // user's proxy, when set, is chained to from there. No host is left out:
  // an exception listed here would be reached by any page that names it.
  WebViewProxy::Options options;
  options.direct = options_.direct_web_connection;
  if (proxy_in_use(options_.proxy)) {
    const auto endpoint = parse_proxy_endpoint(options_.proxy);
    options.upstream =
        WebUpstreamProxy{endpoint->host, endpoint->port, options_.proxy.username, options_.proxy.password};
  }
  web_proxy_ = std::make_unique<WebViewProxy>(std::move(options));
  const std::string uri = "socks5://127.0.0.1:" + std::to_string(web_proxy_->port());
  const char* ignore[] = {nullptr};
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), ignore);
  webkit_website_data_manager_set_network_proxy_settings(data_manager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

void ShellApp::store_cookies_in(const std::filesystem::path& data_dir) {
  // The account's session lives in these cookies: the database is created
  // private (0600, in the 0700 profile folder) before WebKit opens it, and
  // rights that were widened since are narrowed again at each start. When
  // that cannot be made sure, cookies stay in memory for this run.
  const auto file = data_dir / "cookies.sqlite";
  if (auto problem = known_folders::ensure_private_file(file)) {
    dev_warn("[account]", "cookies are not kept on disk: " + *problem);
    return;
  }
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager_),
                                               file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

namespace {

void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
                 const std::string& content_type, const std::string& allow_origin = std::string(kAppOrigin)) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only the application's own pages may read what the asset protocol serves.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, const void* data, size_t size, int status,
                       const std::string& content_type, const std::string& allow_origin = std::string(kAppOrigin)) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with(request, stream, static_cast<gint64>(size), status, content_type, allow_origin);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish_with_bytes(request, text.data(), text.size(), status, "text/plain");
}

void finish_with_asset(WebKitURISchemeRequest* request, const AssetResponse& answer) {
  finish_with_bytes(request, answer.body.data(), answer.body.size(), answer.status, answer.content_type,
                    answer.allow_origin);
}

// An entry page: the first answer a window's start waits for, a few
// kilobytes. The scripts and style sheets its page loads are much larger.
bool is_entry_page(std::string_view uri) { return uri.substr(0, uri.find_first_of("?#")).ends_with(".html"); }

}  // namespace

void ShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  // Only the application's own windows read the application: the login
  // window and its popups (remote pages) get nothing.
  if (!app->window_of_view(webkit_uri_scheme_request_get_web_view(request))) {
    refuse_scheme_request(request);
    return;
  }
  if (app->bridge_ && app->bridge_->accept_body(request)) return;
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // An entry page is answered at once: handed back from the blocking pool it
  // waited for the UI thread about 5 to 10 ms at each start, while the web
  // process had nothing else to do. The other embedded files (the main
  // script alone is hundreds of kilobytes) are decompressed on the blocking
  // pool, off the UI thread; their answer is handed to WebKit back on it.
  if (is_entry_page(uri)) {
    finish_with_asset(request, serve_asset_request(*app->description_.assets, uri));
    return;
  }
  g_object_ref(request);
  app->tasks().spawn_blocking([app, request, uri = std::move(uri)] {
    auto answer = std::make_shared<AssetResponse>(serve_asset_request(*app->description_.assets, uri));
    app->run_on_ui([request, answer] {
      finish_with_asset(request, *answer);
      g_object_unref(request);
    });
  });
}

void ShellApp::refuse_scheme_request(WebKitURISchemeRequest* request) {
  finish_with_text(request, 403, "refused: not an application page");
}

void ShellApp::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  ShellWindow* window = app->window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window || !window->on_app_origin()) {
    finish_with_text(request, 403, "asset refused: not an application page");
    return;
  }
  auto path = local_asset_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish_with_text(request, 400, "invalid asset address");
    return;
  }
  GFile* file = g_file_new_for_path(path->c_str());
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file,
                                      G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE
                                                                     "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, &error);
  GFileInputStream* input = nullptr;
  if (info && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR) input = g_file_read(file, nullptr, &error);
  if (!input) {
    const bool denied = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
    finish_with_text(request, denied ? 403 : 404, (denied ? "asset not readable: " : "asset not found: ") + *path);
  } else {
    const char* content_type = g_file_info_get_content_type(info);
    gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
    finish_with(request, G_INPUT_STREAM(input), static_cast<gint64>(g_file_info_get_size(info)), 200,
                mime ? mime : "application/octet-stream");
    g_free(mime);
    g_object_unref(input);
  }
  g_clear_error(&error);
  if (info) g_object_unref(info);
  g_object_unref(file);
}

void ShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->description_.identity.product_name.c_str());
  const auto& v = app->description_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* ShellApp::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the windows that exist; its first browsing context is
  // the main window's view. The program opens no other windows.
  auto* app = static_cast<ShellApp*>(self);
  if (app->automation_view_handed_out_) return nullptr;
  auto* main = static_cast<ShellWindow*>(app->window("main"));
  if (!main) return nullptr;
  app->automation_view_handed_out_ = true;
  return main->web_view();
}

int ShellApp::run() {
  running_ = true;
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, this, nullptr);
  start_loop_probe_from_environment(options_.automation);
  // Under automation a test may set a smaller headroom for the scripts' memory.
  std::uint64_t script_headroom_mb = kScriptMemoryHeadroomMb;
  if (const char* mb = std::getenv("QIRVO_TEST_SCRIPT_MEMORY_HEADROOM_MB"); mb && options_.automation)
    script_headroom_mb = std::strtoull(mb, nullptr, 10);
  if (script_headroom_mb > 0) start_script_memory_watch(events_, script_headroom_mb);
  // A termination request (the session's end, a service manager, a kill
  // without -9) is a regular end: pending writes first.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);
  gtk_main();
  running_ = false;
  if (single_instance_) single_instance_->release();
  return exit_code_;
}

gboolean ShellApp::on_loop_ready(gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  try {
    app->create_shown_windows();
  } catch (const std::exception& ex) {
    app->fail_start(ex.what());
    return G_SOURCE_REMOVE;
  }
  app->finish_start_once_loading();
  return G_SOURCE_REMOVE;
}

void ShellApp::fail_start(const std::string& error) {
  std::fprintf(stderr, "error while running qirvo-player ovane application: %s\n", error.c_str());
  end_now(101);
}

void ShellApp::on_frame_filter(WebKitUserContentFilter* filter, const std::string& error) {
  if (!filter) {
    fail_start("cannot compile the frame rules: " + error);
    return;
  }
  frame_filter_ = filter;
  for (auto& window : windows_) window->add_frame_rules(filter);
  finish_start_once_loading();
}

void ShellApp::create_shown_windows() {
  for (const auto& definition : description_.windows) {
    if (!definition.create_at_start || !definition.visible) continue;
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->web_view();
    auto& window = windows_.emplace_back(std::make_unique<ShellWindow>(*this, definition, related));
    window->show();
    if (definition.focus) window->set_focus();
  }
  shown_windows_created_ = true;
}

void ShellApp::finish_start_once_loading() {
  // The hidden windows and the set-up step wait until the shown pages have
  // started loading (once the window exists and the frame rules are in):
  // until then the web process, which starts with the first load, would
  // wait for them. They are done long before a page's script runs.
  if (start_finished_ || !frame_filter_ || !shown_windows_created_) return;
  start_finished_ = true;
  run_on_ui([this] {
    try {
      create_hidden_windows();
    } catch (const std::exception& ex) {
      fail_start(ex.what());
      return;
    }
    if (!setup_) return;
    std::optional<std::string> error;
    try {
      error = setup_(*this);
    } catch (const std::exception& ex) {
      error = ex.what();
    }
    if (error) fail_start("setup failed: " + *error);
  });
}

void ShellApp::create_hidden_windows() {
  // A hidden window (the desktop lyric, the mini mode) loads its page when
  // it is first shown: most starts never show them, and each page costs the
  // shared web process its scripts, its heap and the accelerated
  // compositing of a transparent view. The page asks the main window for
  // the current state when it loads.
  for (const auto& definition : description_.windows) {
    if (!definition.create_at_start || definition.visible) continue;
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->web_view();
    windows_.push_back(std::make_unique<ShellWindow>(*this, definition, related));
  }
  // Under automation a test may have the hidden pages start at once, to
  // drive them without showing their windows.
  if (options_.automation && std::getenv("QIRVO_TEST_HIDDEN_PAGES_AT_START"))
    for (auto& window : windows_) window->load();
}

Window* ShellApp::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<ShellWindow*> ShellApp::windows() const {
  std::vector<ShellWindow*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

ShellWindow* ShellApp::window_of_view(WebKitWebView* view) const {
  for (const auto& w : windows_)
    if (w->web_view() == view) return w.get();
  return nullptr;
}

bool ShellApp::dispatch_window_event(ShellWindow& window, const WindowEvent& event) {
  if (!window_events_) return false;
  try {
    return window_events_(*this, window, event);
  } catch (const std::exception& ex) {
    dev_warn("[window]", std::string("window event handler failed: ") + ex.what());
    return false;
  }
}

void ShellApp::forget_window(ShellWindow* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() != window) continue;
    // Freed at exit: the window is inside its own destroy signal now.
    closed_windows_.push_back(std::move(*it));
    windows_.erase(it);
    return;
  }
}

namespace {

// A UI job handed to a GLib source: runs once, then is freed.
gboolean run_ui_job(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& ex) {
    dev_warn("[shell]", std::string("UI job failed: ") + ex.what());
  }
  return G_SOURCE_REMOVE;
}

void free_ui_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void ShellApp::run_on_ui(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_ui_job, new std::function<void()>(std::move(job)), free_ui_job);
}

void ShellApp::run_on_ui_after(std::chrono::milliseconds delay, std::function<void()> job) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())), run_ui_job,
                     new std::function<void()>(std::move(job)), free_ui_job);
}

namespace {

// Run in each application page at a regular end: the page's stores write
// what they still hold (the hook is the service layer's); a page without it
// has nothing pending.
constexpr const char kFlushPendingScript[] =
    "const flush = window.__QIRVO_FLUSH_PENDING__;\n"
    "if (typeof flush === 'function') await flush();\n"
    "return true;";
// Writes that take longer than this hide the windows while they finish.
constexpr auto kHideWindowsAfter = std::chrono::milliseconds(1000);
// A page that never answers (hung, its process gone without a word) does
// not keep the program forever.
constexpr auto kGiveUpOnPagesAfter = std::chrono::seconds(180);

struct PendingWritesEnd {
  int pages_left = 0;
  bool pages_done = false;
  std::function<void()> after_pages;
  void page_done() {
    if (pages_done || --pages_left > 0) return;
    pages_done = true;
    after_pages();
  }
};

struct PageFlush {
  std::shared_ptr<PendingWritesEnd> end;
};

void on_page_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PageFlush> flush(static_cast<PageFlush*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) {
    dev_warn("[shell]", std::string("a page's pending writes at the end: ") + error->message);
    g_error_free(error);
  }
  flush->end->page_done();
}

}  // namespace

void ShellApp::end_after_pending_writes(std::function<void()> finish) {
  if (ending_) return;
  ending_ = true;
  auto end = std::make_shared<PendingWritesEnd>();
  end->after_pages = [this, finish = std::move(finish)] {
    // The pages' writes are answered once written; what else the host has
    // queued for its file thread runs before the end.
    states().manage<FileWorkQueue>().queue.post([this, finish] { run_on_ui(finish); });
  };
  end->pages_left = 1;  // held until every page is asked
  for (const auto& w : windows_) {
    if (!w->web_view() || !w->on_app_origin()) continue;
    end->pages_left += 1;
    webkit_web_view_call_async_javascript_function(w->web_view(), kFlushPendingScript, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_page_flushed, new PageFlush{end});
  }
  end->page_done();
  run_on_ui_after(kHideWindowsAfter, [this, end] {
    if (end->pages_done) return;
    for (const auto& w : windows_) w->hide();
  });
  run_on_ui_after(kGiveUpOnPagesAfter, [end] {
    if (end->pages_done) return;
    dev_warn("[shell]", "pages did not finish their pending writes; ending without them");
    end->pages_left = 1;
    end->page_done();
  });
}

void ShellApp::end_now(int code) {
  exit_code_ = code;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

gboolean ShellApp::on_end_signal(gpointer self) {
  static_cast<ShellApp*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

void ShellApp::exit(int code) {
  auto quit = [this, code] { end_after_pending_writes([this, code] { end_now(code); }); };
  if (on_ui_thread()) quit();
  else run_on_ui(quit);
}

void ShellApp::restart() { restart_into(""); }

void ShellApp::restart_into(const std::string& executable) {
  auto restart_now = [this, executable] {
    // Give up the single-instance lock first, so that the successor becomes
    // the running instance instead of handing off to this dying one.
    if (single_instance_) single_instance_->release();
    gchar* exe = executable.empty() ? g_file_read_link("/proc/self/exe", nullptr) : g_strdup(executable.c_str());
    std::vector<gchar*> argv;
    argv.push_back(exe);
    for (auto& a : options_.arguments) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    gchar** environment = environment_with_session_bus();
    const gboolean started =
        exe && g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_strfreev(environment);
    if (!started) {
      dev_warn("[shell]", std::string("restart failed: ") + (error ? error->message : "no executable path"));
      g_clear_error(&error);
    }
    g_free(exe);
    end_now(0);
  };
  // The successor starts once everything pending is written: it reads it.
  auto begin = [this, restart_now] { end_after_pending_writes(restart_now); };
  if (on_ui_thread()) begin();
  else run_on_ui(begin);
}

}  // namespace qirvo
