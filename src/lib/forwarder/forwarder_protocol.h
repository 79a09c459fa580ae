#pragma once
// The forwarder's request grammar: query decoding, the diagnostics id, the
// caller's header object and the Range text shown in the log. Pure
// functions; the server and the upstream fetch build on them.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qirvo::forwarder {

using QueryMap = std::unordered_map<std::string, std::string>;

// "+" is a space, "%XY" a byte; a "%" without two hex digits stays literal.
// The bytes are read as UTF-8, invalid sequences becoming U+FFFD.
std::string percent_decode_component(std::string_view text);

// The query of a request target (everything after its first "?"); for a key
// given twice the last value wins.
QueryMap parse_forwarder_query(std::string_view target);

// The caller's correlation id when valid (at most 100 of A-Z a-z 0-9 - :).
std::optional<std::string> valid_diagnostic_id(const QueryMap& query);

// The request headers the caller asked for, in the object's order, names in
// lower case; an unusable `headers` value gives none at all.
std::vector<std::pair<std::string, std::string>> caller_headers(const QueryMap& query);

// The Range text as the log may show it, or nullopt.
std::optional<std::string> sanitize_range_value(std::string_view text);

bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

}  // namespace qirvo::forwarder
