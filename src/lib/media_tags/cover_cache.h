#pragma once
// The cover cache: embedded pictures written out as image files so the pages
// can show them through the asset protocol. The folder is the program's own
// (0700, under the user's cache folder), never a shared temporary folder, and
// the cache deletes only files whose names it makes itself.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qirvo::media_tags {

// "<cache>/QirvoPlayer/covers"; nullopt when the system names no cache folder.
std::optional<std::filesystem::path> cover_cache_folder();

// "png", "jpg", "gif", "bmp", "tif", "webp" or "avif" by the leading bytes;
// "jpg" when nothing matches.
std::string image_extension_from_bytes(std::string_view data);
// True when the bytes begin like one of the image formats above.
bool looks_like_image(std::string_view data);
// The extension for a picture's MIME type; by the bytes for any other type.
std::string cover_extension(const std::string& mime, std::string_view data);

// The file name characters a cache name may not hold become "_", cut to 48
// characters; "cover" is appended when nothing but "_" is left.
std::string sanitize_cover_name(const std::string& file_name);
// "<fnv1a 8 hex><second 8 hex>-<stem>" for the key text.
std::string cover_base_name(const std::string& key, const std::string& file_name);
// True for a name the cache makes: 16 hex digits, "-", a stem, "." and 1 to 5
// ASCII letters or digits.
bool is_cache_name(std::string_view name);

// Exports the cover of `audio_path` into `folder`: the path of the cached
// image, or nullopt when the file has no picture. Throws TagError for reader
// failures and std::runtime_error for write failures.
std::optional<std::string> export_cover(const std::string& audio_path, const std::filesystem::path& folder,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Deletes the cache's own files older than 30 days; other files stay.
void prune_cover_cache(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace qirvo::media_tags
