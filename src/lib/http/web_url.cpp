/*
 * Parses http and https URLs with the URL standard's state machine and writes them back as text.
 * parse_web_url cleans the input and runs a Parser over it, which sends the host through
 * parse_host and there on to the IPv6 reader, or to domain mapping and possibly the IPv4 reader.
 * Login, path, query and fragment are percent-encoded while parsing, so href() only joins the
 * stored pieces. A failure at any step gives no URL at all, never a partly filled one.
 */
#include "http/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/text_bytes.h"

namespace qirvo {
namespace {

// ---- percent-encode sets ------------------------------------------------------

enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already in the input are kept and not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and non-ASCII
  const auto among = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::Fragment: return among(" \"<>`");
    case EncodeSet::SpecialQuery: return among(" \"#<>'");
    case EncodeSet::Path: return among(" \"#<>?`{}");
    case EncodeSet::Userinfo: return among(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" gives %C3%A9.
void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// ---- IPv4 ---------------------------------------------------------------------------

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero, while an empty part was refused above.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Without the clamp a long number could wrap round to a small one that parse_ipv4 would
    // accept. The clamped value stays far above the 32-bit limit whatever digits follow.
    if (value > (UINT64_MAX >> 4)) value = UINT64_MAX >> 4;  // saturates: too large anyway
    else value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. "1.2." gives
// "1", "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Decides whether parse_host must read the host as IPv4. One trailing dot is ignored.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even if they are no valid number: "a.09" is sent to parse_ipv4 and
  // fails there instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier parts leave over, so with n parts it must be
  // below 256 to the power 5 - n. "192.168.257" has three parts and a limit of 65536; 257 fills
  // the last two bytes and the result is 192.168.1.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24 & 255), unsigned(address >> 16 & 255),
                unsigned(address >> 8 & 255), unsigned(address & 255));
  return std::string(text);
}

// ---- IPv6 ---------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // Pieces are stored from the left as they are read. `compress` remembers the index just after
  // the slot that "::" takes, and the pieces from there on are moved to the right end once the
  // input is used up.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  // Gives a zero byte past the end, so the look-ahead below needs no bounds checks.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    // The separator after a piece is consumed with that piece, so a colon here is the second of a
    // "::". Only one is allowed.
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal; step back and read them again as the first decimal
      // number of an IPv4 tail.
      p -= length;
      // The tail needs two free pieces.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(in[p] - '0');
          // A zero followed by another digit is refused, so "01" is not accepted in the tail.
          if (!ipv4_piece) ipv4_piece = digit;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + digit;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one 16-bit piece: 1.2 becomes 1 * 256 + 2, or 0x0102. That is
        // why `piece` advances after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the very end is an error.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // For "1::2" the pieces are 1, 0, 2 with `compress` at 2 and `piece` at 3. One swap moves the
    // 2 from index 2 to index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting `best` at 1 leaves a lone zero piece written out, and the strict comparison keeps
    // the first of two equal runs.
    if (j - i > best) best = j - i, compress = i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so a second completes the "::". At
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", address[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- hosts ----------------------------------------------------------------------------

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // The IDNA object is opened on the first call and shared by later ones. If opening fails, the
  // null pointer stays and every later call fails too.
  UErrorCode status = U_ZERO_ERROR;
  // CheckBidi and CheckJoiners on, transitional processing off; hyphen and
  // DNS-length checks are not part of the URL standard's use.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports the length it needs when the buffer is too small, so one retry with that size is
  // enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name itself here and not in `status`, so both must be checked.
  if (info.errors & ~kIgnored) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // A name made only of characters that the mapping removes, such as soft hyphens, ends up empty.
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Expects the bare host without a port. Escapes are decoded first and the domain is mapped next,
// so the later checks see the final characters.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  const std::string domain = utf8_lossy(percent_decode_lenient(input, false));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // The mapping lets ASCII punctuation through, so a "%2F" decoded to "/" has to be caught here.
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  // Runs on the mapped text, so full-width digits are also recognised as an IPv4 address.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- the parser -------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
// Escapes in a path are not decoded, so the escaped spellings of a dot have to be compared as
// well.
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  Relative,
  RelativeSlash,
  PathStart,
  Path,
  Query,
  Fragment,
};

