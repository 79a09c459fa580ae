#pragma once
// The process-wide registry of relayed requests that carry a `requestId`,
// keyed by (calling window's label, requestId), at most 128 at once.
//
// What a page must send: a `requestId` of 1 to 100 characters from A-Z a-z
// 0-9 "-" "_" that is unique for the page load: a random page-load prefix
// (12 nanoid characters) and a counter, such as "V1StGXR8_Z5j-1f". A
// reloaded page then never meets the ids of its previous load, whose
// requests may still be running here, and a cancel of the old page can
// never hit a request of the new one.
//
// A cancel may overtake its request (the request is queued as a task, the
// cancel runs at once): a cancel for an id that is neither registered nor
// recently finished is kept for a while, and the request that later
// registers with that id ends at once as "cancelled".
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace qirvo::http {

class Transfer;

// The one-shot cancel signal of one registered request. Any thread.
class CancelSignal {
 public:
  // Fires once; cancels the attached transfer, if any.
  void fire();
  // Links the running transfer; false when the signal had fired already.
  bool attach(std::shared_ptr<Transfer> transfer);

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  // Weak: the driver owns a running transfer, and the transfer's answer owns
  // the registration that owns this signal.
  std::weak_ptr<Transfer> transfer_;
};

class InFlightRegistry;

// What a registered request owns: its key and its cancel signal. Releasing
// it (explicitly, or by dropping it however the request ends) removes the
// key from the registry.
class InFlightRegistration {
 public:
  InFlightRegistration(InFlightRegistry& registry, std::string window, std::string id,
                       std::shared_ptr<CancelSignal> signal);
  ~InFlightRegistration() { release(); }
  InFlightRegistration(const InFlightRegistration&) = delete;
  InFlightRegistration& operator=(const InFlightRegistration&) = delete;

  CancelSignal& signal() { return *signal_; }
  // Unregisters now; later calls do nothing.
  void release();

 private:
  InFlightRegistry& registry_;
  std::string window_, id_;
  std::shared_ptr<CancelSignal> signal_;
  std::once_flag released_;
};

class InFlightRegistry {
 public:
  using Key = std::pair<std::string, std::string>;  // window label, requestId
  static constexpr std::size_t kMaxEntries = 128;

  static InFlightRegistry& shared();

  static bool valid_request_id(const std::string& id);

  // The request's registration, or a failure code: "invalid-request",
  // "request-limit", or "cancelled" for a request whose cancel came first.
  std::variant<std::unique_ptr<InFlightRegistration>, const char*> register_http_request(const std::string& window,
                                                                                         const std::string& id);
  // cancel_http_request: fires the signal of a registered request.
  void cancel(const std::string& window, const std::string& id);
  void unregister_http_request(const std::string& window, const std::string& id);
  std::size_t size() const;

 private:
  using Clock = std::chrono::steady_clock;
  // Keys remembered for a while, oldest dropped first.
  class RecentKeys {
   public:
    void add(const Key& key, Clock::time_point now);
    bool take(const Key& key, Clock::time_point now);
    bool contains(const Key& key, Clock::time_point now);
    void erase(const Key& key);

   private:
    void prune(Clock::time_point now);
    std::deque<std::pair<Key, Clock::time_point>> order_;
    std::map<Key, Clock::time_point> keys_;
  };

  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<CancelSignal>> entries_;  // null once cancelled
  RecentKeys early_cancels_;
  RecentKeys finished_;
};

}  // namespace qirvo::http
