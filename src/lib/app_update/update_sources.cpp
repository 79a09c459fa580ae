#include "app_update/update_sources.h"

#include <string_view>

// Set by src/CMakeLists.txt from the build's cache settings.
#ifndef QIRVO_UPDATE_MANIFEST_URL
#error "the update sources are build settings (src/CMakeLists.txt)"
#endif

namespace qirvo::app_update {

const UpdateSources& build_update_sources() {
  static const UpdateSources sources = [] {
    UpdateSources s;
    s.manifest_url = QIRVO_UPDATE_MANIFEST_URL;
    // The mirrors come as one text, separated by "|".
    std::string_view mirrors = QIRVO_UPDATE_MIRRORS;
    while (!mirrors.empty()) {
      auto bar = mirrors.find('|');
      if (auto one = mirrors.substr(0, bar); !one.empty()) s.prefixes.emplace_back(one);
      mirrors = bar == std::string_view::npos ? std::string_view{} : mirrors.substr(bar + 1);
    }
    s.prefixes.emplace_back();
    s.asset_prefix = QIRVO_RELEASE_ASSET_PREFIX;
    s.platform = QIRVO_UPDATE_PLATFORM;
    return s;
  }();
  return sources;
}

}  // namespace qirvo::app_update
