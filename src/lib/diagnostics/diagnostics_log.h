#pragma once
// The diagnostics log: playback.log and its two rotated predecessors in
// <roaming>/QirvoPlayer/logs, one compact JSON value per line with keys
// sorted, rotated at 1 MiB. Every append, read and clear holds LOG_LOCK.
#include <optional>
#include <string>

#include "core/json.h"

namespace qirvo {

struct DiagnosticLogs {
  std::string path;
  std::string content;
};

// Appends one entry; returns the failure text, nullopt on success.
std::optional<std::string> append_log_entry(Json entry);

// A NativeLogEntry {event, fields, level, processId, source "native",
// timestampMs}; every failure is dropped. Runs on the caller's thread.
void write_native_log(const std::string& level, const std::string& event, Json fields);

// The environment header of an export followed by the log files, oldest first.
// Returns the failure text in `error` when it fails.
std::optional<DiagnosticLogs> read_diagnostic_logs(const Json& header, std::string* error);

std::optional<std::string> clear_log_files();

// The export header: {arch, event "export-environment", os, processId,
// source "diagnostics", timestampMs, version}.
Json environment_header();

}  // namespace qirvo
