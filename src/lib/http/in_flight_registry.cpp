/*
 * Pairs each cancel with its relayed request, whichever of the two arrives first. Registering a
 * key yields an object whose release moves that key from the live entries to the finished ones; a
 * cancel fires the signal of a live entry, or is remembered when the key is unknown. One registry
 * mutex guards the entries and both key memories, which have no lock of their own. A signal has
 * its own mutex and is fired after the registry's lock is dropped.
 */
#include "http/in_flight_registry.h"

#include "http/curl_multi_driver.h"

namespace qirvo::http {
namespace {
// Longer than any relayed request may run (30 s) plus queueing.
constexpr std::chrono::seconds kRemember{60};
constexpr std::size_t kMaxRemembered = 4096;
}  // namespace

void CancelSignal::fire() {
  std::shared_ptr<Transfer> transfer;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    transfer = transfer_.lock();
    transfer_.reset();
  }
  // Called with no lock held, so nothing the driver does while cancelling can wait on this
  // signal's mutex.
  if (transfer) CurlMultiDriver::shared().cancel(transfer);
}

bool CancelSignal::attach(std::shared_ptr<Transfer> transfer) {
  std::lock_guard lock(mutex_);
  // Both sides run under the mutex, so either fire() finds the transfer or attach() reports that
  // the cancel came first.
  if (fired_) return false;
  transfer_ = transfer;
  return true;
}

void InFlightRegistry::RecentKeys::prune(Clock::time_point now) {
  while (!order_.empty() && (now - order_.front().second > kRemember || order_.size() > kMaxRemembered)) {
    auto it = keys_.find(order_.front().first);
    // A key added again has a newer time in the map, and its stale queue entry must not remove it.
    // Added at 10 s and at 50 s, it survives the pruning at 71 s.
    if (it != keys_.end() && it->second == order_.front().second) keys_.erase(it);
    order_.pop_front();
  }
}

void InFlightRegistry::RecentKeys::add(const Key& key, Clock::time_point now) {
  prune(now);
  keys_[key] = now;
  order_.emplace_back(key, now);
}

bool InFlightRegistry::RecentKeys::contains(const Key& key, Clock::time_point now) {
  prune(now);
  return keys_.count(key) != 0;
}

bool InFlightRegistry::RecentKeys::take(const Key& key, Clock::time_point now) {
  prune(now);
  return keys_.erase(key) != 0;
}

// The queue entry stays behind; prune() drops it later and finds no matching key.
void InFlightRegistry::RecentKeys::erase(const Key& key) { keys_.erase(key); }

InFlightRegistry& InFlightRegistry::shared() {
  static InFlightRegistry* IN_FLIGHT_REQUESTS = new InFlightRegistry();
  return *IN_FLIGHT_REQUESTS;
}

bool InFlightRegistry::valid_request_id(const std::string& id) {
  if (id.empty() || id.size() > 100) return false;
  for (unsigned char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

InFlightRegistration::InFlightRegistration(InFlightRegistry& registry, std::string window, std::string id,
                                           std::shared_ptr<CancelSignal> signal)
    : registry_(registry), window_(std::move(window)), id_(std::move(id)), signal_(std::move(signal)) {}

void InFlightRegistration::release() {
  // Without the once-flag, the destructor after an explicit release could remove a later request
  // that reuses the key.
  std::call_once(released_, [this] { registry_.unregister_http_request(window_, id_); });
}

std::variant<std::unique_ptr<InFlightRegistration>, const char*> InFlightRegistry::register_http_request(
    const std::string& window, const std::string& id) {
  if (!valid_request_id(id)) return "invalid-request";
  auto signal = std::make_shared<CancelSignal>();
  const Key key{window, id};
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) return "request-limit";
  if (entries_.count(key)) return "request-limit";
  // The id is in use again, so its finished mark no longer applies.
  finished_.erase(key);
  if (early_cancels_.take(key, now)) return "cancelled";
  entries_.emplace(key, signal);
  return std::make_unique<InFlightRegistration>(*this, window, id, std::move(signal));
}

void InFlightRegistry::cancel(const std::string& window, const std::string& id) {
  if (!valid_request_id(id)) return;
  const Key key{window, id};
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      signal = std::move(it->second);  // the entry stays, emptied, until its request ends
    } else if (!finished_.contains(key, Clock::now())) {
      early_cancels_.add(key, Clock::now());
    }
  }
  if (signal) signal->fire();
}

void InFlightRegistry::unregister_http_request(const std::string& window, const std::string& id) {
  const Key key{window, id};
  std::lock_guard lock(mutex_);
  // The finished mark makes cancel() ignore a late cancel instead of holding it against the next
  // request with this id.
  if (entries_.erase(key)) finished_.add(key, Clock::now());
}

std::size_t InFlightRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace qirvo::http
