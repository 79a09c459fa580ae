/*
 * Reads, writes and probes documents on a WebDAV server through libcurl. Each network call opens
 * its own Session, which fixes one deadline and the account's origin, and hands its requests to
 * run(). run() calls perform() once per hop, with a fresh curl handle and a fresh Exchange for the
 * callbacks to fill, and decides itself which redirects to follow. Transfers without an answer,
 * refused redirects and oversized bodies become WebDavError, while HTTP statuses go back to the
 * caller to judge.
 */
#include "webdav/webdav_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/text_bytes.h"
#include "http/charset.h"
#include "http/easy_handle.h"

namespace qirvo::webdav {
namespace {

using Clock = std::chrono::steady_clock;

struct UrlDeleter {
  // unique_ptr skips this for null, so a failed curl_url() simply leaves an empty Url, which the
  // users test for.
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

constexpr const char* kUnsupportedRedirect = "WebDAV 服务器跳转到了不支持的地址";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The account is sent only where all three parts match.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  Url parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || !text) return {};
    std::string out(text);
    // libcurl allocated the text, so it must be given back through curl_free() once copied.
    curl_free(text);
    return out;
  };
  return Origin{lower(part(CURLUPART_SCHEME, 0)), lower(part(CURLUPART_HOST, 0)),
                part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The text of a request that got no answer, built from libcurl's code and
// the request's host alone: neither libcurl's own message (which may quote
// the URL it was given) nor anything else of the account reaches it.
std::string transport_failure(CURLcode code, const std::string& url) {
  const auto origin = origin_of(url);
  const std::string host = origin && !origin->host.empty() ? origin->host : "";
  const std::string server = host.empty() ? "WebDAV 服务器" : "WebDAV 服务器 " + host;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "WebDAV 地址无效，请填写以 http:// 或 https:// 开头的完整地址";
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到 " + server + "，请检查地址和网络";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: return "无法通过代理连接 " + server + "，请检查网络设置中的代理";
    case CURLE_COULDNT_CONNECT: return "无法连接 " + server + "：连接被拒绝或无法到达，请检查地址、端口和网络";
    case CURLE_OPERATION_TIMEDOUT: return "连接 " + server + " 超时，请检查网络后重试";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return server + " 的安全连接（TLS）失败：证书不受信任或与地址不符";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "与 " + server + " 的连接中断，请稍后重试";
    // A code without a text of its own shows its number, so that a user's report still tells which
    // failure it was.
    default: return "与 " + server + " 通信失败（错误 " + std::to_string(static_cast<int>(code)) + "），请稍后重试";
  }
}

// The URL without user information: the account travels only as the
// authentication below, never in the URL or in an error text.
std::string without_user_info(const std::string& url) {
  Url parsed(curl_url());
  // An address that cannot be parsed is returned unchanged.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return url;
  std::string out(text);
  curl_free(text);
  return out;
}

// perform() reads body without a null test for PUT, so a PUT must set it. The string is not copied
// and has to live until run() returns, redirects included.
struct Request {
  const char* method;  // "PROPFIND", "MKCOL", "PUT", "GET", "HEAD"
  std::string url;
  std::vector<std::string> headers;
  const std::string* body = nullptr;  // sent as the upload body when set
};

// An empty etag or content_type means the final answer had no such header.
struct Response {
  long status = 0;
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> content_type;
};

// State of one hop. libcurl's callbacks hold its address, so it must outlive the transfer. As each
// hop starts a new one, upload_at is 0 again and a redirected PUT sends its body from the first
// byte.
struct Exchange {
  Response response;
  std::optional<std::string> location;
  http::CappedBody body;  // past its cap the transfer ends with a write error
  const std::string* upload = nullptr;
  std::size_t upload_at = 0;

  bool head_line(std::string_view text) {
    const http::HeadLine line = http::read_head_line(text);
    if (line.kind == http::HeadLine::Kind::Status) {
      // A new answer (after a 100): forget the last one's fields.
      response.etag.reset();
      response.content_type.reset();
      location.reset();
    } else if (line.kind == http::HeadLine::Kind::Field) {
      // When a field is repeated within one answer, the last value wins.
      if (line.name == "etag") response.etag = std::string(line.value);
      else if (line.name == "content-type") response.content_type = std::string(line.value);
      else if (line.name == "location") location = std::string(line.value);
    }
    return true;
  }
};

// Copies the next piece of the body. With a 65536-byte buffer, a body of 100000 bytes goes out as
// 65536 and then 34464; a further call gives 0, which libcurl takes as the end.
size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string& body = *exchange->upload;
  const size_t n = std::min(size * count, body.size() - exchange->upload_at);
  std::memcpy(buffer, body.data() + exchange->upload_at, n);
  exchange->upload_at += n;
  return n;
}

