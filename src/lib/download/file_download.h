#pragma once
// One resumable download of a remote file into a local file, on libcurl.
//
// The download runs on the calling thread with a multi handle of its own (one
// client per download), so a cancel is seen at the next turn of its loop,
// which never waits longer than `Limits::turn`. The body goes to the file as
// it arrives; nothing is held whole in memory.
//
// Resuming is guarded: the partial file carries, in extended attributes, the
// total size and the validator (strong ETag or Last-Modified) of the answer it
// came from. Only a partial file with a validator is resumed: the request
// sends If-Range with it, and the bytes are appended only when the answer's
// Content-Range starts at the local size and announces the recorded total; any
// other partial answer makes the download start over from byte 0. Without a
// validator (the server sent none, or the file system keeps no attributes) the
// download starts over from byte 0 at once. A 416 that reports the local size
// as the whole file counts as complete.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "network/proxy_settings.h"

namespace qirvo::download {

struct DownloadRequest {
  std::string url;
  std::filesystem::path path;
  std::optional<std::map<std::string, std::string>> headers;
  bool resume = false;
  // Held to the public-target policy on every hop: the address of a song that
  // came from outside this computer (a script's, the account's) must not lead
  // into this computer or the local network.
  bool public_only = false;
};

struct DownloadProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  double speed = 0;  // bytes per second since the previous report
};

struct DownloadFileResult {
  std::optional<std::string> content_type;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};

// The clock-bound limits of one download; tests shorten them.
struct Limits {
  std::chrono::milliseconds connect_timeout{30000};
  // Longest wait of one loop turn: bounds how late a cancel is seen.
  std::chrono::milliseconds turn{250};
  // Least time between two progress reports (the first is sent at once).
  std::chrono::milliseconds report_interval{500};
  // A connection that delivers nothing for this long fails the download.
  std::chrono::milliseconds stall{60000};
};

// The failure of a download, with the text the command rejects with.
struct DownloadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The texts of the failures callers tell apart.
inline constexpr const char* kCancelled = "cancelled";
// A public-only download whose address (or a redirect's) is not public.
inline constexpr const char* kNotPublic = "target url is not a public HTTP(S) address";
// Begins the text of a connection that went silent; the partial file stays.
inline constexpr const char* kStalledPrefix = "stalled:";

using ProgressSink = std::function<void(const DownloadProgress&)>;
// Called once the answer is accepted, before the file is opened: throws
// DownloadFailure to refuse the target (a path outside the download folders).
using TargetCheck = std::function<void(const std::filesystem::path&)>;

// Runs the download to its end. Throws DownloadFailure with the text of the
// failure: "HTTP {code}", "incomplete: {downloaded}/{total}", "cancelled",
// "stalled: …", the client's or the system's error text.
DownloadFileResult run_download(const DownloadRequest& request, const std::optional<HttpClientProxy>& proxy,
                                const std::atomic<bool>& cancel, const ProgressSink& progress,
                                const TargetCheck& check_target, const Limits& limits = {});

}  // namespace qirvo::download
