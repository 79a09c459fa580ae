#pragma once
// Byte-level text helpers shared by the URL readers (custom schemes, the
// forwarder's query) and everything that must hand UTF-8 to JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

// 0-15 for a hexadecimal digit, -1 otherwise.
int hex_digit_value(char c);

// Percent-decodes to raw bytes. `plus_as_space` for form-encoded query parts.
// A '%' not followed by two hex digits stays as it is.
std::string percent_decode_lenient(std::string_view text, bool plus_as_space);
// The same, but nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// An HTTP token (RFC 9110): method and header names, media types.
bool is_http_token(std::string_view text);

// Visible ASCII characters and tabs only: a header value that may be handed
// on (to a page, into a later request) as it came.
bool is_visible_ascii_or_tab(std::string_view text);

// Without leading and trailing ASCII white space (space, tab, CR, LF, FF,
// VT): header lines, header values, settings texts.
std::string_view trim_ascii_whitespace(std::string_view text);

// A non-negative decimal number of 1 to 19 digits and nothing else (no sign,
// no blanks): Content-Length and Content-Range figures. nullopt otherwise.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Lower-cases ASCII letters only (header names, schemes, hosts, labels):
// locale-independent, other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Replaces ill-formed UTF-8 with U+FFFD, one per maximal ill-formed subpart
// (the WHATWG decoder's rule), so a single bad byte never hides the rest.
std::string utf8_lossy(std::string_view bytes);

// The non-empty pieces of a list written as one text with a separator
// ("a,,b," with ',' gives "a", "b"): how build settings carry lists.
std::vector<std::string> split_nonempty(std::string_view text, char separator);

}  // namespace qirvo
