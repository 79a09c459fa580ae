#include "runtime/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace qirvo {
namespace {

// A service body that runs until its stop is called.
struct StoppableService {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;
  bool body_returned = false;

  void run() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop_requested; });
    body_returned = true;
  }
  void stop() {
    {
      std::lock_guard lock(mutex);
      stop_requested = true;
    }
    changed.notify_all();
  }
};

TEST(TaskRuntimeTest, ShutdownStopsAndJoinsEveryServiceAndRunsQueuedJobs) {
  StoppableService first, second;
  std::atomic<int> jobs_run{0};
  {
    TaskRuntime runtime;
    runtime.start_service([&] { first.run(); }, [&] { first.stop(); });
    runtime.start_service([&] { second.run(); }, [&] { second.stop(); });
    for (int i = 0; i < 8; ++i) runtime.spawn_blocking([&] { jobs_run.fetch_add(1); });
    runtime.shutdown();
    // Joined: the bodies have returned by the time shutdown does.
    EXPECT_TRUE(first.body_returned);
    EXPECT_TRUE(second.body_returned);
    EXPECT_EQ(jobs_run.load(), 8);

    // Nothing starts once the runtime is shut down.
    bool started = false;
    runtime.start_service([&] { started = true; }, [] {});
    runtime.shutdown();
    EXPECT_FALSE(started);
  }
}

TEST(TaskRuntimeTest, AServiceOrJobThatThrowsEndsNeitherTheProcessNorTheRuntime) {
  StoppableService later;
  std::atomic<bool> threw{false};
  std::atomic<int> jobs_run{0};
  TaskRuntime runtime;
  runtime.start_service(
      [&] {
        threw = true;
        throw std::runtime_error("broken");
      },
      [] {});
  runtime.spawn([] { throw std::runtime_error("broken task"); });
  runtime.spawn_blocking([] { throw std::runtime_error("broken blocking job"); });
  // The pools and the services go on after the throws.
  runtime.spawn([&] { jobs_run.fetch_add(1); });
  runtime.spawn_blocking([&] { jobs_run.fetch_add(1); });
  runtime.start_service([&] { later.run(); }, [&] { later.stop(); });
  runtime.shutdown();
  EXPECT_TRUE(threw);
  EXPECT_EQ(jobs_run.load(), 2);
  EXPECT_TRUE(later.body_returned);
}

}  // namespace
}  // namespace qirvo
