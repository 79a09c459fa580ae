#pragma once
// The update client: the release manifests of several sources fetched at
// once, and one package download into memory. libcurl with the proxy the
// updater is given (none: no proxy at all, whatever the environment says),
// https only, redirects included, and a size cap on every answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qirvo::app_update {

inline constexpr std::uint64_t kManifestCap = 1ull << 20;   // 1 MiB
inline constexpr std::uint64_t kPackageCap = 256ull << 20;  // 256 MiB

struct ClientLimits {
  std::chrono::milliseconds total{8000};  // the whole exchange
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds read{30000};  // longest stretch without a byte
  std::uint64_t max_bytes = kManifestCap;
};

struct TransferError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The error of a URL that does not parse; none for a good one.
std::optional<std::string> url_parse_error(const std::string& url);

struct FetchResult {
  bool ok = false;
  std::string body;   // the answer when ok
  std::string error;  // why not otherwise
};

// Fetches every URL concurrently and waits for all; one result per URL, in
// order. `proxy`: a proxy URL (credentials in it) or none.
std::vector<FetchResult> fetch_all(const std::vector<std::string>& urls, const std::optional<std::string>& proxy,
                                   const ClientLimits& limits);

// Called for each piece received: the bytes so far and the answer's
// Content-Length when it gave a usable one.
using ChunkSink = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Downloads `url` into one buffer. Throws TransferError: "Download request
// failed with status: <code>", the cap, or the client's error text.
std::string download(const std::string& url, const std::optional<std::string>& proxy, const ClientLimits& limits,
                     const ChunkSink& on_chunk);

// Whether the next progress event is due: at least `interval` after the last
// one, or the last piece of a known total. Records the time when it is.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::time_point start,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : last_(start), interval_(interval) {}
  bool due(Clock::time_point now, std::uint64_t received, std::optional<std::uint64_t> total);

 private:
  Clock::time_point last_;
  std::chrono::milliseconds interval_;
};

}  // namespace qirvo::app_update
