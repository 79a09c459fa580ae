#pragma once
// The web interface compiled into the executable: one Brotli stream per file
// of the web build's output, keyed by "/" + its path. The table is generated
// at build time (tools/gen_assets.cpp) and only read at run time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qirvo {

struct EmbeddedAsset {
  std::string_view key;  // "/mainWindow.html", "/assets/main-XXXXXXXX.js", ...
  const std::uint8_t* data;
  std::size_t size;
};

class EmbeddedAssetTable {
 public:
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> entries);

  // The asset's plain bytes; nullopt when the key is not stored (exact,
  // case-sensitive match) or its stream does not decompress. Decompresses on
  // every call: nothing is cached.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

 private:
  std::span<const EmbeddedAsset> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// One complete Brotli stream decoded into a new buffer; nullopt when the
// stream is malformed or ends early.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The table generated from the web build, linked into the player only.
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace qirvo
