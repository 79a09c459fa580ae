/*
 * Decodes percent escapes, validates and repairs UTF-8, and offers small ASCII checks and parsers
 * that do not depend on the locale. Both percent decoders rest on escape_at, and both UTF-8
 * functions on sequence_at, whose sign tells well-formed from ill-formed.
 */
#include "core/text_bytes.h"

#include <cstdint>
#include <cstring>

namespace qirvo {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {
// Decodes "%XY" at text[i]; -1 when it is not a valid escape.
int escape_at(std::string_view text, size_t i) {
  // Two more characters must follow: %41 gives 4 * 16 + 1 = 65, while %4 at the end gives -1.
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Length of the well-formed sequence at s[i], or the length of its maximal
// ill-formed subpart as a negative number.
long sequence_at(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 would only start overlong forms, and F5 upwards lies beyond U+10FFFF; these and
  // stray continuation bytes leave len at 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0) return -1;
  size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  // k counts the lead and the bytes that fitted: E2 82 at the end of the text gives -2.
  return k == len ? static_cast<long>(len) : -static_cast<long>(k);
}
}  // namespace

std::string percent_decode_lenient(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (plus_as_space && text[i] == '+') {
      out.push_back(' ');
    } else if (int v = escape_at(text, i); v >= 0) {
      out.push_back(static_cast<char>(v));
      // With the loop's own step this passes the escape, so %2541 becomes %41 and is not decoded
      // again.
      i += 2;
    } else {
      // A malformed escape stays as text, so 100% comes out unchanged.
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int v = escape_at(text, i);
    if (v < 0) return std::nullopt;
    out.push_back(static_cast<char>(v));
    i += 2;
  }
  return out;
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// An empty text passes; CR, LF and bytes from 0x80 up do not.
bool is_visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> split_nonempty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const auto at = text.find(separator);
    // at may be npos, and substr then takes the rest. The text a,,b, split at the comma gives a
    // and b.
    if (auto one = text.substr(0, at); !one.empty()) pieces.emplace_back(one);
    text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
  }
  return pieces;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Runs of ASCII (most of a JSON document) are checked 16 bytes at a time.
    if (i + 16 <= bytes.size()) {
      std::uint64_t a, b;
      std::memcpy(&a, bytes.data() + i, 8);
      std::memcpy(&b, bytes.data() + i + 8, 8);
      // The mask picks the top bit of each byte; if it is clear in all 16, they are ASCII.
      if (((a | b) & 0x8080808080808080ULL) == 0) {
        i += 16;
        continue;
      }
    }
    long n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      // One replacement character stands for the whole bad part, so E2 82 followed by b gives
      // U+FFFD and b.
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string_view trim_ascii_whitespace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // 19 digits reach at most 9999999999999999999, below the 64-bit maximum of 18446744073709551615,
  // so the sum cannot overflow. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace qirvo