// Keeps references to the account, proxy and limits, so these must outlive it. The deadline runs
// from construction and covers all its requests together: time spent on an MKCOL or a redirect is
// no longer there for the PUT.
class Session {
 public:
  Session(const Account& account, const std::optional<HttpClientProxy>& proxy, const Limits& limits)
      : account_(account), proxy_(proxy), limits_(limits), deadline_(Clock::now() + limits.total) {
    base_ = without_user_info(account.url);
    // Stays the configured origin for the whole session; redirects do not change it.
    origin_ = origin_of(base_);
  }

  const std::string& base() const { return base_; }

  // One request with its redirects followed as the header of this file says.
  Response run(Request request) {
    // With max_redirects at 3, hops 0, 1 and 2 may lead on and a redirect answered at hop 3
    // throws, so at most four requests are sent.
    for (int hop = 0;; ++hop) {
      Exchange exchange;
      exchange.body.cap = limits_.max_body;
      perform(request, exchange);
      const long status = exchange.response.status;
      const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      // A redirect status without a Location has nowhere to go and is returned as the answer.
      if (!redirect || !exchange.location) return std::move(exchange.response);
      // Any other redirect of a PUT would turn it into a GET or lose its
      // body: the redirect is its answer.
      if (std::strcmp(request.method, "PUT") == 0 && status != 307 && status != 308)
        return std::move(exchange.response);
      if (hop >= limits_.max_redirects)
        throw WebDavError("WebDAV 服务器的跳转超过 " + std::to_string(limits_.max_redirects) + " 次，已停止");
      std::string next = resolve(request.url, *exchange.location);
      // Compared with the current hop, not with the configured address: going from http to https
      // is allowed, but a later step back to http is refused.
      auto from = origin_of(request.url);
      auto to = origin_of(next);
      if (!to || (to->scheme != "http" && to->scheme != "https")) throw WebDavError(kUnsupportedRedirect);
      if (from && from->scheme == "https" && to->scheme == "http")
        throw WebDavError("WebDAV 服务器要求从 https 跳转到不加密的 http，已拒绝");
      // Only the address changes. Method, headers and body stay, so a PROPFIND is still a PROPFIND
      // after a 302 and a PUT keeps its If-Match after a 307.
      request.url = std::move(next);
    }
  }

 private:
  static std::string resolve(const std::string& from, const std::string& location) {
    Url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
      throw WebDavError(kUnsupportedRedirect);
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
      throw WebDavError(kUnsupportedRedirect);
    std::string out(text);
    curl_free(text);
    // A Location may carry user information of its own, which is removed here as well.
    return without_user_info(out);
  }

  void perform(const Request& request, Exchange& exchange) {
    http::EasyHandle easy;
    if (!easy.easy()) throw WebDavError(kClientBuildFailed);
    CURL* e = easy.easy();
    http::TransferLimits transfer;
    transfer.connect = limits_.connect_timeout;
    transfer.low_speed_bytes = static_cast<long>(limits_.low_speed_bytes);
    transfer.low_speed_time = limits_.low_speed_time;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    // Once the deadline has passed, left is zero or negative. libcurl takes a timeout of 0 as no
    // limit, so 1 ms is used and the request soon times out.
    transfer.total = std::max(left, std::chrono::milliseconds(1));
    easy.configure(request.url, proxy_, transfer);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // HTTP/1.1: one request per handle gains nothing from HTTP/2, and over
    // HTTP/2 a server that refuses an upload early may reset the stream
    // before its answer arrives (rclone does), leaving no status at all.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The account goes only to the configured origin; a redirect elsewhere
    // is followed without it.
    if (origin_ && origin_of(request.url) == origin_) {
      // With Basic as the only allowed scheme, libcurl sends the account with the first request
      // instead of waiting for a 401.
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(e, CURLOPT_USERNAME, account_.username.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, account_.password.c_str());
    }
    for (const auto& h : request.headers)
      if (!easy.add_header(h)) throw WebDavError(kClientBuildFailed);
    easy.send_headers();
    const std::string_view method = request.method;
    if (method == "HEAD") {
      // Tells libcurl to expect no body. Changing only the method word to HEAD would leave it
      // waiting for the bytes that Content-Length announces.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
      exchange.upload = request.body;
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_upload);
      curl_easy_setopt(e, CURLOPT_READDATA, &exchange);
      // With the size known in advance, the upload carries a Content-Length instead of being sent
      // in chunks.
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (method != "GET") {
      // Replaces only the method word; the answer is still read as for a GET, so PROPFIND and
      // MKCOL bodies arrive normally.
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method);
    }
    easy.read_body(&exchange.body);
    easy.read_head<&Exchange::head_line>(&exchange);

