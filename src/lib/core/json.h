#pragma once
// One JSON type for the whole host. nlohmann::json keeps object members in a
// std::map, whose std::string ordering is the byte order of the UTF-8 key
// text: every object written at run time therefore comes out with its keys
// sorted, as the settings file, the diagnostics log and the event payloads
// require. Records whose fields keep a declared order are built as
// OrderedJson and serialised to text before they travel.
#include <nlohmann/json.hpp>

namespace qirvo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact form, UTF-8 written as it is; invalid UTF-8 in a string throws.
inline std::string to_compact(const Json& value) { return value.dump(); }
inline std::string to_compact(const OrderedJson& value) { return value.dump(); }

}  // namespace qirvo
