/*
 * Runs transfers from many threads on one thread that owns the libcurl multi handle. Callers only
 * put work in two queues under the mutex and wake the loop, which takes both queues, starts and
 * drops transfers, lets libcurl move data, reports results and then sleeps until there is more to
 * do. A transfer leaves the multi handle and the active map before its finished() is called.
 */
#include "http/curl_multi_driver.h"

#include "core/dev_log.h"

namespace qirvo::http {

CurlMultiDriver& CurlMultiDriver::shared() {
  // Never destroyed: transfers may still finish while the process exits.
  static CurlMultiDriver* driver = new CurlMultiDriver();
  return *driver;
}

// If the multi handle or the thread can't be made the object still exists, but submit() refuses
// all work.
CurlMultiDriver::CurlMultiDriver(long max_connections) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections);
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& ex) {
    dev_warn("[network]", std::string("relay thread failed to start: ") + ex.what());
  }
}

// The thread must be joined before the cleanup, as the loop uses the multi handle until it
// returns.
CurlMultiDriver::~CurlMultiDriver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (multi_) curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  if (multi_) curl_multi_cleanup(multi_);
}

bool CurlMultiDriver::submit(std::shared_ptr<Transfer> transfer) {
  if (!multi_ || !thread_.joinable() || !transfer->easy()) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    to_add_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
  return true;
}

void CurlMultiDriver::cancel(const std::shared_ptr<Transfer>& transfer) {
  // Set before queueing, so a transfer not yet added, or just completing, also sees the request.
  transfer->cancel_requested_ = true;
  {
    std::lock_guard lock(mutex_);
    to_cancel_.push_back(transfer);
  }
  curl_multi_wakeup(multi_);
}

void CurlMultiDriver::loop() {
  std::vector<std::shared_ptr<Transfer>> adds, cancels;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Swapping keeps the lock short and leaves finished() to run without it, so that callback
      // may itself submit or cancel.
      adds.swap(to_add_);
      cancels.swap(to_cancel_);
    }
    for (auto& t : adds) {
      if (t->cancel_requested()) {
        t->finished(CURLE_ABORTED_BY_CALLBACK, true);
        continue;
      }
      if (curl_multi_add_handle(multi_, t->easy()) != CURLM_OK) {
        t->finished(CURLE_FAILED_INIT, false);
        continue;
      }
      active_.emplace(t->easy(), t);
    }
    adds.clear();
    // Cancellations first: a transfer cancelled while it was finishing ends
    // as cancelled.
    for (auto& t : cancels) {
      auto it = active_.find(t->easy());
      if (it == active_.end()) continue;  // finished already, or never added
      // Removing a transfer that is under way closes its connection.
      curl_multi_remove_handle(multi_, t->easy());
      active_.erase(it);
      t->finished(CURLE_ABORTED_BY_CALLBACK, true);
    }
    cancels.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      // This copy keeps the transfer alive after its map entry is erased.
      auto transfer = it->second;
      // Read before the removal, which invalidates the message.
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi_, msg->easy_handle);
      active_.erase(it);
      transfer->finished(result, transfer->cancel_requested());
    }
    // Sleeps up to a second, less on socket activity or a wakeup. A wakeup sent before the poll
    // begins still ends it, so queued work isn't left waiting.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // On stopping, transfers still under way are reported as cancelled.
  for (auto& [easy, t] : active_) {
    curl_multi_remove_handle(multi_, easy);
    t->finished(CURLE_ABORTED_BY_CALLBACK, true);
  }
  active_.clear();
}

}  // namespace qirvo::http
