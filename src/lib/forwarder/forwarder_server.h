#pragma once
// The media forwarder: a small HTTP/1.1 server on 127.0.0.1 at a port the
// system chooses, one thread per request, that fetches a target URL with the
// caller's headers and streams the answer back to the web view's audio
// element (which cannot send such headers itself).
//
// Request URL (built by the page-side URL builder):
//   http://127.0.0.1:<port>/?url=<target>[&headers=<json>][&publicOnly=1]
//       [&diagnosticId=<id>]&token=<token>
// with every value application/x-www-form-urlencoded. A local song is asked
// for with `file=<absolute path>` in place of `url` and answered from the
// file itself, with byte ranges (local_file.h). `token` is the per-launch
// value of ForwarderPortState (command `forwarder_get_token`); the key order
// does not matter. The server answers only GET and HEAD whose Host header is
// exactly "127.0.0.1:<port>", and sends CORS headers for the application's
// origin only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "network/proxy_settings.h"

namespace qirvo {

namespace forwarder {

// The application's own origin: the only one whose pages may read answers.
inline constexpr const char* kApplicationOrigin = "qirvo://localhost";
// The answer's header naming the URL the body came from after every redirect,
// so that a page can read relative addresses inside it (playlist entries)
// against the right place.
inline constexpr const char* kFinalUrlHeader = "X-Final-Url";

struct ForwarderConfig {
  std::chrono::milliseconds connect_timeout{15000};
  // An upstream that sends nothing for this long (waiting for the head or
  // between body reads) fails the request.
  std::chrono::milliseconds stall_timeout{30000};
  // How long a connection may take, from its accept, to send its whole
  // request head.
  std::chrono::milliseconds request_head_timeout{5000};
  // Requests served at once; more are answered 503 at once. Only a request
  // whose head passed the Host and token checks takes a slot.
  std::size_t max_in_flight = 128;
  // Connections still sending their head; beyond this the oldest is closed,
  // so idle connections held open cannot keep real requests out.
  std::size_t max_pending_heads = 64;
  int max_redirects = 10;
  // The user's proxy at the moment a request starts (the start-up hands in a
  // reader of the settings); none given: every request goes direct.
  std::function<ProxySettings()> proxy_settings;
};

class ForwarderServer {
 public:
  ForwarderServer(ForwarderConfig config, std::string token);
  ~ForwarderServer();
  ForwarderServer(const ForwarderServer&) = delete;
  ForwarderServer& operator=(const ForwarderServer&) = delete;

  // Binds 127.0.0.1:0. Returns the failure text, nullopt on success.
  std::optional<std::string> bind();
  std::uint16_t port() const;
  // Accepts and reads request heads on the calling thread until stop() or a
  // lasting accept failure; each admitted request gets a thread of its own.
  // Returns once every request thread has been joined.
  void serve();
  // Makes serve() return (from any thread, also before bind()): the listener
  // and the sockets of running requests are shut down, so those requests end
  // at once.
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
};

}  // namespace forwarder

struct ForwarderPortState;

// The server thread's body: binds `server` (made with the state's token),
// puts the port in `state` and hands it to `announce`, then serves until
// stop() or a lasting accept failure. A bind failure goes to the developer
// channel only; the port then stays 0.
void run_forwarder_server(forwarder::ForwarderServer& server, ForwarderPortState& state,
                          const std::function<void(std::uint16_t)>& announce);

}  // namespace qirvo