// Good for one run(), which moves the result out. `base` may be null, which rules out relative
// references; otherwise it must outlive the run.
class Parser {
 public:
  Parser(std::string input, const WebUrl* base) : in_(std::move(input)), base_(base) {}

  std::optional<WebUrl> run() {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Each pass handles one character, or the end of input as a pass of its own. A state that does
    // `--p_` hands the same character to the next state. At position 0 this wraps the unsigned
    // index, and the increment brings it back to 0.
    for (p_ = 0;; ++p_) {
      // The end is tracked apart from `c`, because the input may contain a real zero byte.
      const bool eof = p_ >= in_.size();
      const char c = eof ? '\0' : in_[p_];
      const bool ends_authority = eof || c == '/' || c == '?' || c == '#' || c == '\\';
      switch (state) {
        case State::SchemeStart:
          if (!eof && is_ascii_alpha(c)) {
            buffer += static_cast<char>(c | 0x20);
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            --p_;
          }
          break;
        case State::Scheme:
          if (!eof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
            buffer += is_ascii_alpha(c) ? static_cast<char>(c | 0x20) : c;
          } else if (c == ':' && !eof) {
            if (buffer != "http" && buffer != "https") return std::nullopt;
            url_.scheme = buffer;
            buffer.clear();
            // With a base of the same scheme, "http:x" is a relative reference; otherwise the x is
            // read as the host.
            state = base_ && base_->scheme == url_.scheme ? State::SpecialRelativeOrAuthority
                                                          : State::SpecialAuthoritySlashes;
          } else {
            // No colon followed, so the text was not a scheme: "foo/bar" is read again from the
            // start as a relative reference.
            buffer.clear();
            state = State::NoScheme;
            p_ = static_cast<std::size_t>(-1);  // start over
          }
          break;
        case State::NoScheme:
          if (!base_) return std::nullopt;
          state = State::Relative;
          --p_;
          break;
        case State::SpecialRelativeOrAuthority:
          if (c == '/' && next_is('/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
          } else {
            state = State::Relative;
            --p_;
          }
          break;
        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && next_is('/')) ++p_;
          else --p_;
          break;
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;
        case State::Authority:
          if (c == '@' && !eof) {
            // An "@" that was taken for the end of the login turns out to be part of it:
            // "a@b@host" gives the user name "a%40b".
            if (at_sign_seen) buffer = "%40" + buffer;
            at_sign_seen = true;
            for (std::size_t i = 0; i < buffer.size(); ++i) {
              // Only the first colon separates name and password; later ones are encoded as part
              // of the password.
              if (buffer[i] == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode_into(password_token_seen ? url_.password : url_.username,
                                  std::string_view(buffer).substr(i, 1), EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (ends_authority) {
            if (at_sign_seen && buffer.empty()) return std::nullopt;
            // No further "@" came, so the buffered text is host and port. Going back by its length
            // plus one lets the loop's increment land on its first character. This works because
            // the buffer holds the raw characters read since the last "@".
            p_ -= buffer.size() + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += c;
          }
          break;
        case State::Host:
          // Inside brackets a colon belongs to an IPv6 address, as in "[::1]:8080".
          if (c == ':' && !inside_brackets && !eof) {
            if (buffer.empty()) return std::nullopt;
            auto host = parse_host(buffer);
            if (!host) return std::nullopt;
            url_.host = std::move(*host);
            buffer.clear();
            state = State::Port;
          } else if (ends_authority) {
            --p_;
            if (buffer.empty()) return std::nullopt;
            auto host = parse_host(buffer);
            if (!host) return std::nullopt;
            url_.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += c;
          }
          break;
        case State::Port:
          if (!eof && is_ascii_digit(c)) {
            buffer += c;
          } else if (ends_authority) {
            if (!buffer.empty()) {
              // Leading zeros go first, so "00080" is port 80, and more than five digits are
              // refused before conversion. A colon without digits leaves the port unset.
              std::size_t start = buffer.find_first_not_of('0');
              const std::string_view digits = start == std::string::npos ? "0" : std::string_view(buffer).substr(start);
              if (digits.size() > 5) return std::nullopt;
              unsigned port = 0;
              std::from_chars(digits.data(), digits.data() + digits.size(), port);
              if (port > 65535) return std::nullopt;
              if (port == default_port(url_.scheme)) url_.port.reset();
              else url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return std::nullopt;
          }
          break;
        case State::Relative:
          url_.scheme = base_->scheme;
          if (c == '/' || c == '\\') {
            state = State::RelativeSlash;
          } else {
            // An empty reference ends here with the base's path and query but not its fragment.
            copy_authority();
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?' && !eof) {
              url_.query = "";
              state = State::Query;
            } else if (c == '#' && !eof) {
              url_.fragment = "";
              state = State::Fragment;
            } else if (!eof) {
              url_.query.reset();
              // The last segment of the base is replaced: "c" against /a/b gives /a/c.
              if (!url_.path.empty()) url_.path.pop_back();
              state = State::Path;
              --p_;
            }
          }
          break;
        case State::RelativeSlash:
          if (c == '/' || c == '\\') {
            // Two slashes start a new authority, of which only the scheme comes from the base. A
            // single slash keeps the authority and drops the base's path.
            state = State::SpecialAuthorityIgnoreSlashes;
          } else {
            copy_authority();
            state = State::Path;
            --p_;
          }
          break;
        case State::PathStart:
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
          break;
        case State::Path:
          if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            const bool slash = c == '/' || c == '\\';
            if (is_double_dot(buffer)) {
              if (!url_.path.empty()) url_.path.pop_back();
              // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
              // "/a/b/.." becomes "/a/". At the root there is nothing to remove, so ".." cannot
              // climb above it.
              if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(buffer)) {
              if (!slash) url_.path.emplace_back();
            } else {
              url_.path.push_back(buffer);
            }
            buffer.clear();
            if (c == '?' && !eof) {
              // An empty query differs from none: "?" alone is kept and written back by href().
              url_.query = "";
              state = State::Query;
            } else if (c == '#' && !eof) {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            percent_encode_into(buffer, std::string_view(&in_[p_], 1), EncodeSet::Path);
          }
          break;
        case State::Query:
          if (eof || c == '#') {
            percent_encode_into(*url_.query, buffer, EncodeSet::SpecialQuery);
            buffer.clear();
            if (c == '#' && !eof) {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            buffer += c;
          }
          break;
        case State::Fragment:
          if (!eof) percent_encode_into(*url_.fragment, std::string_view(&in_[p_], 1), EncodeSet::Fragment);
          break;
      }
      // Done once a state consumed the end without stepping back over it.
      if (eof && p_ == in_.size()) break;
    }
    return std::move(url_);
  }

 private:
  bool next_is(char c) const { return p_ + 1 < in_.size() && in_[p_ + 1] == c; }
  void copy_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  std::string in_;
  const WebUrl* base_;
  std::size_t p_ = 0;
  WebUrl url_;
};

}  // namespace

// Nothing is encoded or checked here; the parts must already be in their encoded form. A slash
// goes before each segment, so a path ending in an empty segment ends in "/".
std::string WebUrl::href(bool with_fragment) const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  for (const auto& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  if (with_fragment && fragment) out += "#" + *fragment;
  return out;
}

std::uint16_t WebUrl::effective_port() const { return port.value_or(default_port(scheme)); }

std::optional<WebUrl> parse_web_url(std::string_view input, const WebUrl* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  // Tabs and line breaks go from the middle too, so a scheme split by a newline still parses.
  // Invalid UTF-8 is replaced before parsing, and the Parser thus works on well-formed text.
  std::string cleaned;
  for (char c : utf8_lossy(input.substr(begin, end - begin)))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  return Parser(std::move(cleaned), base).run();
}

}  // namespace qirvo
