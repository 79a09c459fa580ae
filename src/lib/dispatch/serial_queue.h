#pragma once
// A queue of jobs that run one after another, in the order they were posted,
// on one thread of their own. The dispatcher runs the `Serial` commands on it
// (file reads and writes): they keep the order of the UI thread without
// holding it.
#include "runtime/task_runtime.h"

namespace qirvo {

// A one-thread pool: one worker takes the jobs first in, first out. A job
// that throws is logged to the developer channel and dropped; destruction
// runs what is queued, then joins the thread.
class SerialQueue : public ThreadPool {
 public:
  SerialQueue() : ThreadPool("file-work", 1, 1) {}
};

// The host's one file-work queue: a managed state object, created on first use.
struct FileWorkQueue {
  SerialQueue queue;
};

}  // namespace qirvo
