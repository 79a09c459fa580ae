#pragma once
// Where releases come from: the build's settings for the update check and
// the package download. A build leaves them empty unless it is configured
// with a release source; such a build has in-app updates switched off.
#include <string>
#include <vector>

namespace qirvo::app_update {

struct UpdateSources {
  // The newest release's manifest (https, ".../releases/latest/download/latest.json").
  std::string manifest_url;
  // Tried in this order: the download mirrors (each put in front of a whole
  // URL), then "" for the direct address.
  std::vector<std::string> prefixes;
  // Every package address must begin with it (".../releases/download/").
  std::string asset_prefix;
  // The manifest's key of this build's platform ("linux-x86_64").
  std::string platform;

  // A manifest address and the asset prefix are both set.
  bool configured() const { return !manifest_url.empty() && !asset_prefix.empty(); }
};

// The values this program was built with.
const UpdateSources& build_update_sources();

// The sources in effect: the build's, except that under automation the
// simulated services' values "updater.manifestUrl", "updater.mirrors"
// (prefixes separated by "|") and "updater.assetPrefix" take their places.
UpdateSources update_sources();

}  // namespace qirvo::app_update
