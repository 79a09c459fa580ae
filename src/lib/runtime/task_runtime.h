#pragma once
// The host's task runtime, the owner of the threads the program starts: a
// fixed set of worker threads for tasks, a blocking pool that grows on demand
// (up to a cap) for work that waits on files, tags, cookies or the installer,
// and the long-running service threads (each with the way to stop it). Jobs
// are plain callables; a job that throws is logged to the developer channel
// and dropped.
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
  // A thread for the rest of the program's life: `body` runs until `stop`
  // (called from another thread) makes it return. Throws std::system_error
  // when the thread cannot be made; after shutdown() nothing starts.
  void start_service(std::function<void()> body, std::function<void()> stop);
  // Stops and joins the service threads, then the pools. Call it from a
  // thread the runtime did not start.
  void shutdown();

 private:
  struct Service {
    std::thread thread;
    std::function<void()> stop;
  };
  ThreadPool tasks_;
  ThreadPool blocking_;
  std::mutex services_mutex_;
  std::vector<Service> services_;
  bool services_stopped_ = false;
};

}  // namespace qirvo
