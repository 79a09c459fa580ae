/*
 * Answers a setting from its stored JSON member by type check alone, without conversion: a stored
 * 1.0 is not an integer, nor is "true" a boolean, so both give the fallback.
 */
#include "settings/setting_kinds.h"

namespace qirvo::settings {

bool setting_value(const Json& member, const BoolSetting& setting) {
  return member.is_boolean() ? member.get<bool>() : setting.fallback;
}

std::int64_t setting_value(const Json& member, const IntSetting& setting) {
  return member.is_number_integer() ? member.get<std::int64_t>() : setting.fallback;
}

std::string setting_value(const Json& member, const TextSetting& setting) {
  return member.is_string() ? member.get<std::string>() : std::string(setting.fallback);
}

Json setting_value(const Json& member, const JsonSetting& setting) {
  // Null alone selects the fallback here; a member of any other type is handed out unchecked.
  return member.is_null() ? Json::parse(setting.fallback_json) : member;
}

const Json& setting_member(const Json& config, std::string_view key) {
  // Every miss returns a reference to this one null, so it has to outlive the call; a hit points
  // into config and lives only as long as that does.
  static const Json none;
  if (!config.is_object()) return none;
  auto it = config.find(key);
  return it == config.end() ? none : *it;
}

}  // namespace qirvo::settings
