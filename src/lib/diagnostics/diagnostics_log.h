#pragma once
// The diagnostics log: playback.log and its two rotated predecessors in
// <roaming>/QirvoPlayer/logs, one compact JSON value per line with keys
// sorted, rotated at 1 MiB. Every append, read and clear holds LOG_LOCK.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace qirvo {

struct DiagnosticLogs {
  std::string path;
  std::string content;
};

inline constexpr std::size_t kMaxLogEntryBytes = 16384;
inline constexpr std::uintmax_t kMaxLogFileBytes = 1048576;

// <roaming>/QirvoPlayer/logs; nullopt when the roaming folder cannot be named.
// Creates nothing.
std::optional<std::filesystem::path> log_dir();
// Index 0 is playback.log, n is playback.<n>.log.
std::filesystem::path log_file_path(const std::filesystem::path& dir, unsigned index);

// Appends one entry; returns the failure text, nullopt on success.
std::optional<std::string> append_log_entry(Json entry);

// A NativeLogEntry {event, fields, level, processId, source "native",
// timestampMs}; every failure is dropped. Runs on the caller's thread.
void write_native_log(const std::string& level, const std::string& event, Json fields);

// The environment header of an export followed by the log files, oldest first.
// Bytes that are not UTF-8 come out as U+FFFD: one damaged line never hides
// the rest of the log. Returns the failure text in `error` when it fails.
std::optional<DiagnosticLogs> read_diagnostic_logs(const Json& header, std::string* error);

std::optional<std::string> clear_log_files();

// Fixed texts of the build: "linux" and the architecture ("x86_64"), as the
// export header and the "app-start" entry carry them.
const char* build_os();
const char* build_arch();

// The export header: {arch, event "export-environment", os, processId,
// source "diagnostics", timestampMs, version}.
Json environment_header();

}  // namespace qirvo
