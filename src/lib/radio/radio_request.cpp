/*
 * Runs one radio GET as a transfer on the shared curl driver. start_radio_request makes and
 * configures the transfer, has its host checked and then submits it. From there header_line fills
 * in the status, the length and the kept headers, the body gathers in a capped buffer, and
 * finished turns that state into a single outcome for the callback.
 */
#include "radio/radio_request.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/text_bytes.h"
#include "http/curl_multi_driver.h"

namespace qirvo::radio {
namespace {

class RadioTransfer final : public http::Transfer {
 public:
  explicit RadioTransfer(RadioDone done) : done_(std::move(done)) {}

  void configure(const RadioRequest& request) {
    url_ = request.url.href(false);
    http::TransferLimits limits;
    limits.total = request.timeouts.total;
    limits.connect = request.timeouts.connect;
    EasyHandle::configure(url_, request.proxy, limits);
    curl_easy_setopt(easy(), CURLOPT_HTTPGET, 1L);
    read_head<&RadioTransfer::header_line>(this);
    read_body(&body_);
    add_header("Accept: application/json");
    add_header("User-Agent: " + request.user_agent);
    send_headers();
  }

 private:
  bool header_line(std::string_view text) {
    const http::HeadLine line = http::read_head_line(text);
    if (line.kind == http::HeadLine::Kind::Status) {
      status_ = line.status;
      // Each status line begins a new head, so fields that came with an interim answer, such as a
      // 103 before the 200, do not mix with those of the real one.
      kept_.clear();
      content_length_.reset();
      return true;
    }
    if (line.kind == http::HeadLine::Kind::End) {
      if (status_ < 200) return true;  // an interim answer; the real head follows
      head_ = true;
      // Not a success: answered at once, the body is not read.
      if (status_ > 299) return false;
      // A declared length above the cap ends the transfer before the body; exactly 1048576 bytes
      // still passes. A missing length passes too, and then the cap on body_ decides.
      if (content_length_ && *content_length_ > kMaxRadioBody) {
        too_large_ = true;
        return false;
      }
      return true;
    }
    if (line.kind != http::HeadLine::Kind::Field) return true;
    if (line.name == "content-length") content_length_ = parse_decimal_u64(line.value);
    if ((line.name == "cache-control" || line.name == "pragma") && is_visible_ascii_or_tab(line.value)) {
      auto [it, fresh] = kept_.emplace(line.name, std::string(line.value));
      if (!fresh) it->second += ", " + std::string(line.value);
    }
    return true;
  }

  void finished(CURLcode result, bool cancelled) override {
    RadioOutcome outcome = RadioFailure{failure::kConnect};
    // The order matters. header_line cuts an oversized or non-2xx answer short, so the transfer
    // can also end with a curl error here; testing that first would report a 404 as kRead instead
    // of passing its status on.
    if (too_large_ || body_.over) {
      outcome = RadioFailure{failure::kTooLarge};
    } else if (head_ && status_ > 299) {
      http::HttpResponse response;
      response.status_code = static_cast<std::uint16_t>(status_);
      outcome = std::move(response);
    } else if (cancelled || result != CURLE_OK) {
      // Once the final head has arrived the connection evidently worked, so a later loss is a read
      // failure; anything earlier, a time-out included, is a connect failure.
      outcome = RadioFailure{head_ ? failure::kRead : failure::kConnect};
    } else if (!is_valid_utf8(body_.data)) {
      outcome = RadioFailure{failure::kEncoding};
    } else {
      http::HttpResponse response;
      response.status_code = static_cast<std::uint16_t>(status_);
      // cache-control first, then pragma.
      for (const char* name : {"cache-control", "pragma"})
        if (auto it = kept_.find(name); it != kept_.end()) response.headers[name] = it->second;
      response.body = std::move(body_.data);
      outcome = std::move(response);
    }
    body_.data.clear();
    if (done_) {
      auto done = std::move(done_);
      done(std::move(outcome));
    }
  }

  RadioDone done_;
  std::string url_;
  long status_ = 0;
  bool head_ = false;
  bool too_large_ = false;
  std::optional<std::uint64_t> content_length_;
  std::map<std::string, std::string> kept_;
  http::CappedBody body_{kMaxRadioBody};
};

}  // namespace

RadioTimeouts radio_timeouts(std::uint64_t timeout_ms) {
  // For example, 100 ms becomes 500 for both values, 5000 gives 5000 in total with 3000 to
  // connect, and 60000 gives 8000 and 3000.
  const auto total = std::clamp<std::uint64_t>(timeout_ms, 500, 8000);
  return {std::chrono::milliseconds(total), std::chrono::milliseconds(std::min<std::uint64_t>(total, 3000))};
}

std::optional<RadioFailure> start_radio_request(const RadioRequest& request, RadioDone done) {
  // The callback now belongs to the transfer, so on the early returns below the returned failure
  // is the caller's only report.
  auto transfer = std::make_shared<RadioTransfer>(std::move(done));
  if (!transfer->easy()) return RadioFailure{failure::kClient};
  transfer->configure(request);
  // A directory name must not lead into this computer or the local network.
  if (!transfer->restrict_to_public_targets(request.url.href(false), request.proxy))
    return RadioFailure{failure::kConnect};
  if (!http::CurlMultiDriver::shared().submit(transfer)) return RadioFailure{failure::kClient};
  return std::nullopt;
}

}  // namespace qirvo::radio
