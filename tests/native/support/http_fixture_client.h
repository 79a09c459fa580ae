#pragma once
// A plain libcurl client for the tests: one request, the whole answer.
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace qirvo::test {

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 10000;
  std::string ca_file;
};

FetchResult fetch(const std::string& url, const FetchOptions& options = {});

// application/x-www-form-urlencoded value.
std::string form_encode(const std::string& text);

// Entries of the diagnostics log under the current XDG_CONFIG_HOME.
std::vector<Json> read_native_log();
// Entries of `event` whose request carries `diagnostic_id`.
std::vector<Json> log_events(const std::string& event, const std::string& diagnostic_id);

}  // namespace qirvo::test
