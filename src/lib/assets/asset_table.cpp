/*
 * Looks up a requested key in the generated table and decodes its Brotli stream in memory. The
 * constructor builds a hash index from key to entry position, get finds the entry through it, and
 * brotli_decompress decodes into a buffer that grows on demand.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace qirvo {

// Entries and index keys are views, so the array and its key text must outlive the table. With
// duplicate keys emplace keeps the first.
EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {
  index_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].key, i);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  const EmbeddedAsset& entry = entries_[it->second];
  return brotli_decompress({entry.data, entry.size});
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The size is never zero, since doubling zero would make no room. A 100-byte stream starts with
  // 100 bytes, then tries 200 and 400.
  out.resize(stream.size() < 64 ? 64 : stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::size_t written = 0;
  for (;;) {
    // Recomputed each round, because resize may move the buffer.
    std::uint8_t* next_out = out.data() + written;
    std::size_t available_out = out.size() - written;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one stream.
        if (available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: out.resize(out.size() * 2); break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

}  // namespace qirvo
