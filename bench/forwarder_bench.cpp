// Forwarder throughput for a 200 MB body against fetching it directly with
// libcurl, in paired rounds (direct, then through the forwarder, the order
// alternating; one ratio per pair), from an unpaced loopback upstream and
// from one paced at 10 Gbit/s; and the time to first byte the forwarder adds.
#include <curl/curl.h>

#include <cstdio>

#include "forwarder/forwarder_server.h"
#include "forwarder_relay_bench_support.h"

namespace {

// Fetches from one in-process upstream, straight and by way of the forwarder, and compares the
// times libcurl records for each transfer. main starts the upstream, binds the forwarder and
// serves it on a thread; via() then wraps a target in a forwarder URL, which needs the bound port.
// fetch() uses a new easy handle per call, so no connection is reused between fetches on the
// client side.
struct Fetched {
  double total_ms = 0;
  double first_byte_ms = 0;
  curl_off_t bytes = 0;
  CURLcode code = CURLE_OK;
};

// Returning the full byte count tells libcurl the data was consumed; a smaller number would abort
// the transfer with a write error.
size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

Fetched fetch(const std::string& url) {
  Fetched f;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  f.code = curl_easy_perform(h);
  curl_off_t total = 0, first = 0;
  // These values must be read before the handle is cleaned up. They are in microseconds, so 1250
  // becomes 1.25 ms.
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &first);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &f.bytes);
  f.total_ms = total / 1000.0;
  f.first_byte_ms = first / 1000.0;
  curl_easy_cleanup(h);
  return f;
}

// The target travels as a query value, so characters such as & and ? must be escaped or they would
// split it. libcurl allocates the result, hence curl_free.
std::string encode(const std::string& s) {
  char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
  std::string out(e);
  curl_free(e);
  return out;
}

}  // namespace

int main() {
  auto home = bench::private_home();
  // Done before the upstream and the forwarder start their threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench::BodyServer upstream;
  const std::string token = "0123456789abcdef0123456789abcdef";
  qirvo::forwarder::ForwarderServer forwarder({}, token);
  if (forwarder.bind()) return 1;
  // Stopped and joined before the server goes (however main returns): a
  // serve() still running while the server was destroyed crashed the end of
  // a run now and then.
  struct Serving {
    qirvo::forwarder::ForwarderServer& server;
    std::thread thread;
    ~Serving() {
      // Stopping comes first, since join() waits until serve() has returned.
      server.stop();
      thread.join();
    }
  } serving{forwarder, std::thread([&] { forwarder.serve(); })};
  auto via = [&](const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(forwarder.port()) + "/?url=" + encode(target) +
           "&headers=" + encode(R"({"Referer":"https://music.example/"})") + "&token=" + token;
  };

  const int rounds = std::getenv("QIRVO_BENCH_RUNS") ? std::atoi(std::getenv("QIRVO_BENCH_RUNS")) : 7;
  for (const char* path : {"/size/200000000", "/paced10g/200000000"}) {
    const std::string target = upstream.url(path);
    std::vector<double> ratios, direct_mbs, forwarded_mbs;
    for (int round = 0; round < rounds; ++round) {
      Fetched d, f;
      // Swapping the order keeps either path from gaining whatever advantage going second brings.
      if (round % 2 == 0) {
        d = fetch(target);
        f = fetch(via(target));
      } else {
        f = fetch(via(target));
        d = fetch(target);
      }
      // An HTTP error answer still yields CURLE_OK with these options, so the byte count is what
      // catches it.
      if (d.code || f.code || d.bytes != 200000000 || f.bytes != 200000000) {
        std::fprintf(stderr, "transfer failed: %d %d\n", d.code, f.code);
        return 1;
      }
      // Decimal megabytes: the 10 Gbit/s upstream needs at least 160 ms for the body, which caps
      // this at 200 / 0.16 = 1250 MB/s.
      direct_mbs.push_back(200.0 / (d.total_ms / 1000.0));
      forwarded_mbs.push_back(200.0 / (f.total_ms / 1000.0));
      ratios.push_back(d.total_ms / f.total_ms);
    }
    std::printf(
        "200 MB %s, %d pairs: forwarder/direct throughput ratio min %.3f median %.3f max %.3f "
        "(direct median %.0f MB/s, forwarder median %.0f MB/s)\n",
        path[1] == 'p' ? "from a 10 Gbit/s-paced upstream" : "on unpaced loopback", rounds,
        *std::min_element(ratios.begin(), ratios.end()), bench::median(ratios),
        *std::max_element(ratios.begin(), ratios.end()), bench::median(direct_mbs), bench::median(forwarded_mbs));
  }

  const std::string small = upstream.url("/size/1024");
  std::vector<double> direct_ttfb, forwarded_ttfb;
  for (int i = 0; i < 300; ++i) {
    direct_ttfb.push_back(fetch(small).first_byte_ms);
    forwarded_ttfb.push_back(fetch(via(small)).first_byte_ms);
  }
  // The added time printed is the difference of the two medians, not the median of per-pair
  // differences.
  const double dt = bench::median(direct_ttfb), ft = bench::median(forwarded_ttfb);
  std::printf(
      "time to first byte, 1 KiB, new connections (median of 300): direct %.3f ms, forwarder %.3f ms, added %.3f ms\n",
      dt, ft, ft - dt);
  if (std::getenv("QIRVO_BENCH_KEEP")) std::printf("log in %s\n", home.c_str());
  else std::filesystem::remove_all(home);
  return 0;
}
