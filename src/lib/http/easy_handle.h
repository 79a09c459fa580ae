#pragma once
// The libcurl exchange every native HTTP client builds on: one easy handle
// with the set-up they all share (the user's proxy or explicitly none, http
// and https only, no signals, an error buffer, the redirect policy, time-outs
// and size limits), its request headers, the readers of the answer's head and
// body, and the public-target hook. A client adds only what is its own: the
// shape of its request and the reading of its answer.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/proxy_settings.h"

namespace qirvo::http {

// The limits and the redirect policy of one exchange. A zero leaves
// libcurl's default: no limit (for the connect time-out, libcurl's own).
struct TransferLimits {
  // Redirects libcurl follows itself, at most this many; 0: none is
  // followed, a redirect is the answer (or the client follows it hop by hop).
  long follow_redirects = 0;
  // Every hop, redirects included, over https (else http or https).
  bool https_only = false;
  std::chrono::milliseconds total{0};
  std::chrono::milliseconds connect{0};
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time` fails.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // An answer that announces a larger body fails at once (CURLE_FILESIZE_EXCEEDED).
  std::uint64_t max_file_size = 0;
};

// A body kept in memory up to `cap` bytes: a piece beyond it stops the
// transfer (a write error) and sets `over`.
struct CappedBody {
  explicit CappedBody(std::size_t cap = 0) : cap(cap) {}

  std::size_t cap;
  std::string data;
  bool over = false;

  bool append(const char* piece, std::size_t size) {
    if (data.size() + size > cap) {
      over = true;
      return false;
    }
    data.append(piece, size);
    return true;
  }
};

// One line of an answer's head as libcurl hands it over: a status line starts
// each answer (an interim one, then the real one), header lines follow, an
// empty line ends it.
struct HeadLine {
  enum class Kind { Status, Field, End, Other };
  Kind kind = Kind::Other;
  int status = 0;          // Status: the code, 0 when the line has none
  std::string name;        // Field: lower case
  std::string_view value;  // Field: without surrounding white space
};
HeadLine read_head_line(std::string_view line);

bool is_redirect_status(long status);

class EasyHandle {
 public:
  EasyHandle();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  // Null when libcurl could not make a handle; nothing else may be used then.
  CURL* easy() const { return handle_; }

  // The set-up every client shares, for a request of `url`. Through `proxy`
  // exactly, or explicitly none (lib/network/proxy_settings). Every
  // connection's socket is opened close-on-exec (and judged, see
  // restrict_to_public_targets).
  void configure(const std::string& url, const std::optional<HttpClientProxy>& proxy, const TransferLimits& limits);

  // A request header line, sent in the order added ("Name:" with nothing
  // after it removes one libcurl would add). False when out of memory.
  bool add_header(const std::string& line);
  // "name: value", or "name;", which is how libcurl sends an empty value.
  bool add_header(const std::string& name, const std::string& value);
  // Hands the lines added to libcurl.
  void send_headers();

  // The readers of the answer. `Line` is a member of `self` given each head
  // line, `Piece` one given each piece of the body (data, size); either
  // stops the transfer by answering false (or 0 bytes taken).
  template <auto Line, class T>
  void read_head(T* self) {
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, (&EasyHandle::head_line<Line, T>));
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, self);
  }
  template <auto Piece, class T>
  void read_body(T* self) {
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, (&EasyHandle::body_piece<Piece, T>));
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, self);
  }
  void read_body(CappedBody* body);

  // Holds the exchange to the public-target policy (http/public_target.h) on
  // every hop. Without a proxy the address each connection goes to is
  // judged, so that neither a second resolution nor a redirect leads into
  // this computer or the local network. Through a proxy the connection is the
  // proxy's and the proxy resolves the name: the name's own resolution is
  // then the check, for `url` now (false: refused) and for every redirect
  // libcurl is about to follow (redirect_allowed). Call after configure().
  bool restrict_to_public_targets(const std::string& url, const std::optional<HttpClientProxy>& proxy);
  // Judges the address each connection goes to, and nothing else: for a
  // client that judges (and pins) the names itself.
  void judge_connections() { judge_connections_ = true; }
  // At the end of the head of a redirect libcurl is about to follow, with
  // its Location: false (and target_refused()) when the policy refuses the
  // name of the next hop. Always true for an unrestricted exchange.
  bool redirect_allowed(std::string_view location);
  // A connection or a redirect was refused by the policy.
  bool target_refused() const { return refused_; }

  // libcurl's text for a failed transfer: the error buffer's, else the code's.
  std::string error_text(CURLcode code) const;

 private:
  static std::size_t taken(bool keep, std::size_t size) { return keep ? size : 0; }
  static std::size_t taken(std::size_t result, std::size_t size) { return result == 0 ? 0 : size; }

  template <auto Line, class T>
  static std::size_t head_line(char* data, std::size_t size, std::size_t count, void* self) {
    const std::size_t n = size * count;
    return taken((static_cast<T*>(self)->*Line)(std::string_view(data, n)), n);
  }
  template <auto Piece, class T>
  static std::size_t body_piece(char* data, std::size_t size, std::size_t count, void* self) {
    const std::size_t n = size * count;
    return taken((static_cast<T*>(self)->*Piece)(data, n), n);
  }
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);

  CURL* handle_;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  bool judge_connections_ = false;
  bool judge_hop_names_ = false;
  bool refused_ = false;
};

}  // namespace qirvo::http
