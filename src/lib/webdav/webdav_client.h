#pragma once
// A WebDAV client for the one document the backup keeps on the user's server:
// a connection test, a folder-then-document upload, a download and a HEAD.
//
// Every call builds its own libcurl handle with the proxy it is given (or
// explicitly none), speaks only http and https, and sends the account as
// Basic authentication, and only to the origin of the configured URL. Redirects
// are followed by hand, at most `Limits::max_redirects`: never from https to
// http, and a PUT only on 307 and 308 (any other redirect of a PUT is its
// answer). A connection slower than `Limits::low_speed_bytes` per second for
// `Limits::low_speed_time` fails, and so does a call that lasts longer than
// `Limits::total`. The password goes only into libcurl's authentication; an
// error text names the kind of failure and at most the server's host, in
// Chinese, except the HTTP status failures below, whose texts callers match.
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "network/proxy_settings.h"

namespace qirvo::webdav {

struct Account {
  std::string url;  // the server or collection URL the user entered
  std::string username;
  std::string password;
};

struct Limits {
  std::chrono::milliseconds connect_timeout{15000};
  std::size_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  std::chrono::milliseconds total{30 * 60 * 1000};
  int max_redirects = 10;
  // A document larger than this is refused while it arrives.
  std::size_t max_body = std::size_t{256} << 20;
};

// A failure with the text the command rejects with.
struct WebDavError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kClientBuildFailed = "构建直连 HTTP 客户端失败";

// The base without its trailing "/" characters, one "/", the path without its
// leading ones.
std::string join_webdav_url(const std::string& base, const std::string& path);

// PROPFIND with Depth 0 on the URL itself: true for 200, 204 and 207.
bool test_account(const Account& account, const std::optional<HttpClientProxy>& proxy, const Limits& limits = {});

struct PutPrecondition {
  std::optional<std::string> if_match;  // sent as If-Match
  bool if_none_match_any = false;       // sent as If-None-Match: *
};

// MKCOL of the path's parent folder (its answer ignored), then PUT of the
// content. Throws "WebDAV PUT failed: HTTP {code}" for any status outside 2xx.
void put_document(const Account& account, const std::optional<HttpClientProxy>& proxy, const std::string& path,
                  const std::string& content, const PutPrecondition& precondition = {}, const Limits& limits = {});

struct Document {
  std::string content;              // decoded to UTF-8
  std::optional<std::string> etag;  // as the server sent it
};

// GET: nullopt for 404; throws "WebDAV GET failed: HTTP {code}" for any other
// status outside 2xx.
std::optional<Document> get_document(const Account& account, const std::optional<HttpClientProxy>& proxy,
                                     const std::string& path, const Limits& limits = {});

struct Stat {
  bool exists = false;
  std::optional<std::string> etag;
};

// HEAD: not existing for 404; throws "WebDAV HEAD failed: HTTP {code}" for
// any other status outside 2xx.
Stat stat_document(const Account& account, const std::optional<HttpClientProxy>& proxy, const std::string& path,
                   const Limits& limits = {});

}  // namespace qirvo::webdav
