#pragma once
// The kinds of setting the schema declares, and their readers. Each constant
// of the generated settings_schema.h is one of these: the key and its
// default. A reader takes the stored member (null when the key is missing)
// and answers the default when the member is missing or of another JSON
// type, so every native reader applies the schema's default. (Choices and
// ranges are the page's to offer; a stored value outside them is read as it
// is.)
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qirvo::settings {

struct BoolSetting {
  std::string_view key;
  bool fallback;
};

struct IntSetting {
  std::string_view key;
  std::int64_t fallback;
};

struct TextSetting {
  std::string_view key;
  std::string_view fallback;
};

// A list or an object, handed out as stored.
struct JsonSetting {
  std::string_view key;
  std::string_view fallback_json;
};

bool setting_value(const Json& member, const BoolSetting& setting);
std::int64_t setting_value(const Json& member, const IntSetting& setting);
std::string setting_value(const Json& member, const TextSetting& setting);
Json setting_value(const Json& member, const JsonSetting& setting);

// The member `key` of a settings object; null when missing or not an object.
const Json& setting_member(const Json& config, std::string_view key);

// The setting as `config` holds it.
template <class Setting>
auto setting_value_in(const Json& config, const Setting& setting) {
  return setting_value(setting_member(config, setting.key), setting);
}

}  // namespace qirvo::settings
