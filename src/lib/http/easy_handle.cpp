/*
 * Prepares one libcurl easy handle for a transfer and reads the head lines it delivers.
 * Configuration comes first, then the request headers, which reach libcurl only through
 * send_headers. The public-target policy works at two points that share refused_: open_socket
 * judges addresses on direct connections, and redirect_allowed judges names when a proxy makes the
 * connections. Once set, refused_ stays set, so a client can tell a policy refusal from an
 * ordinary network failure after the transfer ends.
 */
#include "http/easy_handle.h"

#include <sys/socket.h>

#include <variant>

#include "core/text_bytes.h"
#include "http/public_target.h"
#include "http/status_line.h"
#include "http/web_url.h"

namespace qirvo::http {

// The status test comes before the search for a colon, since a reason phrase may contain one. A
// line that is neither status, blank nor has a colon keeps the kind Other.
HeadLine read_head_line(std::string_view line) {
  HeadLine head;
  if (auto code = status_line_code(line)) {
    head.kind = HeadLine::Kind::Status;
    head.status = *code;
    return head;
  }
  if (trim_ascii_whitespace(line).empty()) {
    head.kind = HeadLine::Kind::End;
    return head;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return head;
  head.kind = HeadLine::Kind::Field;
  head.name = ascii_lower(trim_ascii_whitespace(line.substr(0, colon)));
  head.value = trim_ascii_whitespace(line.substr(colon + 1));
  return head;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

EasyHandle::EasyHandle() : handle_(curl_easy_init()) {}

EasyHandle::~EasyHandle() {
  // The handle goes before the list because libcurl holds a pointer to the list, not a copy.
  if (handle_) curl_easy_cleanup(handle_);
  if (headers_) curl_slist_free_all(headers_);
}

void EasyHandle::configure(const std::string& url, const std::optional<HttpClientProxy>& proxy,
                           const TransferLimits& limits) {
  CURL* h = handle_;
  apply_http_client_proxy(h, proxy);
  if (limits.https_only) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, limits.follow_redirects > 0 ? 1L : 0L);
  if (limits.follow_redirects > 0) curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.follow_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_file_size));
  // A proxy's answer to CONNECT is not the server's head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &EasyHandle::open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
}

bool EasyHandle::add_header(const std::string& line) {
  curl_slist* grown = curl_slist_append(headers_, line.c_str());
  // On failure curl_slist_append leaves the old list as it was, so headers_ still owns the lines
  // added earlier.
  if (!grown) return false;
  headers_ = grown;
  return true;
}

bool EasyHandle::add_header(const std::string& name, const std::string& value) {
  return add_header(value.empty() ? name + ";" : name + ": " + value);
}

void EasyHandle::send_headers() { curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_); }

void EasyHandle::read_body(CappedBody* body) { read_body<&CappedBody::append>(body); }

bool EasyHandle::restrict_to_public_targets(const std::string& url, const std::optional<HttpClientProxy>& proxy) {
  // With a proxy, open_socket would see only the proxy's address, so names are judged instead.
  if (proxy && !proxy->url.empty()) {
    judge_hop_names_ = true;
    if (std::holds_alternative<forwarder::TargetRefusal>(forwarder::check_public_target(url))) refused_ = true;
    return !refused_;
  }
  judge_connections_ = true;
  return true;
}

bool EasyHandle::redirect_allowed(std::string_view location) {
  if (!judge_hop_names_) return true;
  // The redirect's target, read against the address just fetched.
  char* current = nullptr;
  // The string belongs to the handle and must not be freed here.
  curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &current);
  auto base = parse_web_url(current ? current : "");
  auto next = base ? parse_web_url(location, &*base) : std::nullopt;
  // A Location that cannot be parsed counts as refused too.
  if (!next || std::holds_alternative<forwarder::TargetRefusal>(forwarder::check_public_target(next->href(false))))
    refused_ = true;
  return !refused_;
}

std::string EasyHandle::error_text(CURLcode code) const {
  return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
}

curl_socket_t EasyHandle::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* easy = static_cast<EasyHandle*>(self);
  if (easy->judge_connections_ && !forwarder::connection_allowed(&address->addr)) {
    // libcurl reports a bad socket as a plain connection failure; the flag keeps the real reason.
    easy->refused_ = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace qirvo::http
