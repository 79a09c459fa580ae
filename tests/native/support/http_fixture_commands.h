#pragma once
// Calls a command body the way the dispatcher does (arguments object, window
// label, responder) and waits for its answer, deferred or not.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "dispatch/command.h"
#include "display/app_handle.h"

namespace qirvo::test {

struct Answer {
  bool ok = false;
  std::string text;  // JSON text when ok, error text otherwise
  bool timed_out = false;
  Json json() const { return Json::parse(text); }
};

class PendingCall {
 public:
  std::future<Answer> future;
  Answer get(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (future.wait_for(limit) != std::future_status::ready) return Answer{false, "", true};
    return future.get();
  }
};

inline PendingCall start_call(const CommandTable& table, AppHandle& app, const std::string& name, Json args,
                              const std::string& window = "main") {
  auto promise = std::make_shared<std::promise<Answer>>();
  PendingCall call{promise->get_future()};
  Responder responder([promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
  CallContext ctx{app, nullptr, window, Args(name, std::move(args)), responder};
  try {
    Reply reply = table.find(name)->body(ctx);
    if (!reply.deferred) responder(reply);
  } catch (const ArgumentError& e) {
    responder(Reply::error(std::string("argument: ") + e.what()));
  }
  return call;
}

inline Answer call(const CommandTable& table, AppHandle& app, const std::string& name, Json args,
                   const std::string& window = "main") {
  return start_call(table, app, name, std::move(args), window).get();
}

}  // namespace qirvo::test
