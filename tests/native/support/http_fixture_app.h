#pragma once
// A headless application handle for command and forwarder tests: a real
// event bus, state registry and task runtime, and no windows.
#include <functional>
#include <string>

#include "app/app_handle.h"
#include "runtime/task_runtime.h"

namespace qirvo::test {

class FixtureApp final : public AppHandle {
 public:
  FixtureApp() = default;
  Window* window(std::string_view) override { return nullptr; }
  EventBus& events() override { return events_; }
  StateRegistry& states() override { return states_; }
  TaskRuntime& tasks() override { return tasks_; }
  void run_on_ui(std::function<void()> job) override { tasks_.spawn(std::move(job)); }
  void exit(int) override {}
  void restart() override {}

 private:
  EventBus events_;
  StateRegistry states_;
  TaskRuntime tasks_;
};

}  // namespace qirvo::test
