#pragma once
// The host's task runtime: a fixed set of worker threads for tasks, and a
// blocking pool that grows on demand (up to a cap) for work that waits on
// files, tags, cookies or the installer. Jobs are plain callables; a job that
// throws is logged to the developer channel and dropped.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qirvo {

class ThreadPool {
 public:
  ThreadPool(std::string name, size_t min_threads, size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Stops taking jobs, runs what is queued, joins the threads.
  void shutdown();

 private:
  void worker_loop();
  std::string name_;
  size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class TaskRuntime {
 public:
  TaskRuntime();
  // A task: short, non-blocking work (or work that waits on the network).
  void spawn(std::function<void()> job) { tasks_.post(std::move(job)); }
  // Blocking work: file input and output, tag and cookie access.
  void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }
  void shutdown();

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace qirvo
