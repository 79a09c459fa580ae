/*
 * Runs posted jobs in order on one thread, which sleeps on cv_ until post or the destructor wakes
 * it; mutex_ guards both queue_ and stopping_.
 */
#include "dispatch/serial_queue.h"

#include "core/dev_log.h"

namespace qirvo {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void SerialQueue::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Being empty, not stopping_, ends the loop, so jobs queued before destruction still run.
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is already released, so a job may post another. An exception leaving the thread
    // function would end the process.
    try {
      job();
    } catch (const std::exception& ex) {
      dev_warn("[dispatch]", std::string("file-work job failed: ") + ex.what());
    } catch (...) {
      dev_warn("[dispatch]", "file-work job failed");
    }
  }
}

}  // namespace qirvo
