#pragma once
// Text decoding of relayed answers: the encoding labels of the WHATWG
// Encoding Standard (what a web page would accept in a charset parameter),
// mapped onto ICU converters.
#include <optional>
#include <string>
#include <string_view>

namespace qirvo::http {

// The canonical encoding name ("UTF-8", "GBK", "Shift_JIS", "windows-1252",
// ...) of a label, after trimming ASCII white space and ignoring case;
// nullopt for an unknown label.
std::optional<std::string> encoding_for_label(std::string_view label);

// Every canonical encoding name of the table (for tests and checks).
const char* const* all_encodings();

// Decodes `bytes` (no byte-order-mark handling) to UTF-8; malformed or
// unmapped sequences become U+FFFD.
std::string decode_to_utf8(std::string_view bytes, const std::string& encoding);

// The "charset" parameter of a Content-Type text that parses as a MIME type.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The body as text: the charset of the Content-Type when it names a known
// encoding, UTF-8 otherwise; a leading byte-order mark overrides both and is
// dropped.
std::string decode_response_text(std::string_view body, const std::optional<std::string>& content_type);

}  // namespace qirvo::http
