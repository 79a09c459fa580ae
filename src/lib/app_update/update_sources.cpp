/*
 * Assembles the addresses that updates come from and judges whether a package address belongs to
 * them. The build's settings are made once and kept; each request for the sources in effect copies
 * them and lays the simulated values over the copy. Both paths split mirrors the same way, so the
 * direct address stays the last resort.
 */
#include "app_update/update_sources.h"

#include <string_view>

#include "core/text_bytes.h"
#include "http/web_url.h"
#include "network/simulated_services.h"

// Set by src/CMakeLists.txt from the build's cache settings.
#ifndef QIRVO_UPDATE_MANIFEST_URL
#error "the update sources are build settings (src/CMakeLists.txt)"
#endif

namespace qirvo::app_update {
namespace {

// The mirrors as one text, separated by "|", then the direct address.
std::vector<std::string> source_prefixes(std::string_view mirrors) {
  auto prefixes = split_nonempty(mirrors, '|');
  // "m1|m2" becomes "m1", "m2", "", and an empty text leaves just the direct address.
  prefixes.emplace_back();
  return prefixes;
}

}  // namespace

bool is_release_asset_url(std::string_view url, std::string_view asset_prefix) {
  // An empty prefix would match every address, so it is refused.
  if (asset_prefix.empty() || url.substr(0, asset_prefix.size()) != asset_prefix) return false;
  auto parsed = parse_web_url(url);
  if (!parsed || parsed->scheme != "https" || parsed->href(true) != url) return false;
  for (const auto& segment : parsed->path) {
    // Escapes may be written in either case, so "%2F" and "%2f" must look alike.
    const std::string lower = ascii_lower(segment);
    if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) return false;
  }
  return true;
}

const UpdateSources& build_update_sources() {
  static const UpdateSources sources = [] {
    UpdateSources s;
    s.manifest_url = QIRVO_UPDATE_MANIFEST_URL;
    s.prefixes = source_prefixes(QIRVO_UPDATE_MIRRORS);
    s.asset_prefix = QIRVO_RELEASE_ASSET_PREFIX;
    s.platform = QIRVO_UPDATE_PLATFORM;
    return s;
  }();
  return sources;
}

UpdateSources update_sources() {
  UpdateSources sources = build_update_sources();
  if (auto url = simulated_service_value("updater.manifestUrl")) sources.manifest_url = *url;
  if (auto mirrors = simulated_service_value("updater.mirrors")) sources.prefixes = source_prefixes(*mirrors);
  if (auto prefix = simulated_service_value("updater.assetPrefix")) sources.asset_prefix = *prefix;
  return sources;
}

}  // namespace qirvo::app_update
