/*
 * Splits raw socket bytes into a parsed request head and writes answers back over the same socket.
 * The scan keeps no state: it is run again from the start of a growing buffer until it reports
 * something other than Incomplete, and only then is the head parsed line by line. The connection
 * object owns its descriptor, and its failing calls leave an errno value behind that can be turned
 * into a name for the log. Error answers are assembled from the status phrase and CORS helpers and
 * go out through the same full-write loop.
 */
#include "forwarder/forwarder_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/text_bytes.h"
#include "forwarder/forwarder_server.h"

namespace qirvo::forwarder {
namespace {

// Source headers travel in the query (cookies included), so allow long targets.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// Folds only ASCII A-Z, so the result does not depend on the locale; bytes above 0x7F must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Cuts the head at each LF and consumes it from the front. The first line must be the request
// line, and one malformed line rejects the whole head.
std::optional<IncomingRequest> parse_head(std::string_view head) {
  IncomingRequest req;
  bool first = true;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      auto sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return std::nullopt;
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return std::nullopt;
      req.method = std::string(line.substr(0, sp1));
      // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
      // index 4.
      req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      std::string_view version = line.substr(sp2 + 1);
      // A leading space gives an empty method and two adjacent spaces an empty target; both are
      // refused here.
      if (req.method.empty() || req.target.empty() || version.substr(0, 5) != "HTTP/") return std::nullopt;
      continue;
    }
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    req.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim_ascii_whitespace(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return req;
}

}  // namespace

// The pointer leads into `headers`, so it holds only while that vector is unchanged; nullptr means
// the header is absent.
const std::string* IncomingRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return &v;
  return nullptr;
}

// Exposes duplicates that header() hides by returning the first: admission demands exactly one
// Host.
std::size_t IncomingRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) ++count;
  return count;
}

// Closes the descriptor handed to the constructor, so its giver must not close it too.
ClientConnection::~ClientConnection() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
  }
}

HeadScan scan_request_head(std::string_view buffer, IncomingRequest& out) {
  const auto end = buffer.find("\r\n\r\n");
  // Without this limit a client that never sends the blank line could grow the buffer endlessly.
  if (end == std::string_view::npos) return buffer.size() > kMaxRequestHead ? HeadScan::Bad : HeadScan::Incomplete;
  if (end > kMaxRequestHead) return HeadScan::Bad;
  // Keeps the CRLF of the last line and drops the blank one: "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
  // has its end at 23, so 25 bytes are parsed.
  auto parsed = parse_head(buffer.substr(0, end + 2));
  if (!parsed) return HeadScan::Bad;
  out = std::move(*parsed);
  return HeadScan::Complete;
}

bool ClientConnection::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by default
    // end the process. A short write just goes round the loop again.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_errno_ = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends size line, data and CRLF as one gathered write, without copying the data: 255 bytes go out
// as "ff\r\n" + data + "\r\n", 261 in total. A size of 0 produces "0\r\n\r\n", which ends a
// chunked body, so pass it only for that.
bool ClientConnection::send_chunk(const char* data, std::size_t size) {
  char prefix[24];
  int plen = std::snprintf(prefix, sizeof prefix, "%zx\r\n", size);
  static const char crlf[] = "\r\n";
  iovec parts[3] = {
      {prefix, static_cast<std::size_t>(plen)}, {const_cast<char*>(data), size}, {const_cast<char*>(crlf), 2}};
  std::size_t total = static_cast<std::size_t>(plen) + size + 2;
  std::size_t sent = 0;
  int first = 0;
  while (sent < total) {
    msghdr msg{};
    msg.msg_iov = parts + first;
    msg.msg_iovlen = 3 - first;
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_errno_ = errno;
      return false;
    }
    sent += static_cast<std::size_t>(n);
    // Advance the iovecs past what was written.
    std::size_t advance = static_cast<std::size_t>(n);
    // After 100 of those 261 bytes, the 4-byte prefix is skipped and the data entry moves on by
    // 96, leaving 159.
    while (first < 3 && advance >= parts[first].iov_len) {
      advance -= parts[first].iov_len;
      ++first;
    }
    if (first < 3) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + advance;
      parts[first].iov_len -= advance;
    }
  }
  return true;
}

bool ClientConnection::peer_gone() {
  // No events are requested because poll reports POLLHUP and POLLERR regardless; the zero timeout
  // keeps the check from waiting.
  pollfd p{fd_, 0, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) {
    // No call failed here, so an errno value is supplied for callers that read last_errno().
    last_errno_ = ECONNRESET;
    return true;
  }
  return false;
}

const char* reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Keeps the status line complete for codes not listed.
    default: return "Status";
  }
}

const char* error_kind(int err) {
  switch (err) {
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case EPIPE: return "BrokenPipe";
    case ETIMEDOUT:
    // A blocking socket with a send timeout reports its expiry as EAGAIN.
    case EAGAIN: return "TimedOut";
    default: return "Other";
  }
}

// Each line ends in CRLF, so the text can be placed straight between other header lines.
std::string cors_header_lines() {
  return std::string("Access-Control-Allow-Origin: ") + kApplicationOrigin + "\r\nVary: Origin\r\n";
}

void send_forwarder_error(ClientConnection& client, int status, const std::string& text, const char* extra_header) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  head += "Content-Type: text/plain; charset=UTF-8\r\n";
  head += cors_header_lines();
  if (extra_header) head += std::string(extra_header) + "\r\n";
  // The length counts the text's bytes even for HEAD, where the text itself is not sent: "bad
  // request" gives 11.
  head += "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
  (void)client.send_all(client.head_only() ? head : head + text);
}

}  // namespace qirvo::forwarder
