#pragma once
// One thread driving a libcurl multi handle for every relayed request: many
// exchanges share one connection cache and one poll loop, and a cancellation
// wakes the loop, which drops the transfer (closing its connection) at once.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/easy_handle.h"

namespace qirvo::http {

// One exchange on the driver. The submitting thread configures the handle
// completely before submit(); from then on only the driver thread touches
// it, and calls finished() exactly once.
class Transfer : public EasyHandle {
 public:
  Transfer() = default;
  virtual ~Transfer() = default;

  // Set from any thread by a cancellation; read by the driver.
  bool cancel_requested() const { return cancel_requested_.load(); }

  // Runs on the driver thread once the transfer left the multi handle:
  // `cancelled` wins over whatever `result` says.
  virtual void finished(CURLcode result, bool cancelled) = 0;

 private:
  friend class CurlMultiDriver;
  std::atomic<bool> cancel_requested_{false};
};

// Relayed transfers connected at once, process-wide. Beyond it libcurl keeps
// transfers waiting for a connection instead of failing them, so thousands
// of pending requests cannot take every file descriptor from the settings
// and data writes.
inline constexpr long kMaxRelayConnections = 256;

class CurlMultiDriver {
 public:
  // The process-wide driver; its thread starts on first use.
  static CurlMultiDriver& shared();

  explicit CurlMultiDriver(long max_connections = kMaxRelayConnections);
  ~CurlMultiDriver();

  // False when the driver cannot take work (its multi handle or thread could
  // not be made).
  bool submit(std::shared_ptr<Transfer> transfer);
  // Drops the transfer wherever it is; finished(…, true) follows on the
  // driver thread unless it had already finished.
  void cancel(const std::shared_ptr<Transfer>& transfer);

 private:
  void loop();

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Transfer>> to_add_;
  std::vector<std::shared_ptr<Transfer>> to_cancel_;
  bool stopping_ = false;
  // Driver thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace qirvo::http
