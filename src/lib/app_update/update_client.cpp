#include "app_update/update_client.h"

#include <curl/curl.h>

#include <memory>

#include "network/proxy_settings.h"

namespace qirvo::app_update {
namespace {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// One exchange: its handle, headers, buffer and what its writes saw.
struct Exchange {
  Easy easy{curl_easy_init()};
  List headers;
  std::string body;
  std::uint64_t cap = 0;
  bool over_cap = false;
  bool sized = false;    // the status and total were looked at (first piece)
  bool refused = false;  // a status other than success
  std::optional<std::uint64_t> total;
  const ChunkSink* on_chunk = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!x->sized) {
    x->sized = true;
    // The body of a refusal is not the package: it is neither kept nor counted.
    long status = 0;
    curl_easy_getinfo(x->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    x->refused = status < 200 || status > 299;
    curl_off_t length = -1;
    if (curl_easy_getinfo(x->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      x->total = static_cast<std::uint64_t>(length);
      // One buffer for the whole answer, sized once.
      if (*x->total <= x->cap) x->body.reserve(*x->total);
    }
  }
  if (x->refused) return n;
  if (x->body.size() + n > x->cap) {
    x->over_cap = true;
    return 0;
  }
  x->body.append(data, n);
  if (x->on_chunk && *x->on_chunk) (*x->on_chunk)(x->body.size(), x->total);
  return n;
}

void configure(Exchange& x, const std::string& url, const std::optional<std::string>& proxy, const ClientLimits& limits,
               const char* accept) {
  CURL* e = x.easy.get();
  x.cap = limits.max_bytes;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  std::optional<HttpClientProxy> client_proxy;
  if (proxy) client_proxy = HttpClientProxy{*proxy, std::nullopt, "", ""};
  apply_http_client_proxy(e, client_proxy);
  // Narrower than the shared set-up: every hop, redirects included, is https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, limits.read.count() / 1000)));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(e, CURLOPT_USERAGENT, "QirvoPlayer-updater/" QIRVO_VERSION);
  x.headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  x.headers.reset(curl_slist_append(x.headers.release(), accept));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.error);
}

// The outcome of a finished exchange: empty when it succeeded.
std::optional<std::string> failure(Exchange& x, CURLcode code) {
  if (x.over_cap || code == CURLE_FILESIZE_EXCEEDED)
    return "the answer is larger than the limit of " + std::to_string(x.cap) + " bytes";
  if (code != CURLE_OK) return x.error[0] ? std::string(x.error) : std::string(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(x.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return "Download request failed with status: " + std::to_string(status);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> url_parse_error(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return std::string("out of memory");
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  return std::nullopt;
}

std::vector<FetchResult> fetch_all(const std::vector<std::string>& urls, const std::optional<std::string>& proxy,
                                   const ClientLimits& limits) {
  std::vector<std::unique_ptr<Exchange>> exchanges;
  std::vector<FetchResult> results(urls.size());
  CURLM* multi = curl_multi_init();
  if (!multi) {
    for (auto& r : results) r.error = "the HTTP client could not be made";
    return results;
  }
  for (const auto& url : urls) {
    auto x = std::make_unique<Exchange>();
    if (x->easy) {
      configure(*x, url, proxy, limits, "Accept: application/json");
      curl_multi_add_handle(multi, x->easy.get());
    }
    exchanges.push_back(std::move(x));
  }
  int running = 0;
  do {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    for (size_t i = 0; i < exchanges.size(); ++i) {
      if (exchanges[i]->easy.get() != msg->easy_handle) continue;
      if (auto failed = failure(*exchanges[i], msg->data.result)) {
        results[i].error = *failed;
      } else {
        results[i].ok = true;
        results[i].body = std::move(exchanges[i]->body);
      }
    }
  }
  for (size_t i = 0; i < exchanges.size(); ++i) {
    if (exchanges[i]->easy) curl_multi_remove_handle(multi, exchanges[i]->easy.get());
    if (!results[i].ok && results[i].error.empty()) results[i].error = "the request did not complete";
  }
  curl_multi_cleanup(multi);
  return results;
}

std::string download(const std::string& url, const std::optional<std::string>& proxy, const ClientLimits& limits,
                     const ChunkSink& on_chunk) {
  Exchange x;
  if (!x.easy) throw TransferError("the HTTP client could not be made");
  configure(x, url, proxy, limits, "Accept: application/octet-stream");
  x.on_chunk = &on_chunk;
  CURLcode code = curl_easy_perform(x.easy.get());
  if (auto failed = failure(x, code)) throw TransferError(*failed);
  return std::move(x.body);
}

bool ProgressThrottle::due(Clock::time_point now, std::uint64_t received, std::optional<std::uint64_t> total) {
  if (now - last_ >= interval_ || (total && received == *total)) {
    last_ = now;
    return true;
  }
  return false;
}

}  // namespace qirvo::app_update
