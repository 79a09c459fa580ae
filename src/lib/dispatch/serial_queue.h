#pragma once
// A queue of jobs that run one after another, in the order they were posted,
// on one thread of their own. The dispatcher runs the `Serial` commands on it
// (file reads and writes): they keep the order of the UI thread without
// holding it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qirvo {

class SerialQueue {
 public:
  SerialQueue();
  // Runs what is queued, then joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // A job that throws is logged to the developer channel and dropped.
  void post(std::function<void()> job);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // started last, after every member it reads
};

// The host's one file-work queue: a managed state object, created on first use.
struct FileWorkQueue {
  SerialQueue queue;
};

}  // namespace qirvo
