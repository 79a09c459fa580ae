#pragma once
// A real, windowless AppHandle for calling command bodies directly: its own
// event bus, state registry and task runtime. Jobs for the UI thread queue up
// until the test runs them with run_ui_jobs().
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "core/json.h"
#include "dispatch/command.h"
#include "runtime/task_runtime.h"

namespace qirvo::testing {

class TestApp : public AppHandle {
 public:
  TestApp();
  ~TestApp() override;

  Window* window(std::string_view) override { return nullptr; }
  EventBus& events() override { return events_; }
  StateRegistry& states() override { return states_; }
  TaskRuntime& tasks() override { return tasks_; }
  void run_on_ui(std::function<void()> job) override;
  void exit(int code) override { exit_code_ = code; }
  void restart() override { restarted_ = true; }

  // Runs the queued UI jobs on the calling thread; answers how many ran.
  size_t run_ui_jobs();
  std::optional<int> exit_code() const { return exit_code_; }
  bool restarted() const { return restarted_; }

  // Calls the body of `command` from the window `label` with `args` (a JSON
  // object) on the calling thread, as the dispatcher would after routing.
  // ArgumentError propagates.
  Reply call(const CommandTable& table, const std::string& command, const std::string& label,
             const Json& args = Json::object());

 private:
  EventBus events_;
  StateRegistry states_;
  TaskRuntime tasks_;
  std::mutex ui_mutex_;
  std::deque<std::function<void()>> ui_jobs_;
  std::optional<int> exit_code_;
  bool restarted_ = false;
};

}  // namespace qirvo::testing
