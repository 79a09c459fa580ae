// Relay round trip for a 1 KiB answer against libcurl alone, and how long a
// cancel takes to end the request and close its connection.
#include <curl/curl.h>

#include <cstdio>
#include <future>

#include "commands/http_proxy.h"
#include "forwarder_relay_bench_support.h"

namespace {

// libcurl takes a returned count smaller than the one offered as a write error and aborts the
// transfer, so the full size is returned although the bytes are dropped.
size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

struct Call {
  std::future<std::pair<bool, std::string>> answer;
};

// Runs the command's body directly on the calling thread, without the dispatcher, and returns a
// future for its answer. The name must be in the table, because the result of find() is used at
// once.
Call start(const qirvo::CommandTable& table, qirvo::AppHandle& app, const char* name, qirvo::Json args) {
  // Shared with the responder's function, because a deferred answer can arrive after start() has
  // returned and the promise must still exist then.
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  Call call{promise->get_future()};
  qirvo::Responder responder([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  qirvo::CallContext ctx{app, nullptr, "main", qirvo::Args(name, std::move(args)), responder};
  qirvo::Reply reply = table.find(name)->body(ctx);
  // A deferred reply is answered later through the responder. Answering here as well would answer
  // the call twice, and a promise accepts one value only.
  if (!reply.deferred) responder(reply);
  return call;
}

}  // namespace

int main() {
  auto home = bench::private_home();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench::BodyServer server;
  bench::BenchApp app;
  qirvo::CommandTable table;
  qirvo::register_http_proxy_commands(table);
  const std::string url = server.url("/size/1024");

  // libcurl alone: one reused handle, so one kept-alive connection.
  std::vector<double> plain;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty proxy string makes libcurl ignore the proxy variables in the environment, so the
  // baseline connects directly.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  for (int i = 0; i < 1000; ++i) {
    auto t = bench::Clock::now();
    curl_easy_perform(h);
    plain.push_back(bench::ms_since(t));
  }
  curl_easy_cleanup(h);

  // The relay: the whole command, from the call to the serialised answer.
  std::vector<double> relayed;
  for (int i = 0; i < 1000; ++i) {
    auto t = bench::Clock::now();
    auto call = start(table, app, "http_request", qirvo::Json{{"url", url}, {"options", qirvo::Json::object()}});
    // Waits for the answer before the next round starts, so the calls never overlap.
    auto [ok, text] = call.answer.get();
    relayed.push_back(bench::ms_since(t));
    if (!ok) {
      std::fprintf(stderr, "relay failed: %s\n", text.c_str());
      return 1;
    }
  }
  std::printf("round trip, 1 KiB answer (median / p95 of 1000): libcurl %.3f / %.3f ms, relay %.3f / %.3f ms\n",
              bench::median(plain), bench::percentile(plain, 0.95), bench::median(relayed),
              bench::percentile(relayed, 0.95));

  // Cancel latency: from cancel_http_request to the "cancelled" answer, and
  // to the server seeing its connection closed.
  std::vector<double> answered, closed;
  for (int i = 0; i < 50; ++i) {
    const std::string id = "bench_" + std::to_string(i);
    // Zero means that no close has been seen yet. It is reset before the request starts, or the
    // wait below would accept the time left by the previous round.
    server.slow_closed_ns = 0;
    auto call = start(table, app, "http_request",
                      qirvo::Json{{"url", server.url("/slow")}, {"options", qirvo::Json::object()}, {"requestId", id}});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // body under way
    // Taken before the cancel command is called, so both latencies include the time that command
    // itself needs.
    auto t = bench::Clock::now();
    // The returned future is dropped unread. A future made from a promise does not block when
    // destroyed, so this does not wait for the cancel's own answer.
    start(table, app, "cancel_http_request", qirvo::Json{{"requestId", id}});
    auto [ok, text] = call.answer.get();
    answered.push_back(bench::ms_since(t));
    // A success or another error text means the request did not end through the cancel, so its
    // time would be no cancel latency.
    if (ok || text != "cancelled") {
      std::fprintf(stderr, "unexpected answer: %s\n", text.c_str());
      return 1;
    }
    while (server.slow_closed_ns == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // The server's count is read as ticks of the same clock since its epoch. With nanosecond
    // ticks, a close at 5,002,500,000 and a start at 5,000,000,000 give 2.5 ms.
    closed.push_back(std::chrono::duration<double, std::milli>(bench::Clock::duration(server.slow_closed_ns.load()) -
                                                               t.time_since_epoch())
                         .count());
  }
  std::printf("cancel latency (median / max of 50): answer %.3f / %.3f ms, server sees the close %.3f / %.3f ms\n",
              bench::median(answered), *std::max_element(answered.begin(), answered.end()), bench::median(closed),
              *std::max_element(closed.begin(), closed.end()));
  std::filesystem::remove_all(home);
  // _Exit neither flushes stdio buffers nor runs destructors, so the output is flushed and the
  // home folder removed by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}
