/*
 * Rewrites a browser argument string and raises the process's open-file limit. The arguments are
 * decoded to code points, split at Unicode white space, stripped of proxy switches and encoded
 * again with one proxy choice at the end. Working on code points lets the split and the final trim
 * share one white-space test. The limit function shares no state with this path.
 */
#include "app/environment.h"

#include <sys/resource.h>

#include <vector>

namespace qirvo {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes UTF-8; every ill-formed sequence yields one U+FFFD.
std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; the check below uses it to refuse overlong
    // forms such as C0 80, two bytes that decode to 0.
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    bool ok = len > 0 && i + len <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so the bytes after it are decoded afresh: E2 followed by
      // "ab" gives U+FFFD, a, b.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Checks nothing itself: it relies on decode_utf8 never yielding a surrogate or a value above
// 10FFFF. U+00A0 becomes C2 A0.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_proxy_switch(std::string_view token) {
  for (std::string_view prefix : {"--no-proxy-server", "--proxy-server=", "--proxy-bypass-list="})
    if (token.substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::string trim_white_space(std::string_view text) {
  std::u32string cps = decode_utf8(text);
  size_t begin = 0, end = cps.size();
  while (begin < end && is_white_space(cps[begin])) ++begin;
  while (end > begin && is_white_space(cps[end - 1])) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) append_utf8(out, cps[i]);
  return out;
}

}  // namespace

std::string rewrite_browser_arguments(std::string_view old_value,
                                      const std::optional<std::string>& proxy_arguments) {
  std::vector<std::string> tokens;
  std::string current;
  for (char32_t cp : decode_utf8(old_value)) {
    if (is_white_space(cp)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before the next token.
      current.clear();
    } else {
      append_utf8(current, cp);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));

  std::string joined;
  for (const auto& token : tokens) {
    // Dropping --no-proxy-server as well keeps a rewritten value from collecting a second one when
    // it is rewritten again.
    if (is_proxy_switch(token)) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += token;
  }
  if (proxy_arguments) {
    joined += ' ';
    joined += *proxy_arguments;
  } else {
    // With no token left this leaves a leading space, which the trim below removes.
    joined += " --no-proxy-server";
  }
  return trim_white_space(joined);
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // `limit` changes only on success, so after a refusal the old soft limit is returned. A result
    // of 0 means the limit could not be read.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace qirvo
