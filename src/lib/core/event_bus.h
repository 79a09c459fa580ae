#pragma once
// The event bus shared by the native host and the three windows.
//
// Native listeners run synchronously on the emitting thread, in the order in
// which they subscribed (the settings store relies on this: its listeners run
// while it still holds its lock). Pages are reached through one sink that the
// shell installs; the sink must never block the emitting thread and must keep
// the order of emissions per window.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace qirvo {

class EventBus {
 public:
  using Listener = std::function<void(const Json& payload)>;
  // event name, payload as compact JSON text
  using PageSink = std::function<void(const std::string& event, const std::string& payload_json)>;
  using ListenerId = std::uint64_t;

  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);

  // Delivers to native listeners (a throwing listener is logged to the
  // developer channel and does not stop the others), then hands the payload
  // to the page sink.
  void emit(const std::string& event, const Json& payload);
  // The same for a declared record: pages get its fields in their order.
  void emit(const std::string& event, const OrderedJson& payload);

  void set_page_sink(PageSink sink);

 private:
  void deliver(const std::string& event, const Json& payload, const std::function<std::string()>& page_text);
  struct Entry {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };
  std::mutex mutex_;
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
  std::shared_ptr<PageSink> page_sink_;
};

}  // namespace qirvo
