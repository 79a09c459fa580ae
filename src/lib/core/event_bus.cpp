/*
 * Fans each event out to native listeners and then to the page sink. Both emit overloads end in
 * deliver, which takes the payload as Json for listeners and a callback that makes the text for
 * pages. The mutex guards the listener list, the id counter and the sink.
 */
#include "core/event_bus.h"

#include "core/dev_log.h"

namespace qirvo {

EventBus::ListenerId EventBus::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  // Shared ownership lets deliver hold a listener that is removed meanwhile; it can still run
  // after unlisten returns.
  listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void EventBus::set_page_sink(PageSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::make_shared<PageSink>(std::move(sink));
}

void EventBus::emit(const std::string& event, const Json& payload) {
  deliver(event, payload, [&] { return payload.dump(-1, ' ', false, Json::error_handler_t::replace); });
}

void EventBus::emit(const std::string& event, const OrderedJson& payload) {
  Json plain;
  try {
    // Listeners take Json, so the record goes through text; its declared order survives only in
    // the page text below.
    plain = Json::parse(payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  } catch (const std::exception& ex) {
    dev_warn("[event]", "payload of " + event + " not serialisable: " + ex.what());
    return;
  }
  deliver(event, plain, [&] { return payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); });
}

void EventBus::deliver(const std::string& event, const Json& payload, const std::function<std::string()>& page_text) {
  // Copy under the lock, call outside it: a listener may subscribe or emit.
  std::vector<std::shared_ptr<Listener>> targets;
  std::shared_ptr<PageSink> sink;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : listeners_)
      if (e.event == event) targets.push_back(e.listener);
    sink = page_sink_;
  }
  for (const auto& listener : targets) {
    try {
      (*listener)(payload);
    } catch (const std::exception& ex) {
      dev_warn("[event]", "listener of " + event + " failed: " + ex.what());
    }
  }
  // The text is made only when a sink is installed, which saves the dump otherwise.
  if (sink && *sink) {
    std::string text;
    try {
      text = page_text();
    } catch (const std::exception& ex) {
      dev_warn("[event]", "payload of " + event + " not serialisable: " + ex.what());
      return;
    }
    (*sink)(event, text);
  }
}

}  // namespace qirvo
