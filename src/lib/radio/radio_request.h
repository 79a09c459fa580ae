#pragma once
// One GET of an allowed radio API URL on the shared curl driver: no redirect
// followed, no cookie, a bounded time and a body of at most 1 MiB of UTF-8.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "http/relay_records.h"
#include "http/web_url.h"
#include "network/proxy_settings.h"

namespace qirvo::radio {

// The failure texts the page shows or maps.
namespace failure {
inline constexpr const char* kRefusedUrl = "不支持的电台接口";
inline constexpr const char* kClient = "无法初始化电台网络服务";
inline constexpr const char* kConnect = "电台接口连接失败";
inline constexpr const char* kTooLarge = "电台响应超出容量";
inline constexpr const char* kRead = "无法读取电台响应";
inline constexpr const char* kEncoding = "电台响应编码无效";
}  // namespace failure

inline constexpr std::size_t kMaxRadioBody = 1024 * 1024;

struct RadioTimeouts {
  std::chrono::milliseconds total;
  std::chrono::milliseconds connect;
};

// The caller's time-out clamped to 0.5..8 s; connecting gets at most 3 s of it.
RadioTimeouts radio_timeouts(std::uint64_t timeout_ms);

// The answer: a 2xx response with its text body and only the cache-control
// and pragma headers (visible ASCII and tabs, several values joined with
// ", "); any other status with no headers and no body. Or a failure text.
struct RadioFailure {
  const char* text;
};
using RadioOutcome = std::variant<http::HttpResponse, RadioFailure>;
using RadioDone = std::function<void(RadioOutcome)>;

struct RadioRequest {
  WebUrl url;  // sent as its serialisation
  RadioTimeouts timeouts;
  std::optional<HttpClientProxy> proxy;
  std::string user_agent;
};

// Starts the request; `done` runs once on the driver thread. The host must be
// public (the public-target policy on every connection; through a proxy, on
// the name's own resolution): a refused one fails like an unreachable one,
// kConnect. Fails at once (with `done` not called) when no client can be made
// (kClient) or, through a proxy, when the name is refused (kConnect).
std::optional<RadioFailure> start_radio_request(const RadioRequest& request, RadioDone done);

}  // namespace qirvo::radio
