#include "support/test_app.h"

#include <stdexcept>

namespace qirvo::testing {

TestApp::TestApp() = default;
TestApp::~TestApp() { tasks_.shutdown(); }

void TestApp::run_on_ui(std::function<void()> job) {
  std::lock_guard lock(ui_mutex_);
  ui_jobs_.push_back(std::move(job));
}

size_t TestApp::run_ui_jobs() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(ui_mutex_);
      if (ui_jobs_.empty()) return ran;
      job = std::move(ui_jobs_.front());
      ui_jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

Reply TestApp::call(const CommandTable& table, const std::string& command, const std::string& label,
                    const Json& args) {
  const CommandSpec* spec = table.find(command);
  if (!spec) throw std::logic_error("no such command: " + command);
  CallContext ctx{*this, window(label), label, Args(command, args), Responder()};
  return spec->body(ctx);
}

}  // namespace qirvo::testing
