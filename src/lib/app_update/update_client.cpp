/*
 * Runs HTTPS transfers through libcurl into memory, either several at once on a multi handle or
 * one with progress reports. Both ways share the same path: configure sets up an exchange, its
 * take method collects the pieces, and failure turns the end state into an error text or none. The
 * concurrent form stores errors per URL, while the single download throws TransferError. An
 * exchange must stay at its address during the transfer, because the write callback holds a
 * pointer to it.
 */
#include "app_update/update_client.h"

#include <curl/curl.h>

#include <memory>

#include "http/easy_handle.h"
#include "network/proxy_settings.h"

namespace qirvo::app_update {
namespace {

// One exchange: its handle, buffer and what its writes saw.
struct Exchange {
  http::EasyHandle easy;
  std::string body;
  std::uint64_t cap = 0;
  // Tells a stop at the cap apart from other write errors, since libcurl sees both as a refused
  // write.
  bool over_cap = false;
  bool sized = false;    // the status and total were looked at (first piece)
  bool refused = false;  // a status other than success
  std::optional<std::uint64_t> total;
  // Borrowed from the caller of download and null for manifest fetches, so the sink must outlive
  // the transfer.
  const ChunkSink* on_chunk = nullptr;

  // A piece of the answer; false stops the transfer.
  bool take(const char* data, std::size_t n) {
    if (!sized) {
      sized = true;
      // The body of a refusal is not the package: it is neither kept nor counted.
      long status = 0;
      // The headers are complete when the first piece of the body arrives, so status and length
      // can be read here.
      curl_easy_getinfo(easy.easy(), CURLINFO_RESPONSE_CODE, &status);
      refused = status < 200 || status > 299;
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy.easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        total = static_cast<std::uint64_t>(length);
        // One buffer for the whole answer, sized once.
        if (*total <= cap) body.reserve(*total);
      }
    }
    // The transfer goes on, so that failure reports the status instead of a write error.
    if (refused) return true;
    // Checked before appending, so the buffer never grows past the cap: with a cap of 1000 and 900
    // bytes held, a piece of 200 ends the transfer.
    if (body.size() + n > cap) {
      over_cap = true;
      return false;
    }
    body.append(data, n);
    if (on_chunk && *on_chunk) (*on_chunk)(body.size(), total);
    return true;
  }
};

void configure(Exchange& x, const std::string& url, const std::optional<std::string>& proxy, const ClientLimits& limits,
               const char* accept) {
  x.cap = limits.max_bytes;
  std::optional<HttpClientProxy> client_proxy;
  if (proxy) client_proxy = HttpClientProxy{*proxy, std::nullopt, "", ""};
  http::TransferLimits transfer;
  transfer.follow_redirects = 10;
  // Every hop, redirects included, is https.
  transfer.https_only = true;
  transfer.total = limits.total;
  transfer.connect = limits.connect;
  transfer.low_speed_bytes = 1;
  // Whole seconds, rounded down but at least 1: 30000 ms gives 30 and 500 ms gives 1.
  transfer.low_speed_time = std::chrono::seconds(std::max<long long>(1, limits.read.count() / 1000));
  transfer.max_file_size = limits.max_bytes;
  x.easy.configure(url, client_proxy, transfer);
  curl_easy_setopt(x.easy.easy(), CURLOPT_USERAGENT, "QirvoPlayer-updater/" QIRVO_VERSION);
  x.easy.add_header("Cache-Control: no-cache");
  x.easy.add_header(accept);
  x.easy.send_headers();
  x.easy.read_body<&Exchange::take>(&x);
}

// The outcome of a finished exchange: empty when it succeeded.
std::optional<std::string> failure(Exchange& x, CURLcode code) {
  // The cap is tested first, because stopping in take also leaves a curl error code whose text
  // would hide the reason.
  if (x.over_cap || code == CURLE_FILESIZE_EXCEEDED)
    return "the answer is larger than the limit of " + std::to_string(x.cap) + " bytes";
  if (code != CURLE_OK) return x.easy.error_text(code);
  long status = 0;
  curl_easy_getinfo(x.easy.easy(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return "Download request failed with status: " + std::to_string(status);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> url_parse_error(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return std::string("out of memory");
  // Without flags no scheme is guessed, so an address lacking one is an error.
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  return std::nullopt;
}

std::vector<FetchResult> fetch_all(const std::vector<std::string>& urls, const std::optional<std::string>& proxy,
                                   const ClientLimits& limits) {
  // Held by pointer so that growing the vector does not move an exchange the callback points to.
  std::vector<std::unique_ptr<Exchange>> exchanges;
  std::vector<FetchResult> results(urls.size());
  CURLM* multi = curl_multi_init();
  if (!multi) {
    for (auto& r : results) r.error = "the HTTP client could not be made";
    return results;
  }
  for (const auto& url : urls) {
    auto x = std::make_unique<Exchange>();
    if (x->easy.easy()) {
      configure(*x, url, proxy, limits, "Accept: application/json");
      curl_multi_add_handle(multi, x->easy.easy());
    }
    // Added even without a handle, so that index i means the same URL in exchanges and results.
    exchanges.push_back(std::move(x));
  }
  int running = 0;
  do {
    // An error here ends the loop early; transfers still open get the "did not complete" text
    // below.
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running);
  int left = 0;
  // Messages are read before the handles are removed, because removal invalidates them.
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    for (size_t i = 0; i < exchanges.size(); ++i) {
      if (exchanges[i]->easy.easy() != msg->easy_handle) continue;
      if (auto failed = failure(*exchanges[i], msg->data.result)) {
        results[i].error = *failed;
      } else {
        results[i].ok = true;
        results[i].body = std::move(exchanges[i]->body);
      }
    }
  }
  for (size_t i = 0; i < exchanges.size(); ++i) {
    if (exchanges[i]->easy.easy()) curl_multi_remove_handle(multi, exchanges[i]->easy.easy());
    if (!results[i].ok && results[i].error.empty()) results[i].error = "the request did not complete";
  }
  curl_multi_cleanup(multi);
  return results;
}

std::string download(const std::string& url, const std::optional<std::string>& proxy, const ClientLimits& limits,
                     const ChunkSink& on_chunk) {
  Exchange x;
  if (!x.easy.easy()) throw TransferError("the HTTP client could not be made");
  configure(x, url, proxy, limits, "Accept: application/octet-stream");
  // The sink must be set before the transfer starts, as take reads it for each kept piece.
  x.on_chunk = &on_chunk;
  CURLcode code = curl_easy_perform(x.easy.easy());
  if (auto failed = failure(x, code)) throw TransferError(*failed);
  // A member is not moved implicitly on return; without the move the whole package would be
  // copied.
  return std::move(x.body);
}

bool ProgressThrottle::due(Clock::time_point now, std::uint64_t received, std::optional<std::uint64_t> total) {
  // With 100 ms and the last event at 0, a piece at 40 is not due, one at 120 is, and the next
  // wait counts from 120.
  if (now - last_ >= interval_ || (total && received == *total)) {
    last_ = now;
    return true;
  }
  return false;
}

}  // namespace qirvo::app_update
