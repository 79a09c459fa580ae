/*
 * Turns the query of a request target into a map of decoded strings and checks the values taken
 * from it. Parsing comes first; the lookups for the diagnostics id and the caller's headers then
 * work on that map and treat unusable input as absent instead of failing. The functions share no
 * state.
 */
#include "forwarder/forwarder_protocol.h"

#include "core/text_bytes.h"

namespace qirvo::forwarder {

std::string percent_decode_component(std::string_view text) {
  // Bytes are decoded before UTF-8 is checked, so "%C3%A9" becomes one character instead of two
  // invalid pieces.
  return utf8_lossy(percent_decode_lenient(text, /*plus_as_space=*/true));
}

// Splits before decoding, so an escaped "&" or "=" stays inside its value: "url=a%26b&x" gives url
// "a&b" and x an empty string.
QueryMap parse_forwarder_query(std::string_view target) {
  QueryMap map;
  auto q = target.find('?');
  if (q == std::string_view::npos) return map;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first "=" separates: "k=a=b" has the value "a=b".
    auto eq = piece.find('=');
    std::string key = percent_decode_component(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode_component(piece.substr(eq + 1));
    map[std::move(key)] = std::move(value);
  }
  return map;
}

std::optional<std::string> valid_diagnostic_id(const QueryMap& query) {
  auto it = query.find("diagnosticId");
  if (it == query.end()) return std::nullopt;
  const std::string& v = it->second;
  if (v.size() > 100) return std::nullopt;
  for (unsigned char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == ':';
    if (!ok) return std::nullopt;
  }
  return v;
}

bool is_header_name(std::string_view name) { return is_http_token(name); }

bool is_header_value(std::string_view value) {
  // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and count as
  // control characters.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::vector<std::pair<std::string, std::string>> caller_headers(const QueryMap& query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = query.find("headers");
  if (it == query.end()) return out;
  // An ordered parse keeps the object's own member order.
  OrderedJson object = OrderedJson::parse(it->second, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return out;
  // All values are checked before one is added: a single non-string empties the result, whereas a
  // bad name or value below drops only its own entry.
  for (auto& [name, value] : object.items())
    if (!value.is_string()) return out;
  for (auto& [name, value] : object.items()) {
    std::string key = ascii_lower(name);
    // Compared after lowercasing, so "Host" and "HOST" are left out as well.
    if (key == "host" || key == "range" || key == "connection" || key == "content-length" || key == "transfer-encoding")
      continue;
    const std::string v = value.get<std::string>();
    if (!is_header_name(key) || !is_header_value(v)) continue;
    out.emplace_back(std::move(key), v);
  }
  return out;
}

// The letters allowed are those of "bytes", so "bytes=0-99" passes; one other character, a line
// break included, refuses the whole text.
std::optional<std::string> sanitize_range_value(std::string_view text) {
  if (text.size() > 128) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || c == ' ' || c == '*' || c == ',' || c == '-' || c == '/' || c == '=' ||
              c == 'b' || c == 'e' || c == 's' || c == 't' || c == 'y';
    if (!ok) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace qirvo::forwarder
