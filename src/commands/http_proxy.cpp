// The HTTP relay commands. `http_request` and `probe_media_url` start their
// exchange on the shared curl multi driver and answer from its thread;
// `cancel_http_request` runs on the UI thread and only fires a signal.
#include "commands/http_proxy.h"

#include "http/curl_multi_driver.h"
#include "http/http_relay.h"
#include "http/in_flight_registry.h"

namespace qirvo {

using http::InFlightRegistry;
using http::RelayFailure;

void register_http_proxy_commands(CommandTable& table) {
  table.add("http_request", Runs::Task, [](CallContext& ctx) {
    const std::string url = ctx.args.text("url");
    const http::HttpOptions options =
        *ctx.args.record<http::HttpOptions>("options", false, [](const Json& v) { return http::parse_http_options(v); });
    const std::optional<std::string> request_id = ctx.args.optional_text("requestId");

    std::shared_ptr<http::CancelSignal> signal;
    if (request_id) {
      auto registered = InFlightRegistry::shared().register_http_request(ctx.window_label, *request_id);
      if (auto* failure = std::get_if<const char*>(&registered)) return Reply::error(*failure);
      signal = std::get<std::shared_ptr<http::CancelSignal>>(registered);
    }
    // The registration ends before the answer goes out, so the caller may
    // reuse the id as soon as it has its answer.
    auto unregister = [window = ctx.window_label, request_id] {
      if (request_id) InFlightRegistry::shared().unregister_http_request(window, *request_id);
    };
    Responder responder = ctx.responder;
    try {
      http::start_http_request(
          url, options,
          [unregister, responder](const Reply& reply) {
            unregister();
            responder(reply);
          },
          [signal](std::shared_ptr<http::Transfer> transfer) { return !signal || signal->attach(std::move(transfer)); });
    } catch (const RelayFailure& failure) {
      unregister();
      return Reply::error(failure.what());
    }
    return Reply::later();
  });

  table.add("cancel_http_request", Runs::Ui, [](CallContext& ctx) {
    InFlightRegistry::shared().cancel(ctx.window_label, ctx.args.text("requestId"));
    return Reply::null();
  });

  table.add("probe_media_url", Runs::Task, [](CallContext& ctx) {
    const std::string url = ctx.args.text("url");
    const auto headers = ctx.args.optional_text_map("headers");
    const auto timeout = ctx.args.optional_u64("timeout");
    try {
      http::start_media_probe(url, headers, timeout, ctx.responder);
    } catch (const RelayFailure& failure) {
      return Reply::error(failure.what());
    }
    return Reply::later();
  });
}

}  // namespace qirvo
