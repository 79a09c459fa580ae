#pragma once
// Where releases come from: the build's settings for the update check and
// the package download.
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
};

// The values this program was built with.
const UpdateSources& build_update_sources();

}  // namespace qirvo::app_update
