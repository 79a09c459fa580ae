// Build-time generator: turns the settings schema into the host's typed
// settings, one constant per key (its key, kind and default) and the list of
// secret keys.
//
//   qirvo-gen-settings <settings-schema.json> <output .h>
//
// A schema entry the generator does not understand ends the build with a
// message naming the key.
#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Json = nlohmann::json;

// "network.proxy.host" -> "kNetworkProxyHost", "$schema-version" -> "kSchemaVersion".
std::string constant_name(const std::string& key) {
  std::string out = "k";
  bool upper = true;
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string raw(const std::string& text) { return "R\"qirvo(" + text + ")qirvo\""; }

std::string render(const Json& schema) {
  std::ostringstream h;
  h << "// Generated from src/lib/settings/settings-schema.json by tools/gen_settings.cpp; do not edit.\n"
       "#pragma once\n#include <array>\n#include <string_view>\n\n"
       "#include \"settings/setting_kinds.h\"\n\nnamespace qirvo::settings {\n\n";
  std::string secrets;
  std::size_t secret_count = 0;
  for (const auto& entry : schema) {
    const std::string key = entry.at("key").get<std::string>();
    const std::string type = entry.at("type").get<std::string>();
    const std::string name = constant_name(key);
    const bool has_default = entry.contains("default");
    const Json fallback = entry.value("default", Json());
    const Json choices = entry.value("choices", Json::array());
    try {
      if (type == "boolean") {
        h << "inline constexpr BoolSetting " << name << "{" << raw(key) << ", "
          << (has_default && fallback.get<bool>() ? "true" : "false") << "};\n";
      } else if (type == "integer") {
        for (const auto& c : choices) (void)c.get<long long>();
        h << "inline constexpr IntSetting " << name << "{" << raw(key) << ", "
          << (has_default ? fallback.get<long long>() : 0) << "};\n";
      } else if (type == "text" || type == "choice") {
        if (type == "choice" && choices.empty()) throw std::runtime_error("a choice without choices");
        for (const auto& c : choices) (void)c.get<std::string>();
        h << "inline constexpr TextSetting " << name << "{" << raw(key) << ", "
          << raw(has_default ? fallback.get<std::string>() : "") << "};\n";
      } else if (type == "list" || type == "object") {
        h << "inline constexpr JsonSetting " << name << "{" << raw(key) << ", " << raw(fallback.dump()) << "};\n";
      } else {
        throw std::runtime_error("unknown type \"" + type + "\"");
      }
    } catch (const std::exception& ex) {
      throw std::runtime_error("settings schema, " + key + ": " + ex.what());
    }
    if (entry.value("secret", false)) {
      secrets += (secrets.empty() ? "" : ", ") + raw(key);
      ++secret_count;
    }
  }
  h << "\n// Members whose text values the store keeps sealed in the file.\n"
    << "inline constexpr std::array<std::string_view, " << secret_count << "> kSecretKeys{" << secrets << "};\n"
    << "\n}  // namespace qirvo::settings\n";
  return h.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qirvo-gen-settings <settings-schema.json> <output .h>\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text = render(Json::parse(in));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& ex) {
    std::cerr << "qirvo-gen-settings: " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
