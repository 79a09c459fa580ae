/*
 * Converts the relay's records from and to JSON. Options arrive as an object or as a positional
 * array, and both shapes go through read_field, so they get the same type checks and fail with the
 * same std::invalid_argument. The two serialisers write answers as compact JSON text.
 */
#include "http/relay_records.h"

#include <stdexcept>

namespace qirvo::http {
namespace {

[[noreturn]] void refuse(const std::string& expected, const std::string& why) {
  throw std::invalid_argument(why + ", expected " + expected);
}

// JSON integers may be stored signed or unsigned, so both are accepted when not negative. A
// floating-point value is refused, even 5.0.
std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

void read_field(HttpOptions& o, const char* name, const Json& v, const std::string& expected) {
  // Null leaves the field unset, which is also how the array form skips a position.
  if (v.is_null()) return;
  const std::string key = name;
  if (key == "method" || key == "responseType") {
    if (!v.is_string()) refuse(expected, "`" + key + "` must be a string");
    (key == "method" ? o.method : o.response_type) = v.get<std::string>();
  } else if (key == "headers") {
    if (!v.is_object()) refuse(expected, "`headers` must be an object of strings");
    std::map<std::string, std::string> map;
    for (auto& [k, value] : v.items()) {
      if (!value.is_string()) refuse(expected, "`headers` must be an object of strings");
      map[k] = value.get<std::string>();
    }
    o.headers = std::move(map);
  } else if (key == "body") {
    // Any JSON type is accepted here and kept as it is.
    o.body = v;
  } else if (key == "timeout") {
    auto n = whole_number(v);
    if (!n) refuse(expected, "`timeout` must be a non-negative whole number");
    o.timeout = *n;
  } else if (key == "form" || key == "formData") {
    if (!v.is_object()) refuse(expected, "`" + key + "` must be an object");
    (key == "form" ? o.form : o.form_data) = v;
  } else if (key == "binary") {
    if (!v.is_array()) refuse(expected, "`binary` must be an array of bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v.size());
    for (const auto& b : v) {
      auto n = whole_number(b);
      // The range check makes the cast below lossless; a single 256 refuses the whole array.
      if (!n || *n > 255) refuse(expected, "`binary` must be an array of bytes");
      bytes.push_back(static_cast<std::uint8_t>(*n));
    }
    o.binary = std::move(bytes);
  }
}

// The order is the array form's layout, so index 3 is the time-out. A new name also needs the
// literal 8s in parse_http_options raised.
constexpr const char* kFields[] = {"method", "headers", "body", "timeout", "form", "formData", "binary", "responseType"};

}  // namespace

HttpOptions parse_http_options(const Json& value) {
  HttpOptions o;
  if (value.is_object()) {
    // Looking up known names only means that unknown keys are ignored.
    for (const char* f : kFields)
      if (auto it = value.find(f); it != value.end()) read_field(o, f, *it, "struct HttpOptions");
    return o;
  }
  if (value.is_array()) {
    if (value.size() != 8) refuse("struct HttpOptions with 8 elements", "invalid length " + std::to_string(value.size()));
    for (size_t i = 0; i < 8; ++i) read_field(o, kFields[i], value[i], "struct HttpOptions with 8 elements");
    return o;
  }
  refuse("struct HttpOptions", std::string("invalid type: ") + value.type_name());
}

std::string serialize_http_response(const HttpResponse& r) {
  OrderedJson out;
  out["statusCode"] = r.status_code;
  OrderedJson headers = OrderedJson::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  out["headers"] = std::move(headers);
  out["body"] = r.body;
  // An empty but present vector still writes the key.
  if (r.bytes) out["bytes"] = *r.bytes;
  // Invalid UTF-8 in a body or header becomes the replacement character; the default handler would
  // throw.
  return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string serialize_probe_result(const ProbeResult& r) {
  OrderedJson out;
  out["statusCode"] = r.status_code;
  out["contentType"] = r.content_type;
  return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace qirvo::http
