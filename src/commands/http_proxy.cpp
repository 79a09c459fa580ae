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

namespace {

// `publicOnly`: set by the page for everything a source script asks for.
http::TargetPolicy public_only(CallContext& ctx) {
  return ctx.args.optional_boolean("publicOnly").value_or(false) ? http::TargetPolicy::PublicOnly : http::TargetPolicy::Any;
}

}  // namespace

void register_http_proxy_commands(CommandTable& table) {
  table.add("http_request", Runs::Task, [](CallContext& ctx) {
    const std::string url = ctx.args.text("url");
    const http::HttpOptions options =
        *ctx.args.record<http::HttpOptions>("options", false, [](const Json& v) { return http::parse_http_options(v); });
    const std::optional<std::string> request_id = ctx.args.optional_text("requestId");
    const auto policy = public_only(ctx);

    // The registration is dropped however the request ends; on an answer it
    // is released first, so the caller may reuse the id as soon as it has it.
    std::shared_ptr<http::InFlightRegistration> registration;
    if (request_id) {
      auto registered = InFlightRegistry::shared().register_http_request(ctx.window_label, *request_id);
      if (auto* failure = std::get_if<const char*>(&registered)) return Reply::error(*failure);
      registration = std::move(std::get<std::unique_ptr<http::InFlightRegistration>>(registered));
    }
    Responder responder = ctx.responder;
    try {
      http::start_http_request(
          url, options,
          [registration, responder](const Reply& reply) {
            if (registration) registration->release();
            responder(reply);
          },
          [registration](std::shared_ptr<http::Transfer> transfer) {
            return !registration || registration->signal().attach(std::move(transfer));
          },
          policy);
    } catch (const RelayFailure& failure) {
      if (registration) registration->release();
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
      http::start_media_probe(url, headers, timeout, ctx.responder, public_only(ctx));
    } catch (const RelayFailure& failure) {
      return Reply::error(failure.what());
    }
    return Reply::later();
  });
}

}  // namespace qirvo
