#include "forwarder/forwarder_upstream.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/text_bytes.h"
#include "diagnostics/diagnostics_log.h"
#include "forwarder/forwarder_server.h"
#include "http/easy_handle.h"
#include "http/public_target.h"
#include "http/status_line.h"
#include "http/web_url.h"
#include "network/proxy_settings.h"

namespace qirvo::forwarder {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kProgressInterval{30};
// The most body bytes gathered before they are sent to the web view.
constexpr std::size_t kGatherLimit = 512 * 1024;
constexpr long kBufferSize = 131072;

// Upstream response headers that reach the web view, in this order of names;
// everything else (location, set-cookie, content-encoding, ...) stays here.
constexpr const char* kPassedHeaders[] = {"content-type",  "content-range", "accept-ranges", "etag",
                                          "last-modified", "cache-control", "expires"};

bool is_passed_header(const std::string& name) {
  for (const char* h : kPassedHeaders)
    if (name == h) return true;
  return false;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct ParsedUrl {
  std::string url;
  Origin origin;
};

// `reference` read against `base` (none when empty), as a page would.
std::optional<ParsedUrl> resolve_url(const std::string& base, const std::string& reference) {
  std::optional<WebUrl> base_url;
  if (!base.empty() && !(base_url = parse_web_url(base))) return std::nullopt;
  auto url = parse_web_url(reference, base_url ? &*base_url : nullptr);
  if (!url) return std::nullopt;
  ParsedUrl p;
  p.origin.scheme = url->scheme;
  p.origin.host = url->host;
  p.origin.port = std::to_string(url->effective_port());
  p.url = url->href(false);
  return p;
}

Json nullable(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The streamed body of one success answer. Owned by the request's thread.
struct ForwarderBody {
  std::optional<std::uint64_t> expected_bytes;  // the upstream content length
  std::uint64_t bytes_read = 0;                 // handed to the web view so far
  bool eof = false;
  bool read_failed = false;
  Clock::time_point last_mark;  // of the last progress event
};

class Exchange {
 public:
  Exchange(ClientConnection& client, const ForwardJob& job, const ForwarderConfig& config)
      : client_(client), job_(job), config_(config), head_only_(job.request->method == "HEAD") {}

  void run();
  // Writes the entries held back (see defer_log), in their order.
  void write_deferred_logs() {
    for (auto& entry : deferred_logs_) {
      entry.fields["request"] = job_.context.to_json();
      write_native_log(entry.level, entry.event, std::move(entry.fields));
    }
    deferred_logs_.clear();
  }

 private:
  std::size_t header_line(std::string_view line);
  std::size_t read_forwarder_body(const char* data, std::size_t size);
  // Sends the gathered body pieces as one write; false when the web view's
  // connection failed.
  bool flush_body();
  bool send_head();

  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job_.start).count();
  }
  void log(const char* level, const char* event, Json fields) {
    write_deferred_logs();
    fields["request"] = job_.context.to_json();
    write_native_log(level, event, std::move(fields));
  }
  // A log write is a file append: the entries of the way to the first bytes
  // (the request, the response, the first byte) are held until the request
  // has gone upstream and the bytes of a pass of the transfer loop have gone
  // to the web view, and in any case are written before any later entry.
  void defer_log(const char* level, const char* event, Json fields) {
    deferred_logs_.push_back({level, event, std::move(fields)});
  }
  struct DeferredLog {
    const char* level;
    const char* event;
    Json fields;
  };
  struct UpstreamClient {
    http::EasyHandle easy;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve{nullptr, curl_slist_free_all};
  };
  // A new blocking client for one hop: nothing is shared between requests.
  bool build_upstream_client(UpstreamClient& client, const std::optional<HttpClientProxy>& proxy,
                             const std::optional<PinnedAddress>& pin,
                             const std::vector<std::pair<std::string, std::string>>& caller,
                             const std::string* incoming_range);
  // Runs one hop's transfer while watching the web view's connection, so
  // that a client that leaves (the audio element abandons a stream on every
  // seek) releases the upstream connection at once, even while the upstream
  // is silent; and ends a transfer that stalls.
  CURLcode perform(CURL* easy);
  void upstream_failed(CURLcode code, const std::string& text, bool redirect, std::optional<long> status);
  void finish_forwarder_body();
  void client_disconnected(int err);

  ClientConnection& client_;
  const ForwardJob& job_;
  const ForwarderConfig& config_;
  const bool head_only_;
  std::vector<DeferredLog> deferred_logs_;

  // The hop being fetched.
  Origin original_;
  std::string hop_url_;
  Origin hop_origin_;
  bool check_sockets_ = false;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool redirect_pending_ = false;
  std::string location_;

  // The answer.
  bool proxy_enabled_ = false;
  bool head_sent_ = false;
  bool head_only_done_ = false;
  bool bodyless_ = false;
  bool chunked_ = false;
  bool client_failed_ = false;
  ForwarderBody body_;
  // libcurl hands the body over in pieces of at most 16 KiB; each sent on its
  // own would be one system call (and, without Nagle, one small segment) per
  // piece. They are gathered here and sent once per pass of the transfer loop,
  // or as soon as kGatherLimit bytes are waiting, so memory stays bounded.
  std::string gathered_;
  Clock::time_point last_activity_;
  bool stalled_ = false;
};

std::size_t Exchange::header_line(std::string_view line) {
  last_activity_ = Clock::now();
  if (auto code = status_line_code(line)) {
    headers_.clear();
    redirect_pending_ = false;
    location_.clear();
    status_ = *code;
    return line.size();
  }
  if (trim_ascii_whitespace(line).empty()) {
    if (status_ < 200) return line.size();  // an interim answer; the real head follows
    if (is_redirect_status(status_) && !location_.empty()) {
      // Redirects are followed here, hop by hop, so that every hop gets the
      // same checks: stop this transfer.
      redirect_pending_ = true;
      return 0;
    }
    if (!send_head()) return 0;
    if (head_only_) {
      head_only_done_ = true;
      return 0;
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name = ascii_lower(trim_ascii_whitespace(line.substr(0, colon)));
  std::string value(trim_ascii_whitespace(line.substr(colon + 1)));
  if (name == "location") location_ = value;
  headers_.emplace_back(std::move(name), std::move(value));
  return line.size();
}

bool Exchange::send_head() {
  std::optional<std::string> content_range, accept_ranges;
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers_) {
    if (name == "content-length") length = parse_decimal_u64(value);
    if (name == "content-range" && !content_range) content_range = value;
    if (name == "accept-ranges" && !accept_ranges) accept_ranges = value;
  }
  Json fields{
      {"status", status_},
      {"contentLength", nullable(length)},
      {"elapsedMs", elapsed_ms()},
      {"finalProtocol", hop_origin_.scheme},
      {"finalHost", hop_origin_.host.empty() ? Json(nullptr) : Json(hop_origin_.host)},
      {"contentRange",
       content_range && visible_ascii(*content_range) ? nullable(sanitize_range_value(*content_range)) : Json(nullptr)},
      {"acceptRanges",
       accept_ranges && (*accept_ranges == "bytes" || *accept_ranges == "none") ? Json(*accept_ranges) : Json(nullptr)},
      {"networkProxyEnabled", proxy_enabled_},
  };
  body_.expected_bytes = length;
  body_.last_mark = Clock::now();
  bodyless_ = head_only_ || status_ == 204 || status_ == 304;

  std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + reason_phrase(status_) + "\r\n";
  head += cors_header_lines();
  for (const auto& [name, value] : headers_)
    if (is_passed_header(name) && is_header_value(value)) head += name + ": " + value + "\r\n";
  // The serialised URL is ASCII (percent-encoded, hosts in punycode).
  head +=
      std::string(kFinalUrlHeader) + ": " + hop_url_ + "\r\nAccess-Control-Expose-Headers: " + kFinalUrlHeader + "\r\n";
  if (length && status_ != 204) {
    head += "Content-Length: " + std::to_string(*length) + "\r\n";
  } else if (!bodyless_) {
    chunked_ = true;
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += "Connection: close\r\n\r\n";
  head_sent_ = true;
  const bool sent = client_.send_all(head);
  defer_log(status_ < 400 ? "info" : "warn", "forwarder-response", std::move(fields));
  if (!sent) {
    client_failed_ = true;
    return false;
  }
  return true;
}

std::size_t Exchange::read_forwarder_body(const char* data, std::size_t size) {
  last_activity_ = Clock::now();
  if (!head_sent_ && !send_head()) return 0;
  if (bodyless_ || size == 0) return size;
  if (body_.bytes_read == 0) defer_log("info", "forwarder-first-byte", Json{{"elapsedMs", elapsed_ms()}});
  body_.bytes_read += size;
  auto now = Clock::now();
  if (now - body_.last_mark >= kProgressInterval) {
    body_.last_mark = now;
    log("info", "forwarder-progress",
        Json{{"bytesRead", body_.bytes_read},
             {"expectedBytes", nullable(body_.expected_bytes)},
             {"elapsedMs", elapsed_ms()}});
  }
  if (gathered_.capacity() == 0) gathered_.reserve(kGatherLimit + 16 * 1024);
  gathered_.append(data, size);
  if (gathered_.size() >= kGatherLimit && !flush_body()) return 0;
  return size;
}

bool Exchange::flush_body() {
  if (gathered_.empty() || client_failed_) return !client_failed_;
  bool ok = chunked_ ? client_.send_chunk(gathered_.data(), gathered_.size()) : client_.send_all(gathered_);
  gathered_.clear();
  if (!ok) client_failed_ = true;
  return ok;
}

void Exchange::upstream_failed(CURLcode code, const std::string& text, bool redirect, std::optional<long> status) {
  const bool timeout = code == CURLE_OPERATION_TIMEDOUT;
  const bool connect = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                       code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_SSL_CONNECT_ERROR ||
                       code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE;
  Json fields{{"elapsedMs", elapsed_ms()},
              {"timeout", timeout},
              {"connect", connect},
              {"body", code == CURLE_PARTIAL_FILE || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR},
              {"decode", code == CURLE_BAD_CONTENT_ENCODING},
              {"redirect", redirect},
              {"status", status ? Json(*status) : Json(nullptr)}};
  log("error", "forwarder-upstream-failed", std::move(fields));
  send_forwarder_error(client_, 502, "upstream failed: " + text);
}

void Exchange::finish_forwarder_body() {
  const bool truncated = body_.eof && body_.expected_bytes && body_.bytes_read < *body_.expected_bytes;
  log(truncated || body_.read_failed ? "warn" : "info", "forwarder-stream-end",
      Json{{"bytesRead", body_.bytes_read},
           {"expectedBytes", nullable(body_.expected_bytes)},
           {"eof", body_.eof},
           {"readFailed", body_.read_failed},
           {"truncated", truncated},
           {"elapsedMs", elapsed_ms()}});
}

void Exchange::client_disconnected(int err) {
  log("warn", "forwarder-client-disconnected", Json{{"errorKind", error_kind(err)}, {"elapsedMs", elapsed_ms()}});
}

bool Exchange::build_upstream_client(UpstreamClient& client, const std::optional<HttpClientProxy>& proxy,
                                     const std::optional<PinnedAddress>& pin,
                                     const std::vector<std::pair<std::string, std::string>>& caller,
                                     const std::string* incoming_range) {
  if (!client.easy.easy()) return false;
  CURL* h = client.easy.easy();
  http::TransferLimits limits;
  limits.connect = config_.connect_timeout;
  client.easy.configure(hop_url_, proxy, limits);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  client.easy.read_head<&Exchange::header_line>(this);
  client.easy.read_body<&Exchange::read_forwarder_body>(this);
  // The policy judges the address actually connected to, so that neither a
  // second resolution nor a redirect can lead into the local network.
  if (check_sockets_) client.easy.judge_connections();
  if (pin) {
    const std::string entry = pin->host + ":" + std::to_string(pin->port) + ":" + pin->address;
    client.resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    curl_easy_setopt(h, CURLOPT_RESOLVE, client.resolve.get());
  }
  // Credentials meant for the target never follow a redirect to another
  // host (or another scheme or port).
  const bool same_origin = hop_origin_ == original_;
  for (const auto& [name, value] : caller) {
    if (!same_origin && (name == "authorization" || name == "cookie")) continue;
    client.easy.add_header(name, value);
  }
  if (incoming_range) client.easy.add_header("Range: " + *incoming_range);
  client.easy.send_headers();
  return true;
}

CURLcode Exchange::perform(CURL* easy) {
  last_activity_ = Clock::now();
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  bool watch_client = true;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    if (!flush_body()) {
      result = CURLE_WRITE_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    long request_bytes = 0;  // none until the request has gone upstream
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    if (request_bytes > 0) write_deferred_logs();
    curl_waitfd client{client_.fd(), CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi.get(), watch_client ? &client : nullptr, watch_client ? 1 : 0, 100, nullptr);
    if (watch_client && client.revents) {
      if (client_.peer_gone()) {
        client_failed_ = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      watch_client = false;  // the client sent more (a pipelined request), it did not leave
    }
    if (Clock::now() - last_activity_ >= config_.stall_timeout) {
      stalled_ = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

void Exchange::run() {
  const IncomingRequest& request = *job_.request;
  const std::string* incoming_range = request.header("range");
  defer_log("info", "forwarder-request",
            Json{{"protocol", job_.scheme},
                 {"host", job_.host.empty() ? Json(nullptr) : Json(job_.host)},
                 {"range", incoming_range ? nullable(sanitize_range_value(*incoming_range)) : Json(nullptr)},
                 {"publicOnly", job_.public_only}});

  const auto caller = caller_headers(*job_.query);
  // A new client per request: a change of proxy settings applies at once.
  const ProxySettings settings = config_.proxy_settings ? config_.proxy_settings() : ProxySettings{};
  const auto proxy = http_client_proxy(settings);
  proxy_enabled_ = proxy_in_use(settings);

  auto first = resolve_url({}, job_.url);
  if (!first) {
    send_forwarder_error(client_, 400, "target url must use HTTP(S)");
    return;
  }
  original_ = first->origin;
  hop_url_ = first->url;
  hop_origin_ = first->origin;

  for (int redirects = 0;; ++redirects) {
    std::optional<PinnedAddress> pin;
    if (job_.public_only) {
      auto verdict = check_public_target(hop_url_);
      if (std::holds_alternative<TargetRefusal>(verdict)) {
        log("warn", "forwarder-rejected", Json{{"status", 403}, {"stage", "public-address-check"}});
        send_forwarder_error(client_, 403, "target url is not a public HTTP(S) address");
        return;
      }
      // Through a proxy, the proxy resolves the name again and makes the
      // connection: neither a pin nor the connected address (the proxy's)
      // can be held to here, so the name's own resolution is the check.
      if (!proxy) {
        if (auto* p = std::get_if<PinnedAddress>(&verdict)) pin = *p;
        check_sockets_ = true;
      }
    }

    UpstreamClient client;
    if (!build_upstream_client(client, proxy, pin, caller, incoming_range)) {
      log("error", "forwarder-client-failed", Json::object());
      send_forwarder_error(client_, 500, "client build failed: libcurl could not create a handle");
      return;
    }
    CURL* h = client.easy.easy();

    CURLcode result = perform(h);
    const std::string error_text =
        stalled_ ? "no data from upstream for " + std::to_string(config_.stall_timeout.count()) + " ms"
                 : client.easy.error_text(result);

    if (redirect_pending_ && !head_sent_) {
      if (redirects >= config_.max_redirects) {
        upstream_failed(CURLE_TOO_MANY_REDIRECTS, "too many redirects", true, status_);
        return;
      }
      auto next = resolve_url(hop_url_, location_);
      if (!next) {
        upstream_failed(CURLE_UNSUPPORTED_PROTOCOL, "redirect to an unusable location", true, status_);
        return;
      }
      hop_url_ = next->url;
      hop_origin_ = next->origin;
      redirect_pending_ = false;
      continue;
    }

    if (!head_sent_) {
      if (client.easy.target_refused()) {
        log("warn", "forwarder-rejected", Json{{"status", 403}, {"stage", "public-address-check"}});
        send_forwarder_error(client_, 403, "target url is not a public HTTP(S) address");
      } else if (client_failed_) {
        client_disconnected(client_.last_errno());
      } else {
        upstream_failed(result, error_text, false, std::nullopt);
      }
      return;
    }

    if (client_failed_) {
      finish_forwarder_body();
      client_disconnected(client_.last_errno());
      return;
    }
    if (head_only_done_ || result == CURLE_OK) {
      if (result == CURLE_OK) body_.eof = true;
      if (result == CURLE_OK && chunked_ && !client_.send_all("0\r\n\r\n")) {
        finish_forwarder_body();
        client_disconnected(client_.last_errno());
        return;
      }
      finish_forwarder_body();
      return;
    }
    // The body broke off: the web view sees the connection close early.
    body_.read_failed = true;
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    const char* kind = stalled_                             ? "TimedOut"
                       : os_errno                           ? error_kind(static_cast<int>(os_errno))
                       : result == CURLE_PARTIAL_FILE       ? "UnexpectedEof"
                       : result == CURLE_OPERATION_TIMEDOUT ? "TimedOut"
                                                            : "Other";
    log("error", "forwarder-read-error",
        Json{{"bytesRead", body_.bytes_read},
             {"expectedBytes", nullable(body_.expected_bytes)},
             {"elapsedMs", elapsed_ms()},
             {"errorKind", kind}});
    finish_forwarder_body();
    return;
  }
}

}  // namespace

void forward_upstream(ClientConnection& client, const ForwardJob& job, const ForwarderConfig& config) {
  Exchange exchange(client, job, config);
  exchange.run();
  exchange.write_deferred_logs();  // what an exchange that ended quietly held back
}

}  // namespace qirvo::forwarder
