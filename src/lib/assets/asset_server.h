#pragma once
// Turns a request to the application's origin into an answer from the
// embedded asset table: path clean-up, the look-up fall-backs and the
// content type. Pure: the shell's scheme handler only copies the answer out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"

namespace qirvo {

// The application's fixed origin. Storage is keyed by it, so it never changes.
inline constexpr std::string_view kAppScheme = "qirvo";
inline constexpr std::string_view kAppOrigin = "qirvo://localhost";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string allow_origin;  // Access-Control-Allow-Origin
  std::vector<std::uint8_t> body;
};

// `uri`: the whole request URI ("qirvo://localhost/mainWindow.html?x#y"), or
// just its path part.
AssetResponse serve_asset_request(const EmbeddedAssetTable& table, std::string_view uri);

// The content type for `name` (the requested name) and its bytes.
std::string asset_content_type(std::string_view name, const std::vector<std::uint8_t>& bytes);

}  // namespace qirvo
