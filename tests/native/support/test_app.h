#pragma once
// A real, display-free AppHandle for tests: its own event bus, state
// registry and task runtime; windows "main", "lyric" and "minimode" that
// keep their state and record every call; desktop, dialog and website-data
// services that record what they were asked. Jobs for the UI thread queue
// up until the test runs them with run_ui_jobs() (the test's thread plays
// the UI thread).
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "dispatch/command.h"
#include "dispatch/dispatcher.h"
#include "display/app_handle.h"
#include "display/desktop_services.h"
#include "display/dialog_service.h"
#include "display/website_data.h"
#include "runtime/task_runtime.h"

namespace qirvo::testing {

class TestWindow : public Window {
 public:
  explicit TestWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  void show() override { note("show"), visible = true; }
  void hide() override { note("hide"), visible = false; }
  void load_page() override { note("load_page"); }
  void set_focus() override { note("set_focus"); }
  void minimize() override { note("minimize"), minimized = true; }
  void unminimize() override { note("unminimize"), minimized = false; }
  void toggle_maximize() override { note("toggle_maximize"), maximized = !maximized; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  void set_skip_taskbar(bool skip) override { note(skip ? "skip_taskbar" : "show_in_taskbar"), skip_taskbar = skip; }
  void set_always_on_top(bool on_top) override {
    note(on_top ? "always_on_top" : "not_on_top"), always_on_top = on_top;
  }
  void set_ignore_cursor_events(bool ignore) override {
    note(ignore ? "click_through" : "no_click_through"), click_through = ignore;
  }
  WindowPosition outer_position() const override { return position; }
  WindowSize outer_size() const override { return size; }
  void set_position(WindowPosition p) override { note("set_position"), position = p; }
  void set_size(WindowSize s) override { note("set_size"), size = s; }
  double scale_factor() const override { return scale; }

  std::vector<std::string> calls() const;
  void clear_calls();

  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool click_through = false;
  WindowPosition position;
  WindowSize size{800, 600};
  double scale = 1;

 private:
  void note(const char* call);
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Records what it was asked to open; a URL or path listed in `failing` fails
// with "no handler for <it>".
class RecordingDesktop : public DesktopServices {
 public:
  std::optional<std::string> open_url(const std::string& url) override { return note("open_url " + url, url); }
  std::optional<std::string> open_path(const std::string& path) override { return note("open_path " + path, path); }
  std::optional<std::string> show_item_in_folder(const std::string& path) override {
    return note("show_item " + path, path);
  }
  std::vector<std::string> calls;
  std::vector<std::string> failing;

 private:
  std::optional<std::string> note(std::string call, const std::string& target);
};

// Answers every dialog at once with the next scripted answer (none left or
// nullopt = cancelled) and keeps the requests.
class ScriptedDialogs : public DialogService {
 public:
  void show_open(OpenDialogRequest request, OpenDone done) override;
  void show_save(SaveDialogRequest request, SaveDone done) override;
  std::vector<OpenDialogRequest> open_requests;
  std::vector<SaveDialogRequest> save_requests;
  std::deque<std::optional<std::vector<std::string>>> open_answers;
  std::deque<std::optional<std::string>> save_answers;
};

class CountingWebsiteData : public WebsiteData {
 public:
  std::optional<std::string> clear_cache() override {
    ++clears;
    return std::nullopt;
  }
  int clears = 0;
};

// The answer a page would get: the JSON text of the value, or the error text.
struct Answer {
  bool ok = false;
  std::string text;
  Json json() const { return Json::parse(text); }
};

class TestApp : public AppHandle {
 public:
  TestApp();
  ~TestApp() override;

  Window* window(std::string_view label) override;
  EventBus& events() override { return events_; }
  StateRegistry& states() override { return states_; }
  TaskRuntime& tasks() override { return tasks_; }
  void run_on_ui(std::function<void()> job) override;
  void exit(int code) override { exit_code_ = code; }
  void restart() override { restarted_ = true; }
  void restart_into(const std::string& executable) override { restarted_into_ = executable; }
  DesktopServices* desktop() override { return &desktop_services; }
  DialogService* dialogs() override { return &dialog_service; }
  WebsiteData* website_data() override { return &website; }
  std::vector<MonitorInfo> monitors() override { return monitor_list; }
  std::optional<MonitorInfo> primary_monitor() override { return primary; }

  // Runs the queued UI jobs on the calling thread; answers how many ran.
  size_t run_ui_jobs();
  std::optional<int> exit_code() const { return exit_code_; }
  bool restarted() const { return restarted_; }
  const std::optional<std::string>& restarted_into() const { return restarted_into_; }
  TestWindow& test_window(const std::string& label) { return *windows_.at(label); }

  // Calls the body of `command` from the window `label` with `args` (a JSON
  // object) on the calling thread, as the dispatcher would after routing.
  // ArgumentError propagates.
  Reply call(const CommandTable& table, const std::string& command, const std::string& label,
             const Json& args = Json::object());

  // Hands the call to dispatch_command as the page of window `label` would,
  // with the argument text as the page sent it, and waits (up to 10 s, running
  // UI jobs meanwhile) for the answer. `handled` tells whether
  // dispatch_command took the call.
  Answer dispatch(const CommandTable& table, const std::string& command, const std::string& args_json = "{}",
                  const std::string& label = "main", bool trusted = true, bool* handled = nullptr);

  RecordingDesktop desktop_services;
  ScriptedDialogs dialog_service;
  CountingWebsiteData website;
  std::vector<MonitorInfo> monitor_list;
  std::optional<MonitorInfo> primary;

 private:
  EventBus events_;
  StateRegistry states_;
  TaskRuntime tasks_;
  std::map<std::string, std::unique_ptr<TestWindow>, std::less<>> windows_;
  std::mutex ui_mutex_;
  std::deque<std::function<void()>> ui_jobs_;
  std::optional<int> exit_code_;
  bool restarted_ = false;
  std::optional<std::string> restarted_into_;
};

}  // namespace qirvo::testing
