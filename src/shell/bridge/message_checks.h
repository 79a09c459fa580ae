#pragma once
// The checks every bridge message, answer piece and upload goes through: the
// window's token, compared in constant time, and JSON read with a depth limit.
#include <string>

#include "core/json.h"

namespace qirvo::bridge {

bool same_token(const std::string& a, const std::string& b);

// Throws on malformed JSON and on nesting deeper than the bridge accepts, so
// that a hostile nesting cannot exhaust the host's stack.
Json parse_limited(const std::string& text);

}  // namespace qirvo::bridge
