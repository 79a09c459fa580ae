#pragma once
// The GTK/WebKit application: implements AppHandle over GTK windows with one
// web view each, owns the shared web context, the event bus, the managed
// state objects and the task runtime, and runs the UI event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dispatch/dispatcher.h"
#include "display/app_handle.h"
#include "network/proxy_settings.h"
#include "runtime/task_runtime.h"
#include "startup/description.h"
#include "startup/setup.h"

namespace qirvo {

class ShellWindow;
class Bridge;
class SingleInstance;
class WebViewProxy;

struct ShellOptions {
  bool automation = false;  // let WebKitWebDriver drive the program
  ProxySettings proxy;      // chained to by the web views' proxy
  // A literal address and port the web views reach unjudged (the media
  // forwarder); none when unset.
  std::function<bool(std::string_view host, int port)> direct_web_connection;
  std::vector<std::string> arguments;  // the process's arguments (argv[1..])
};

class ShellApp final : public AppHandle {
 public:
  using CommandHandler = std::function<void(AppHandle&, Invocation)>;
  using SetupStep = std::function<std::optional<std::string>(ShellApp&)>;
  using WindowEventHandler = std::function<bool(AppHandle&, Window&, const WindowEvent&)>;
  using ServiceInit = std::function<void(ShellApp&)>;

  ShellApp(ApplicationDescription description, ShellOptions options, StateRegistry* states,
           std::vector<std::pair<std::string, ServiceInit>> services, CommandHandler commands, SetupStep setup,
           WindowEventHandler window_events);
  ~ShellApp() override;

  // Initialises GTK and the services in their order (the single-instance
  // service may end a second process here with code 0). Throws on failure.
  void build();
  // Runs the event loop; creates the windows and runs the set-up step once
  // it is ready. Returns the exit code.
  int run();

  // AppHandle
  Window* window(std::string_view label) override;
  EventBus& events() override { return events_; }
  StateRegistry& states() override { return *states_; }
  TaskRuntime& tasks() override;
  void run_on_ui(std::function<void()> job) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void exit(int code) override;
  void restart() override;
  void restart_into(const std::string& executable) override;
  DesktopServices* desktop() override { return desktop_.get(); }
  DialogService* dialogs() override { return dialogs_.get(); }
  WebsiteData* website_data() override { return website_data_.get(); }
  AccountWeb* account_web() override { return account_web_.get(); }
  void run_on_ui_after(std::chrono::milliseconds delay, std::function<void()> job) override;
  bool wayland() const override;
  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> primary_monitor() override;

  // The opener (default handlers, file manager) and the dialogs; installed
  // by their services in registration order, on the UI thread.
  void install_desktop_services();
  void install_dialog_service();

  // Shell internals.
  const ApplicationDescription& description() const { return description_; }
  const ShellOptions& options() const { return options_; }
  WebKitWebContext* web_context() const { return context_; }
  // The content rules every view carries (child_frame_boundary.h).
  WebKitUserContentFilter* frame_filter() const { return frame_filter_; }
  // The login window's content rules; null until compiled.
  WebKitUserContentFilter* login_filter() const { return login_filter_; }
  // The shared profile: local storage, IndexedDB, cookies and caches.
  WebKitWebsiteDataManager* website_data_manager() const { return data_manager_; }
  Bridge& bridge() { return *bridge_; }
  void handle_command(Invocation invocation) {
    if (commands_) commands_(*this, std::move(invocation));
  }
  bool dispatch_window_event(ShellWindow& window, const WindowEvent& event);
  void forget_window(ShellWindow* window);
  std::vector<ShellWindow*> windows() const;
  ShellWindow* window_of_view(WebKitWebView* view) const;
  // The single-instance service keeps itself here; a restart releases it.
  void hold_single_instance(std::unique_ptr<SingleInstance> instance);

 private:
  void create_web_context();
  // The cookie jar's database in the profile (kept private to the user).
  void route_web_traffic_through_proxy();
  void store_cookies_in(const std::filesystem::path& data_dir);
  // The windows shown at start, first: their pages start loading as soon
  // as the frame rules are in.
  void create_shown_windows();
  // Then, once those pages load, the hidden windows and the set-up step.
  void finish_start_once_loading();
  void create_hidden_windows();
  // A start that cannot go on: the error on stderr, exit code 101.
  void fail_start(const std::string& error);
  // A regular end: every page writes what its stores still hold, the host's
  // queued file work runs, then `finish` ends the loop. A second request
  // while that runs is dropped, so nothing cuts a write short.
  void end_after_pending_writes(std::function<void()> finish);
  // Ends the event loop now with `code`.
  void end_now(int code);
  static gboolean on_end_signal(gpointer self);
  // The child-frame rules arrived (or failed): every view gets them, and
  // the pages that waited for them start.
  void on_frame_filter(WebKitUserContentFilter* filter, const std::string& error);
  static gboolean on_loop_ready(gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void refuse_scheme_request(WebKitURISchemeRequest* request);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

  ApplicationDescription description_;
  ShellOptions options_;
  StateRegistry* states_;
  std::vector<std::pair<std::string, ServiceInit>> services_;
  CommandHandler commands_;
  SetupStep setup_;
  WindowEventHandler window_events_;

  std::thread::id ui_thread_;
  EventBus events_;
  std::unique_ptr<TaskRuntime> tasks_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::unique_ptr<DesktopServices> desktop_;
  std::unique_ptr<DialogService> dialogs_;
  std::unique_ptr<WebsiteData> website_data_;
  std::unique_ptr<AccountWeb> account_web_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  bool automation_view_handed_out_ = false;
  WebKitUserContentFilter* frame_filter_ = nullptr;  // every window's content rules
  WebKitUserContentFilter* login_filter_ = nullptr;  // the login window's
  std::unique_ptr<WebViewProxy> web_proxy_;          // every web view's connections
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::vector<std::unique_ptr<ShellWindow>> closed_windows_;  // freed at exit
  int exit_code_ = 0;
  bool running_ = false;
  bool ending_ = false;  // a regular end is writing what is pending
  bool shown_windows_created_ = false;
  bool start_finished_ = false;  // the hidden windows and the set-up step are under way
};

}  // namespace qirvo
