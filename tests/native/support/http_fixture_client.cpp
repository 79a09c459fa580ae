/*
 * Sends one blocking HTTP request through libcurl and gathers the whole answer in a FetchResult,
 * and reads the playback log so that a test can tie log entries to a request. During fetch,
 * libcurl calls the two callbacks, which append straight into the body and header list of the
 * result being built. log_events filters what read_native_log has just parsed from disk, so each
 * call sees the log as it stands then.
 */
#include "support/http_fixture_client.h"

#include <cstdlib>
#include <fstream>

namespace qirvo::test {
namespace {

size_t on_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Any count other than the one offered would make libcurl abort the transfer with a write error.
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* out) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
  std::string line(data, size * count);
  // A status line opens a new response, so the headers of an interim answer or a proxy's CONNECT
  // reply are dropped and those of the last response remain.
  if (line.rfind("HTTP/", 0) == 0) headers->clear();
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // FetchResult::header and has_header compare exactly, so they must be asked with lower-case
    // names.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    headers->emplace_back(name, value);
  }
  return size * count;
}

}  // namespace

std::string FetchResult::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

bool FetchResult::has_header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return true;
  return false;
}

FetchResult fetch(const std::string& url, const FetchOptions& options) {
  FetchResult r;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  // NOBODY tells libcurl to expect no body; HEAD as a mere custom method would leave it waiting
  // for the announced bytes.
  if (options.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (options.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  // libcurl keeps only the pointer, so the list has to live until the transfer is over.
  curl_slist* list = nullptr;
  for (const auto& line : options.headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  r.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}

std::string form_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // "a b/c" becomes "a+b%2Fc": the slash is 0x2F, and its two halves index the hex digits.
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::vector<Json> read_native_log() {
  std::vector<Json> out;
  const char* base = std::getenv("XDG_CONFIG_HOME");
  if (!base) return out;
  std::ifstream in(std::string(base) + "/QirvoPlayer/logs/playback.log");
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that is not valid JSON, such as one half written, yields a
    // discarded value and is skipped.
    Json v = Json::parse(line, nullptr, false);
    if (!v.is_discarded()) out.push_back(std::move(v));
  }
  return out;
}

std::vector<Json> log_events(const std::string& event, const std::string& diagnostic_id) {
  std::vector<Json> out;
  for (auto& e : read_native_log()) {
    if (e.value("event", "") != event) continue;
    const Json& req = e["fields"]["request"];
    if (req.is_object() && req["diagnosticId"] == diagnostic_id) out.push_back(e);
  }
  return out;
}

}  // namespace qirvo::test
