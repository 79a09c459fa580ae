#include "radio/radio_request.h"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>

#include "core/text_bytes.h"
#include "http/curl_multi_driver.h"
#include "http/public_target.h"
#include "http/status_line.h"

namespace qirvo::radio {
namespace {

bool visible_ascii_or_tab(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c <= 0x7E) || c == '\t';
  });
}

class RadioTransfer final : public http::Transfer {
 public:
  explicit RadioTransfer(RadioDone done) : done_(std::move(done)) {}
  ~RadioTransfer() override {
    if (headers_) curl_slist_free_all(headers_);
  }

  bool configure(const RadioRequest& request) {
    CURL* h = easy();
    if (!h) return false;
    url_ = request.url.href(false);
    apply_http_client_proxy(h, request.proxy);
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RadioTransfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RadioTransfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // A directory name must not lead into this computer or the local network:
    // the address each connection goes to is judged (through a proxy the
    // connection is the proxy's, and the name was judged before).
    if (!request.proxy) {
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &RadioTransfer::on_open_socket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    }
    headers_ = curl_slist_append(headers_, "Accept: application/json");
    headers_ = curl_slist_append(headers_, ("User-Agent: " + request.user_agent).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
    return true;
  }

 private:
  static curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* address) {
    if (!forwarder::connection_allowed(&address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<RadioTransfer*>(self)->header_line(std::string_view(data, size * count)) ? size * count : 0;
  }
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<RadioTransfer*>(self);
    const size_t n = size * count;
    if (t->body_.size() + n > kMaxRadioBody) {
      t->too_large_ = true;
      return 0;
    }
    t->body_.append(data, n);
    return n;
  }

  bool header_line(std::string_view line) {
    if (auto code = status_line_code(line)) {
      status_ = *code;
      kept_.clear();
      content_length_.reset();
      return true;
    }
    if (trim_ascii_whitespace(line).empty()) {
      if (status_ < 200) return true;  // an interim answer; the real head follows
      head_ = true;
      // Not a success: answered at once, the body is not read.
      if (status_ > 299) return false;
      if (content_length_ && *content_length_ > kMaxRadioBody) {
        too_large_ = true;
        return false;
      }
      return true;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string name = ascii_lower(trim_ascii_whitespace(line.substr(0, colon)));
    const std::string_view value = trim_ascii_whitespace(line.substr(colon + 1));
    if (name == "content-length") content_length_ = parse_decimal_u64(value);
    if ((name == "cache-control" || name == "pragma") && visible_ascii_or_tab(value)) {
      auto [it, fresh] = kept_.emplace(name, std::string(value));
      if (!fresh) it->second += ", " + std::string(value);
    }
    return true;
  }

  void finished(CURLcode result, bool cancelled) override {
    RadioOutcome outcome = RadioFailure{failure::kConnect};
    if (too_large_) {
      outcome = RadioFailure{failure::kTooLarge};
    } else if (head_ && status_ > 299) {
      http::HttpResponse response;
      response.status_code = static_cast<std::uint16_t>(status_);
      outcome = std::move(response);
    } else if (cancelled || result != CURLE_OK) {
      outcome = RadioFailure{head_ ? failure::kRead : failure::kConnect};
    } else if (!is_valid_utf8(body_)) {
      outcome = RadioFailure{failure::kEncoding};
    } else {
      http::HttpResponse response;
      response.status_code = static_cast<std::uint16_t>(status_);
      // cache-control first, then pragma.
      for (const char* name : {"cache-control", "pragma"})
        if (auto it = kept_.find(name); it != kept_.end()) response.headers[name] = it->second;
      response.body = std::move(body_);
      outcome = std::move(response);
    }
    body_.clear();
    if (done_) {
      auto done = std::move(done_);
      done(std::move(outcome));
    }
  }

  RadioDone done_;
  std::string url_;
  curl_slist* headers_ = nullptr;
  long status_ = 0;
  bool head_ = false;
  bool too_large_ = false;
  std::optional<std::uint64_t> content_length_;
  std::map<std::string, std::string> kept_;
  std::string body_;
};

}  // namespace

RadioTimeouts radio_timeouts(std::uint64_t timeout_ms) {
  const auto total = std::clamp<std::uint64_t>(timeout_ms, 500, 8000);
  return {std::chrono::milliseconds(total), std::chrono::milliseconds(std::min<std::uint64_t>(total, 3000))};
}

std::optional<RadioFailure> start_radio_request(const RadioRequest& request, RadioDone done) {
  if (request.proxy &&
      std::holds_alternative<forwarder::TargetRefusal>(forwarder::check_public_target(request.url.href(false))))
    return RadioFailure{failure::kConnect};
  auto transfer = std::make_shared<RadioTransfer>(std::move(done));
  if (!transfer->configure(request)) return RadioFailure{failure::kClient};
  if (!http::CurlMultiDriver::shared().submit(transfer)) return RadioFailure{failure::kClient};
  return std::nullopt;
}

}  // namespace qirvo::radio
