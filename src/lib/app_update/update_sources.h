#pragma once
// Where releases come from: the build's settings for the update check and
// the package download. A build leaves them empty unless it is configured
// with a release source; such a build has in-app updates switched off.
#include <string>
#include <string_view>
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

// Whether a package address is one of this project's release assets: it
// begins with `asset_prefix` and is written the way a URL parser writes it
// back (so no dot segment, backslash or other text the client would rewrite
// before sending), and no path segment hides a slash or backslash as a
// percent-escape, which servers may decode into another path. A text
// comparison alone lets "<prefix>../../elsewhere/" through: libcurl, like
// every client, resolves the dot segments first.
bool is_release_asset_url(std::string_view url, std::string_view asset_prefix);

// The values this program was built with.
const UpdateSources& build_update_sources();

// The sources in effect: the build's, except that under automation the
// simulated services' values "updater.manifestUrl", "updater.mirrors"
// (prefixes separated by "|") and "updater.assetPrefix" take their places.
UpdateSources update_sources();

}  // namespace qirvo::app_update
