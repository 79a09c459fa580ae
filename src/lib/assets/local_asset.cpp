/*
 * Turns an asset URI into a decoded, checked local path.
 */
#include "assets/local_asset.h"

#include "core/text_bytes.h"

namespace qirvo {

std::optional<std::string> local_asset_path(std::string_view uri) {
  const std::string prefix = std::string(kAssetOrigin) + "/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view encoded = uri.substr(prefix.size());
  // Cut before decoding, so an escaped %3F or %23 stays in the file name.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto decoded = percent_decode_strict(encoded);
  if (!decoded) return std::nullopt;
  std::string path = std::move(*decoded);
  // %2Fa.png decodes to /a.png and passes; a.png is refused.
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) return std::nullopt;
  return path;
}

}  // namespace qirvo
