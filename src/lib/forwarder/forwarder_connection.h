#pragma once
// One accepted forwarder connection: reading its request head and writing
// the answer. Owned by the request's thread.
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qirvo::forwarder {

struct IncomingRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // First value of a header, name compared without regard to case.
  const std::string* header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// Reading a request head from bytes as they arrive.
enum class HeadScan { Incomplete, Complete, Bad };
// Complete fills `out` from the head at the start of `buffer`; Bad is a
// malformed or oversized head.
HeadScan scan_request_head(std::string_view buffer, IncomingRequest& out);

class ClientConnection {
 public:
  explicit ClientConnection(int fd) : fd_(fd) {}
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  int fd() const { return fd_; }
  // Writes everything; false on failure, with last_errno() set.
  bool send_all(std::string_view data);
  // One chunk of a chunked body.
  bool send_chunk(const char* data, std::size_t size);
  // True once the peer reset the connection or both directions are shut. A
  // client that only half-closed (shut its sending side after a complete
  // request) still waits for its answer, so that is not "gone".
  bool peer_gone();
  int last_errno() const { return last_errno_; }
  // Answers to a HEAD request carry no body.
  void set_head_only(bool head_only) { head_only_ = head_only; }
  bool head_only() const { return head_only_; }

 private:
  int fd_;
  int last_errno_ = 0;
  bool head_only_ = false;
};

// The answer of an error case: plain UTF-8 text with the CORS header of the
// application's origin. A failure to send it is ignored.
void send_forwarder_error(ClientConnection& client, int status, const std::string& text,
                          const char* extra_header = nullptr);

const char* reason_phrase(long status);

// The CORS header lines of every answer: readable by the application's own
// origin only.
std::string cors_header_lines();

// The I/O error kind of an errno value, as the diagnostics log names it.
const char* error_kind(int err);

}  // namespace qirvo::forwarder
