#include "music_service/service_request.h"

#include <curl/curl.h>

#include <memory>

#include "http/charset.h"

namespace qirvo::music_service {
namespace {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

using Clock = std::chrono::steady_clock;

bool same_origin(const WebUrl& a, const WebUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

bool safe_cookie_text(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  return true;
}

// One hop's answer as it came.
struct Hop {
  long status = 0;
  std::string body;
  std::optional<std::string> content_type;
  std::optional<std::string> location;
  bool over_cap = false;
  std::size_t cap = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop->body.size() + n > hop->cap) {
    hop->over_cap = true;
    return 0;
  }
  hop->body.append(data, n);
  return n;
}

void append_header(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw ServiceRequestError("cannot build the request");
  static_cast<void>(list.release());
  list.reset(grown);
}

Hop perform_hop(const WebUrl& url, ServiceMethod method, const std::string& origin,
                const std::optional<std::string>& body, const std::string& cookie_header,
                const std::optional<HttpClientProxy>& proxy, const ServiceRequestLimits& limits,
                Clock::time_point deadline) {
  Easy easy(curl_easy_init());
  if (!easy) throw ServiceRequestError("cannot build the HTTP client");
  CURL* e = easy.get();
  Hop hop;
  hop.cap = limits.max_body;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string target = url.href(false);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  apply_http_client_proxy(e, proxy);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) throw ServiceRequestError("request timed out");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kServiceUserAgent);

  List headers;
  append_header(headers, "Referer: " + origin + "/");
  if (!cookie_header.empty()) append_header(headers, "Cookie: " + cookie_header);
  if (method == ServiceMethod::Post) {
    append_header(headers, "Content-Type: application/x-www-form-urlencoded");
    append_header(headers, "Origin: " + origin);
    const std::string& text = body ? *body : std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, text.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);

  const CURLcode rc = curl_easy_perform(e);
  if (hop.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
    throw ServiceRequestError("response larger than " + std::to_string(limits.max_body >> 20) + " MiB");
  if (rc != CURLE_OK) throw ServiceRequestError(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.status);
  char* content_type = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    hop.content_type = content_type;
  curl_header* location = nullptr;
  if (curl_easy_header(e, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location && location->value)
    hop.location = location->value;
  return hop;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<WebUrl> service_url(const std::string& origin, std::string_view path) {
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
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

ServiceResponse send_service_request(const std::string& origin, ServiceMethod method, const WebUrl& url,
                                     const std::optional<std::string>& body, const std::string& cookie_header,
                                     const std::optional<HttpClientProxy>& proxy,
                                     const ServiceRequestLimits& limits) {
  const auto home = parse_web_url(origin);
  if (!home) throw ServiceRequestError("invalid service origin");
  const auto deadline = Clock::now() + limits.total;
  WebUrl current = url;
  std::optional<std::string> current_body = body;
  for (int redirects = 0;; ++redirects) {
    Hop hop = perform_hop(current, method, origin, current_body, cookie_header, proxy, limits, deadline);
    if (is_redirect(hop.status) && hop.location) {
      const auto next = parse_web_url(*hop.location, &current);
      // Off the origin (or off https): the cookies stay here, and the
      // redirect itself is the answer.
      if (next && next->scheme == "https" && same_origin(*next, *home)) {
        if (redirects >= limits.max_redirects) throw ServiceRequestError("too many redirects");
        if (method == ServiceMethod::Post && hop.status != 307 && hop.status != 308) {
          method = ServiceMethod::Get;
          current_body.reset();
        }
        current = *next;
        continue;
      }
    }
    return {static_cast<std::uint16_t>(hop.status), http::decode_response_text(hop.body, hop.content_type)};
  }
}

}  // namespace qirvo::music_service
