/*
 * Provides test doubles for the windows, the desktop and the dialogs, and an app object that runs
 * commands against them. Jobs for the UI thread are only queued by run_on_ui(); they run when the
 * test calls run_ui_jobs() or while dispatch() waits. call() runs a command's body directly,
 * whereas dispatch() goes through dispatch_command() and waits for the responder.
 */
#include "support/test_app.h"

#include <chrono>
#include <future>
#include <stdexcept>

namespace qirvo::testing {

std::vector<std::string> TestWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void TestWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void TestWindow::note(const char* call) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(call);
}

std::optional<std::string> RecordingDesktop::note(std::string call, const std::string& target) {
  calls.push_back(std::move(call));
  // The call is recorded first, so a target listed in failing still shows up in calls.
  for (const auto& f : failing)
    if (f == target) return "no handler for " + target;
  return std::nullopt;
}

void ScriptedDialogs::show_open(OpenDialogRequest request, OpenDone done) {
  open_requests.push_back(std::move(request));
  std::optional<std::vector<std::string>> answer;
  // Answers are used up in order, and an empty queue yields nullopt. done runs before this method
  // returns.
  if (!open_answers.empty()) {
    answer = std::move(open_answers.front());
    open_answers.pop_front();
  }
  done(std::move(answer));
}

void ScriptedDialogs::show_save(SaveDialogRequest request, SaveDone done) {
  save_requests.push_back(std::move(request));
  std::optional<std::string> answer;
  if (!save_answers.empty()) {
    answer = std::move(save_answers.front());
    save_answers.pop_front();
  }
  done(std::move(answer));
}

TestApp::TestApp() {
  for (const char* label : {"main", "lyric", "minimode"}) windows_.emplace(label, std::make_unique<TestWindow>(label));
}

// Runs while the windows and the job queue still exist, since members are destroyed only after
// this body.
TestApp::~TestApp() { tasks_.shutdown(); }

Window* TestApp::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void TestApp::run_on_ui(std::function<void()> job) {
  std::lock_guard lock(ui_mutex_);
  ui_jobs_.push_back(std::move(job));
}

size_t TestApp::run_ui_jobs() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      // The lock covers only the removal, so a job may call run_on_ui() itself; what it adds runs
      // in the same pass and is counted.
      std::lock_guard lock(ui_mutex_);
      if (ui_jobs_.empty()) return ran;
      job = std::move(ui_jobs_.front());
      ui_jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

Reply TestApp::call(const CommandTable& table, const std::string& command, const std::string& label, const Json& args) {
  const CommandSpec* spec = table.find(command);
  if (!spec) throw std::logic_error("no such command: " + command);
  CallContext ctx{*this, window(label), label, Args(command, args), Responder()};
  return spec->body(ctx);
}

Answer TestApp::dispatch(const CommandTable& table, const std::string& command, const std::string& args_json,
                         const std::string& label, bool trusted, bool* handled) {
  // The responder shares ownership of both objects, so an answer that comes after dispatch() has
  // given up still finds them alive.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  Invocation inv;
  inv.command = command;
  inv.args_json = args_json;
  inv.window_label = label;
  inv.window = window(label);
  inv.trusted_origin = trusted;
  inv.responder = Responder([answer, count](bool ok, std::string text) {
    // Only the first answer is kept, because a second set_value on the promise would throw.
    if (count->fetch_add(1) == 0) answer->set_value({ok, std::move(text)});
  });
  auto future = answer->get_future();
  bool took = dispatch_command(table, *this, std::move(inv));
  if (handled) *handled = took;
  if (!took) return {false, "<not handled>"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The UI jobs run on this thread between short waits, as an answer may depend on one of them;
  // without that the loop could only time out.
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    run_ui_jobs();
    if (std::chrono::steady_clock::now() > deadline) return {false, "<no answer>"};
  }
  return future.get();
}

}  // namespace qirvo::testing