    const CURLcode rc = curl_easy_perform(e);
    exchange.response.body = std::move(exchange.body.data);
    // Tested before rc, since passing the cap also ends the transfer with a write error, whose
    // general text would hide the reason. The limit is rounded up to whole MB: 10 MB shows as 10,
    // one byte more as 11.
    if (exchange.body.over)
      throw WebDavError("远程备份超过 " + std::to_string((limits_.max_body + (1u << 20) - 1) >> 20) +
                        " MB，已停止下载");
    if (rc != CURLE_OK) throw WebDavError(transport_failure(rc, request.url));
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  }

  const Account& account_;
  const std::optional<HttpClientProxy>& proxy_;
  const Limits& limits_;
  Clock::time_point deadline_;
  std::string base_;
  std::optional<Origin> origin_;
};

// A redirect that run() returned unfollowed, such as a 302 to a PUT, does not count as success and
// so ends as an error.
bool success(long status) { return status >= 200 && status <= 299; }

std::string failed(const char* method, long status) {
  return std::string("WebDAV ") + method + " failed: HTTP " + std::to_string(status);
}

}  // namespace

std::string join_webdav_url(const std::string& base, const std::string& path) {
  std::string_view b = base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  std::string_view p = path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(b) + "/" + std::string(p);
}

// Depth 0 asks about the base address alone, without listing its contents. A refused login (401)
// answers false, while a server that cannot be reached throws.
bool test_account(const Account& account, const std::optional<HttpClientProxy>& proxy, const Limits& limits) {
  Session session(account, proxy, limits);
  const Response r = session.run({"PROPFIND", session.base(), {"Depth: 0"}});
  return r.status == 200 || r.status == 204 || r.status == 207;
}

void put_document(const Account& account, const std::optional<HttpClientProxy>& proxy, const std::string& path,
                  const std::string& content, const PutPrecondition& precondition, const Limits& limits) {
  Session session(account, proxy, limits);
  std::string_view relative = path;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  // Takes everything before the last slash: "x/y/a.json" asks for the folder "x/y", and "a.json"
  // asks for none. MKCOL makes one level only, so "x" must exist already. Its status is ignored,
  // because a folder that already exists is answered with an error too.
  if (auto slash = relative.rfind('/'); slash != std::string_view::npos && slash > 0) {
    try {
      session.run({"MKCOL", join_webdav_url(session.base(), std::string(relative.substr(0, slash))), {}});
    } catch (const WebDavError&) {
      // The folder may exist or be refused for reasons the PUT tells better.
    }
  }
  // No "Expect: 100-continue": servers that never answer it would hold every
  // upload for libcurl's wait.
  std::vector<std::string> headers = {"Content-Type: application/json; charset=utf-8", "Expect:"};
  // If-Match lets the PUT through only while the remote copy still has this ETag, and
  // If-None-Match with a star only while there is no copy. Otherwise the server answers 412, which
  // is thrown below as a failed PUT.
  if (precondition.if_match) headers.push_back("If-Match: " + *precondition.if_match);
  if (precondition.if_none_match_any) headers.push_back("If-None-Match: *");
  const Response r = session.run({"PUT", join_webdav_url(session.base(), path), std::move(headers), &content});
  if (!success(r.status)) throw WebDavError(failed("PUT", r.status));
}

std::optional<Document> get_document(const Account& account, const std::optional<HttpClientProxy>& proxy,
                                     const std::string& path, const Limits& limits) {
  Session session(account, proxy, limits);
  Response r = session.run({"GET", join_webdav_url(session.base(), path), {}});
  // A missing document is a normal result here; other statuses outside 200 to 299 throw, so a
  // caller does not mistake a server error for an absent backup.
  if (r.status == 404) return std::nullopt;
  if (!success(r.status)) throw WebDavError(failed("GET", r.status));
  return Document{http::decode_response_text(r.body, r.content_type), std::move(r.etag)};
}

Stat stat_document(const Account& account, const std::optional<HttpClientProxy>& proxy, const std::string& path,
                   const Limits& limits) {
  Session session(account, proxy, limits);
  Response r = session.run({"HEAD", join_webdav_url(session.base(), path), {}});
  if (r.status == 404) return {};
  if (!success(r.status)) throw WebDavError(failed("HEAD", r.status));
  // The document exists, yet the ETag can be empty when the server sends none.
  return Stat{true, std::move(r.etag)};
}

}  // namespace qirvo::webdav
