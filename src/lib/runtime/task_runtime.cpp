/*
 * Runs posted jobs on two pools and long-lived services on threads of their own. post queues a job
 * and may add a worker, worker_loop takes jobs under the pool's mutex but runs them outside it,
 * and shutdown closes the queue and waits for it to drain. The runtime ends its services before
 * its pools, so a service that is winding down can still post work.
 */
#include "runtime/task_runtime.h"

#include <algorithm>

#include "core/dev_log.h"

namespace qirvo {

ThreadPool::ThreadPool(std::string name, size_t min_threads, size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<size_t>(1, max_threads)) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < min_threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // A woken worker counts as idle until it has the mutex again, so the idle count is compared
    // with the queue's length, not with zero: two queued jobs and one idle worker add a thread.
    queue_.push_back(std::move(job));
    // Grow when every thread is busy; queued jobs wait once the cap is reached.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { worker_loop(); });
  }
  cv_.notify_one();
}

void ThreadPool::worker_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception that left the thread's function would end the whole program; caught here, it
    // costs only the one job.
    try {
      job();
    } catch (const std::exception& ex) {
      dev_warn("[runtime]", name_ + " job failed: " + ex.what());
    } catch (...) {
      dev_warn("[runtime]", name_ + " job failed");
    }
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are taken out under the lock but joined without it, since workers need the mutex
    // to drain the queue. A second call finds an empty list.
    threads.swap(threads_);
  }
  cv_.notify_all();
  // A job that shuts its own pool down cannot join its thread; that thread
  // ends by itself once the job returns, as the queue is closed.
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

// Equal bounds fix the size of the task pool, at least 2 even where hardware_concurrency returns
// 0; the blocking pool starts with no thread.
TaskRuntime::TaskRuntime()
    : tasks_("tasks", std::max(2u, std::thread::hardware_concurrency()),
             std::max(2u, std::thread::hardware_concurrency())),
      blocking_("blocking", 0, 64) {}

void TaskRuntime::start_service(std::function<void()> body, std::function<void()> stop) {
  std::lock_guard lock(services_mutex_);
  if (services_stopped_) return;
  services_.reserve(services_.size() + 1);  // nothing throws once the thread runs
  services_.push_back(Service{std::thread([body = std::move(body)] {
                                try {
                                  body();
                                } catch (const std::exception& ex) {
                                  dev_warn("[runtime]", std::string("service failed: ") + ex.what());
                                }
                              }),
                              std::move(stop)});
}

void TaskRuntime::shutdown() {
  std::vector<Service> services;
  {
    std::lock_guard lock(services_mutex_);
    services_stopped_ = true;
    services.swap(services_);
  }
  // Every service is asked to stop before the first join, so they wind down side by side rather
  // than one after another.
  for (auto& service : services) {
    try {
      if (service.stop) service.stop();
    } catch (const std::exception& ex) {
      dev_warn("[runtime]", std::string("stopping a service failed: ") + ex.what());
    }
  }
  for (auto& service : services)
    if (service.thread.joinable()) service.thread.join();
  tasks_.shutdown();
  blocking_.shutdown();
}

}  // namespace qirvo
