#include "forwarder/forwarder_protocol.h"

namespace qirvo::forwarder {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Maximal subpart: consume the valid prefix, then emit one U+FFFD.
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char b = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

std::string percent_decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_lossy(bytes);
}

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

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_tchar(c)) return false;
  return true;
}

bool is_header_value(std::string_view value) {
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
  for (auto& [name, value] : object.items())
    if (!value.is_string()) return out;
  for (auto& [name, value] : object.items()) {
    std::string key = name;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (key == "host" || key == "range" || key == "connection" || key == "content-length" ||
        key == "transfer-encoding")
      continue;
    const std::string v = value.get<std::string>();
    if (!is_header_name(key) || !is_header_value(v)) continue;
    out.emplace_back(std::move(key), v);
  }
  return out;
}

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
