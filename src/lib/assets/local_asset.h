#pragma once
// The asset protocol: local files for the pages' images and fetches at
// asset://localhost/<the absolute path as one URI component>. Its scope is
// every local path (the player shows covers and reads files from wherever the
// user keeps music); only the application's own pages may read the answers.
#include <optional>
#include <string>
#include <string_view>

namespace qirvo {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// The local path an asset URI names; nullopt for another scheme or host, a
// path that is not absolute, or one with a NUL byte or invalid UTF-8. Query
// and fragment are ignored.
std::optional<std::string> local_asset_path(std::string_view uri);

}  // namespace qirvo
