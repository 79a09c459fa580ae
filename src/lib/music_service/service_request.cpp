/*
 * Carries a request to the service's origin as a chain of single libcurl transfers and follows
 * redirects itself. start_service_request fills an Exchange, start_hop builds a transfer from it
 * and submits it, and HopTransfer::finished either reports through done or updates the Exchange
 * and starts the next hop. The deadline and the redirect count live in the Exchange, so they span
 * the chain.
 */
#include "music_service/service_request.h"

#include <curl/curl.h>

#include <future>
#include <memory>

#include "http/charset.h"
#include "http/curl_multi_driver.h"

namespace qirvo::music_service {
namespace {

using Clock = std::chrono::steady_clock;

bool same_origin(const WebUrl& a, const WebUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

bool safe_cookie_text(std::string_view text) {
  // Read as unsigned, since a byte of 0x80 or more would be negative in a signed char and pass for
  // a control character. CR and LF, which would end the header line, are among those refused.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  return true;
}

// One hop's answer as it came.
struct Hop {
  long status = 0;
  http::CappedBody body;
  std::optional<std::string> content_type;
  std::optional<std::string> location;
};

// A whole request: its hops, one after the other, each an exchange on the
// process's shared transfer thread (the relay's), so that the service's
// connections and TLS sessions are kept between calls. Every step after
// the first runs on that thread.
struct Exchange {
  std::string origin;
  // Stays fixed while current moves from hop to hop; redirect targets are compared with this one.
  WebUrl home;
  ServiceMethod method;
  WebUrl current;
  std::optional<std::string> body;
  std::string cookie_header;
  std::optional<HttpClientProxy> proxy;
  ServiceRequestLimits limits;
  Clock::time_point deadline;
  int redirects = 0;
  ServiceDone done;
};

// Holds a share of the Exchange, which keeps the request's state alive between
// start_service_request returning and the last hop finishing.
class HopTransfer final : public http::Transfer {
 public:
  explicit HopTransfer(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  void finished(CURLcode result, bool) override;

  Hop hop;
  std::string post_body;

 private:
  std::shared_ptr<Exchange> exchange_;
};

void fail(Exchange& x, std::string text) { x.done(std::nullopt, std::move(text)); }

// Either fails the exchange on the spot or hands the transfer to the driver, after which finished
// carries on.
void start_hop(const std::shared_ptr<Exchange>& exchange) {
  Exchange& x = *exchange;
  auto transfer = std::make_shared<HopTransfer>(exchange);
  CURL* e = transfer->easy();
  if (!e) return fail(x, "cannot build the HTTP client");
  transfer->hop.body.cap = x.limits.max_body;
  // A hop gets what its predecessors left: with 8000 ms in total and 3000 spent, 5000. Less than
  // one millisecond truncates to 0 and counts as timed out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(x.deadline - Clock::now());
  if (left.count() <= 0) return fail(x, "request timed out");
  http::TransferLimits limits;
  limits.total = left;
  limits.max_file_size = x.limits.max_body;
  transfer->configure(x.current.href(false), x.proxy, limits);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kServiceUserAgent);
  bool built = transfer->add_header("Referer: " + x.origin + "/");
  if (!x.cookie_header.empty()) built = built && transfer->add_header("Cookie: " + x.cookie_header);
  if (x.method == ServiceMethod::Post)
    built = built && transfer->add_header("Content-Type: application/x-www-form-urlencoded") &&
            transfer->add_header("Origin: " + x.origin);
  if (!built) return fail(x, "cannot build the request");
  if (x.method == ServiceMethod::Post) {
    // libcurl keeps the pointer given as CURLOPT_POSTFIELDS without copying, so the bytes must
    // live as long as the transfer. They are copied from the Exchange because a 307 or 308 sends
    // them again. The explicit size lets a body contain zero bytes.
    transfer->post_body = x.body.value_or("");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->post_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, transfer->post_body.c_str());
  }
  transfer->send_headers();
  transfer->read_body(&transfer->hop.body);
  if (!http::CurlMultiDriver::shared().submit(transfer)) fail(x, "the HTTP client is not available");
}

void HopTransfer::finished(CURLcode result, bool) {
  Exchange& x = *exchange_;
  CURL* e = easy();
  // Tested before the general error, so that an oversized answer gets this text and not libcurl's.
  // The default cap of 32 << 20 bytes prints as 32.
  if (hop.body.over || result == CURLE_FILESIZE_EXCEEDED)
    return fail(x, "response larger than " + std::to_string(x.limits.max_body >> 20) + " MiB");
  if (result != CURLE_OK) return fail(x, error_text(result));
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.status);
  // The string belongs to the easy handle, so it is copied into the hop.
  char* content_type = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    hop.content_type = content_type;
  curl_header* location = nullptr;
  // Index 0 takes the first Location header, and -1 means the last request made on this handle.
  if (curl_easy_header(e, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location && location->value)
    hop.location = location->value;

  if (http::is_redirect_status(hop.status) && hop.location) {
    const auto next = parse_web_url(*hop.location, &x.current);
    // Off the origin (or off https): the cookies stay here, and the
    // redirect itself is the answer.
    if (next && next->scheme == "https" && same_origin(*next, x.home)) {
      // Checked before counting: with a limit of 10, ten redirects are followed and the eleventh
      // fails.
      if (x.redirects >= x.limits.max_redirects) return fail(x, "too many redirects");
      ++x.redirects;
      // The change lasts: after a 302 has made the request a GET, a later 307 repeats the GET
      // without a body.
      if (x.method == ServiceMethod::Post && hop.status != 307 && hop.status != 308) {
        x.method = ServiceMethod::Get;
        x.body.reset();
      }
      x.current = *next;
      return start_hop(exchange_);
    }
  }
  // An HTTP error status such as 404 is a normal answer here; done receives no response just when
  // the exchange itself fails.
  x.done(ServiceResponse{static_cast<std::uint16_t>(hop.status),
                         http::decode_response_text(hop.body.data, hop.content_type)},
         "");
}

}  // namespace

std::optional<WebUrl> service_url(const std::string& origin, std::string_view path) {
  // "//host" would resolve to another host, and URL parsers for the web read a backslash in an
  // https URL as a slash, so "/\host" would do the same.
  if (path.empty() || path.front() != '/' || path.starts_with("//") || path.find('\\') != std::string_view::npos)
    return std::nullopt;
  const auto base = parse_web_url(origin);
  if (!base) return std::nullopt;
  auto url = parse_web_url(path, &*base);
  if (!url || url->scheme != "https" || !same_origin(*url, *base)) return std::nullopt;
  return url;
}

std::string cookie_header_value(const std::vector<CookiePair>& cookies) {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!safe_cookie_text(name) || !safe_cookie_text(value)) continue;
    // Depends on what has been written, not on the position, so a skipped pair leaves no stray
    // separator: a=1, b="x;y", c=3 gives "a=1; c=3".
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

// done may run on the caller's thread before this returns, when the origin does not parse or the
// first hop cannot start. Otherwise it runs on the transfer thread, so it must not rely on the
// caller's stack or block that thread.
void start_service_request(const std::string& origin, ServiceMethod method, const WebUrl& url,
                           std::optional<std::string> body, std::string cookie_header,
                           std::optional<HttpClientProxy> proxy, ServiceDone done, const ServiceRequestLimits& limits) {
  auto home = parse_web_url(origin);
  if (!home) return done(std::nullopt, "invalid service origin");
  // The values follow the order of Exchange's fields, the 0 being redirects; a field added there
  // needs its place here.
  auto exchange =
      std::make_shared<Exchange>(Exchange{origin, *home, method, url, std::move(body), std::move(cookie_header),
                                          std::move(proxy), limits, Clock::now() + limits.total, 0, std::move(done)});
  start_hop(exchange);
}

}  // namespace qirvo::music_service
