/*
 * Parses the text once, judges the parts against fixed lists and gives back the parsed URL, so
 * that a caller can fetch exactly what was checked. Scheme, port, user information and fragment
 * are tested first; then the host decides which list of paths applies.
 */
#include "radio/radio_url.h"

#include <algorithm>
#include <array>

#include "radio/radio_config.h"

namespace qirvo::radio {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_label_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string joined_path(const WebUrl& url) {
  std::string path;
  for (const auto& segment : url.path) path += "/" + segment;
  return path;
}

bool directory_host(const std::string& host) {
  const std::string_view suffix = kDirectoryApiSuffix;
  // At least one character must stand before the suffix: the bare 23-character suffix is refused,
  // a 24-character host can pass. As "." is no label character, "a.b" before the suffix is refused
  // too.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string_view label(host.data(), host.size() - suffix.size());
  return std::all_of(label.begin(), label.end(), is_label_char);
}

bool directory_path(const WebUrl& url) {
  static constexpr std::array<const char*, 4> fixed = {"/json/countries", "/json/languages", "/json/servers",
                                                       "/json/stations/search"};
  const std::string path = joined_path(url);
  if (std::find(fixed.begin(), fixed.end(), path) != fixed.end()) return true;
  // The last segment varies, so this path is matched by segment; testing the size first keeps the
  // indexing in range.
  return url.path.size() == 4 && url.path[0] == "json" && url.path[1] == "stations" && url.path[2] == "byuuid" &&
         is_station_uuid(url.path[3]);
}

bool music_path(const WebUrl& url) {
  const std::string path = joined_path(url);
  return path == "/api/voice/broadcast/channel/list" || path == "/api/voice/broadcast/channel/currentinfo";
}

}  // namespace

bool is_station_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::optional<WebUrl> radio_url_allowed(std::string_view text, const std::string& music_host) {
  auto url = parse_web_url(text);
  if (!url || url->scheme != "https" || url->port) return std::nullopt;
  if (!url->username.empty() || !url->password.empty() || url->fragment) return std::nullopt;
  if (url->host.empty()) return std::nullopt;
  // The music host is settled here: a path outside its list is refused without trying the
  // directory rules.
  if (!music_host.empty() && url->host == music_host) return music_path(*url) ? url : std::nullopt;
  if (directory_host(url->host) && directory_path(*url)) return url;
  return std::nullopt;
}

}  // namespace qirvo::radio
