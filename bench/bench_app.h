#pragma once
// What the dispatch benchmarks need of the shell, without a display: a UI
// thread with a job queue (the main loop), an AppHandle over it, and a page
// stand-in that sends calls on the UI thread and gets each answer back on
// it, as the shell's reply path does.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/dispatcher.h"
#include "display/app_handle.h"
#include "runtime/task_runtime.h"

namespace qirvo::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class UiLoop {
 public:
  UiLoop() : thread_([this] { loop(); }) {}
  ~UiLoop() {
    post({});
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Runs `job` on the loop and waits for it.
  void run(std::function<void()> job) {
    std::promise<void> done;
    post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }
  // The longest time the loop spent on one job since the last reset: what a
  // main loop would stall for.
  double longest_job_ms() const { return longest_.load(); }
  void reset_longest() { longest_ = 0; }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!job) return;
      auto start = Clock::now();
      job();
      double took = ms(Clock::now() - start);
      if (took > longest_.load()) longest_ = took;
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<double> longest_{0};
  std::thread thread_;
};

class BenchApp : public AppHandle {
 public:
  Window* window(std::string_view) override { return nullptr; }
  EventBus& events() override { return events_; }
  StateRegistry& states() override { return states_; }
  TaskRuntime& tasks() override { return tasks_; }
  void run_on_ui(std::function<void()> job) override { ui.post(std::move(job)); }
  void exit(int) override {}
  void restart() override {}
  void restart_into(const std::string&) override {}
  ~BenchApp() override { tasks_.shutdown(); }

  UiLoop ui;

 private:
  EventBus events_;
  StateRegistry states_;
  TaskRuntime tasks_;
};

// Sends one call from the UI thread; `done` runs on the UI thread with the
// answer's length, as the shell would hand the reply to the page.
inline void send(BenchApp& app, const CommandTable& table, std::string command, std::string args,
                 std::function<void(bool ok, size_t bytes)> done) {
  app.ui.post([&app, &table, command = std::move(command), args = std::move(args), done = std::move(done)]() mutable {
    Invocation inv;
    inv.command = std::move(command);
    inv.args_json = std::move(args);
    inv.window_label = "main";
    inv.trusted_origin = true;
    inv.responder = Responder([&app, done = std::move(done)](bool ok, std::string text) {
      size_t n = text.size();
      app.ui.post([done, ok, n] { done(ok, n); });
    });
    dispatch_command(table, app, std::move(inv));
  });
}

// Sends one call and waits for its answer; returns the round trip.
inline Clock::duration round_trip(BenchApp& app, const CommandTable& table, const std::string& command,
                                  const std::string& args, size_t* answer_bytes = nullptr) {
  std::promise<Clock::time_point> answered;
  auto start = Clock::now();
  send(app, table, command, args, [&](bool ok, size_t bytes) {
    if (!ok) std::fprintf(stderr, "%s failed\n", command.c_str());
    if (answer_bytes) *answer_bytes = bytes;
    answered.set_value(Clock::now());
  });
  return answered.get_future().get() - start;
}

struct Stats {
  double p50, p99, max, mean;
};

inline Stats stats(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
  double sum = 0;
  for (double s : samples) sum += s;
  return {at(0.50), at(0.99), samples.back(), sum / samples.size()};
}

}  // namespace qirvo::bench
