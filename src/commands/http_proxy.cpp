// The HTTP relay commands. `http_request` and `probe_media_url` start their
// exchange on the shared curl multi driver and answer from its thread;
// `cancel_http_request` runs on the UI thread and only fires a signal. This
// module owns the wire form: the `options` record and the answers' JSON.
#include "commands/http_proxy.h"

#include <stdexcept>

#include "http/curl_multi_driver.h"
#include "http/http_relay.h"
#include "http/in_flight_registry.h"
#include "network/proxy_settings.h"
#include "settings/app_config_store.h"

namespace qirvo {

namespace http_wire {
namespace {

// Builds "<why>, expected <expected>". Since it never returns, callers can use the checked value
// right after the call without an else.
[[noreturn]] void refuse(const std::string& expected, const std::string& why) {
  throw std::invalid_argument(why + ", expected " + expected);
}

// Accepts integers from 0 up, whether the JSON value is stored signed or unsigned. -1, 1.5 and
// also 2.0 give nothing, because a floating-point value is not converted.
std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Reads one named field into the options. Null leaves the field at its default, and a wrong type
// throws with the `expected` text of the form being read. `body` is the one field kept as any JSON
// value.
void read_field(http::HttpOptions& o, const char* name, const Json& v, const std::string& expected) {
  if (v.is_null()) return;
  const std::string key = name;
  if (key == "method" || key == "responseType") {
    if (!v.is_string()) refuse(expected, "`" + key + "` must be a string");
    (key == "method" ? o.method : o.response_type) = v.get<std::string>();
  } else if (key == "headers") {
    if (!v.is_object()) refuse(expected, "`headers` must be an object of strings");
    std::map<std::string, std::string> map;
    for (auto& [k, value] : v.items()) {
      if (!value.is_string()) refuse(expected, "`headers` must be an object of strings");
      map[k] = value.get<std::string>();
    }
    o.headers = std::move(map);
  } else if (key == "body") {
    o.body = v;
  } else if (key == "timeout") {
    auto n = whole_number(v);
    if (!n) refuse(expected, "`timeout` must be a non-negative whole number");
    o.timeout = *n;
  } else if (key == "form" || key == "formData") {
    if (!v.is_object()) refuse(expected, "`" + key + "` must be an object");
    (key == "form" ? o.form : o.form_data) = v;
  } else if (key == "binary") {
    if (!v.is_array()) refuse(expected, "`binary` must be an array of bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v.size());
    for (const auto& b : v) {
      auto n = whole_number(b);
      // One element outside 0 to 255 refuses the whole array, so the cast below cannot cut a value
      // short: 256 is an error, not 0.
      if (!n || *n > 255) refuse(expected, "`binary` must be an array of bytes");
      bytes.push_back(static_cast<std::uint8_t>(*n));
    }
    o.binary = std::move(bytes);
  }
}

// The order is part of the wire form: the array form is read by position, so element 3 is the
// timeout. Adding or moving a name changes what array callers must send, and the count must match
// the 8 in parse_http_options.
constexpr const char* kFields[] = {"method", "headers",  "body",   "timeout",
                                   "form",   "formData", "binary", "responseType"};

}  // namespace

// The object form takes fields by key and ignores unknown ones, while the array form must have
// exactly eight elements. Any other type is refused.
http::HttpOptions parse_http_options(const Json& value) {
  http::HttpOptions o;
  if (value.is_object()) {
    for (const char* f : kFields)
      if (auto it = value.find(f); it != value.end()) read_field(o, f, *it, "struct HttpOptions");
    // `redirect` exists only in the object form, as it is not among the positional fields. Missing
    // or null keeps the default, and a word other than these two is refused, not ignored.
    if (auto it = value.find("redirect"); it != value.end() && !it->is_null()) {
      if (!it->is_string() || (*it != "follow" && *it != "manual"))
        refuse("struct HttpOptions", "`redirect` must be \"follow\" or \"manual\"");
      o.manual_redirect = *it == "manual";
    }
    return o;
  }
  if (value.is_array()) {
    if (value.size() != 8)
      refuse("struct HttpOptions with 8 elements", "invalid length " + std::to_string(value.size()));
    for (size_t i = 0; i < 8; ++i) read_field(o, kFields[i], value[i], "struct HttpOptions with 8 elements");
    return o;
  }
  refuse("struct HttpOptions", std::string("invalid type: ") + value.type_name());
}

// Turns the relay's outcome into the page's answer. Only a RelayError becomes an error reply,
// carrying its code. A response with a status such as 404 is still a successful answer, and the
// page must look at `statusCode`.
Reply relay_reply(const http::RelayOutcome& outcome) {
  if (const auto* failure = std::get_if<http::RelayError>(&outcome)) return Reply::error(failure->code);
  OrderedJson out;
  if (const auto* probe = std::get_if<http::ProbeResult>(&outcome)) {
    out["statusCode"] = probe->status_code;
    out["contentType"] = probe->content_type;
    return Reply::value(out);
  }
  const auto& r = std::get<http::HttpResponse>(outcome);
  out["statusCode"] = r.status_code;
  OrderedJson headers = OrderedJson::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  out["headers"] = std::move(headers);
  out["body"] = r.body;
  // The key is present only when the response carries bytes, so a page has to test for it.
  if (r.bytes) out["bytes"] = *r.bytes;
  return Reply::value(out);
}

}  // namespace http_wire

using http::InFlightRegistry;
using http::RelayFailure;

namespace {

// `publicOnly`: set by the page for everything a source script asks for and
// for the source check's probe of a script's song address.
http::TargetPolicy public_only(CallContext& ctx) {
  // A missing or null `publicOnly` means false, so the restriction applies only when the caller
  // asks for it.
  return ctx.args.optional_boolean("publicOnly").value_or(false) ? http::TargetPolicy::PublicOnly
                                                                 : http::TargetPolicy::Any;
}

}  // namespace

void register_http_proxy_commands(CommandTable& table) {
  table.add("http_request", Runs::Task, [](CallContext& ctx) {
    const std::string url = ctx.args.text("url");
    const http::HttpOptions options = *ctx.args.record<http::HttpOptions>(
        "options", false, [](const Json& v) { return http_wire::parse_http_options(v); });
    const std::optional<std::string> request_id = ctx.args.optional_text("requestId");
    const auto policy = public_only(ctx);

    // The registration is dropped however the request ends; on an answer it
    // is released first, so the caller may reuse the id as soon as it has it.
    std::shared_ptr<http::InFlightRegistration> registration;
    // A request without an id is not registered, so cancel_http_request has nothing to find it by.
    if (request_id) {
      // The id is registered together with the window's label, and the cancel command passes the
      // same pair. A refused registration ends the call before any exchange starts.
      auto registered = InFlightRegistry::shared().register_http_request(ctx.window_label, *request_id);
      if (auto* failure = std::get_if<const char*>(&registered)) return Reply::error(*failure);
      // Ownership becomes shared because the completion callback, the transfer callback and this
      // function each hold the registration, and it must outlive this call.
      registration = std::move(std::get<std::unique_ptr<http::InFlightRegistration>>(registered));
    }
    Responder responder = ctx.responder;
    try {
      http::start_http_request(
          url, options, app_proxy_settings(),
          [registration, responder](http::RelayOutcome outcome) {
            if (registration) registration->release();
            responder(http_wire::relay_reply(outcome));
          },
          [registration](std::shared_ptr<http::Transfer> transfer) {
            // Ties the running transfer to the registration's signal, which is how a later cancel
            // can reach it. Without an id there is nothing to attach to and the result is simply
            // true.
            return !registration || registration->signal().attach(std::move(transfer));
          },
          policy);
    } catch (const RelayFailure& failure) {
      // A start that throws is answered from here, so the id is released here too, before the
      // error goes out.
      if (registration) registration->release();
      return Reply::error(failure.what());
    }
    return Reply::later();
  });

  table.add("cancel_http_request", Runs::Ui, [](CallContext& ctx) {
    // The answer is null whatever the registry finds, so it does not tell the page whether a
    // request was stopped.
    InFlightRegistry::shared().cancel(ctx.window_label, ctx.args.text("requestId"));
    return Reply::null();
  });

  // Takes no request id, so a probe cannot be stopped through cancel_http_request. It answers
  // through the same relay_reply, with the status and content type alone when it succeeds.
  table.add("probe_media_url", Runs::Task, [](CallContext& ctx) {
    const std::string url = ctx.args.text("url");
    const auto headers = ctx.args.optional_text_map("headers");
    const auto timeout = ctx.args.optional_u64("timeout");
    try {
      http::start_media_probe(
          url, headers, timeout, app_proxy_settings(),
          [responder = ctx.responder](http::RelayOutcome outcome) { responder(http_wire::relay_reply(outcome)); },
          public_only(ctx));
    } catch (const RelayFailure& failure) {
      // Only a failure to start is answered here. Once the probe is running, its outcome goes
      // through the responder.
      return Reply::error(failure.what());
    }
    return Reply::later();
  });
}

}  // namespace qirvo
