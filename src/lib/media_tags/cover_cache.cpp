/*
 * Keeps embedded covers as image files whose names are derived from the audio file's path,
 * modification time and size, so a changed audio file gets a new name and its old image is no
 * longer found. An export first looks for that name in the folder listing, and only on a miss
 * reads the picture, writes it durably, removes files of the same base name with another extension
 * and prunes by age. The folder itself is the only state: nothing is held in memory between calls.
 * Deletion by age goes through the strict name test, so foreign files in the folder stay.
 */
#include "media_tags/cover_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/durable_file.h"
#include "core/known_folders.h"
#include "core/text_bytes.h"
#include "media_tags/tag_reading.h"

namespace qirvo::media_tags {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxAgeSeconds = 2'592'000;  // 30 days

bool starts(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

// Eight digits with leading zeros, plus the terminator, fill the nine bytes; is_cache_name()
// relies on the fixed width.
std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Whole milliseconds: 1 s and 500,000,000 ns give 1500. Times before 1970 count as 0.
std::int64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Regular files of the folder (links and folders left out), by name.
template <typename Visit>
void each_regular_file(const fs::path& folder, Visit visit) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, such as one not created yet, counts as empty.
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    // The link itself is examined, not its target, so a link to a regular file fails the type
    // test.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The visitor ends the listing by answering false. The name points into the directory entry,
    // so a visitor that keeps it must copy it.
    if (!visit(std::string_view(entry->d_name), st)) break;
  }
  ::closedir(dir);
}

}  // namespace

std::optional<fs::path> cover_cache_folder() {
  auto base = known_folders::cache();
  if (!base) return std::nullopt;
  return *base / known_folders::kAppFolder / "covers";
}

bool looks_like_image(std::string_view d) {
  // The signatures with a zero byte inside need the explicit length of 4; a plain literal would
  // end at the zero.
  return starts(d, "\xFF\xD8") || starts(d, "\x89PNG\r\n\x1A\n") || starts(d, "GIF8") ||
         (d.size() > 3 && starts(d, "BM")) || starts(d, std::string_view("II*\0", 4)) ||
         starts(d, std::string_view("MM\0*", 4)) || (d.size() >= 13 && starts(d, "RIFF") && d.substr(8, 4) == "WEBP") ||
         (d.size() >= 13 && d.substr(4, 4) == "ftyp" && (d.substr(8, 4) == "avif" || d.substr(8, 4) == "avis"));
}

std::string image_extension_from_bytes(std::string_view d) {
  if (d.size() < 2) return "jpg";
  if (starts(d, "\xFF\xD8")) return "jpg";
  if (d.size() >= 8 && starts(d, "\x89PNG\r\n\x1A\n")) return "png";
  if (d.size() <= 3) return starts(d, "BM") ? "bmp" : "jpg";
  if (starts(d, "GIF8")) return "gif";
  if (starts(d, "BM")) return "bmp";
  if (starts(d, std::string_view("II*\0", 4)) || starts(d, std::string_view("MM\0*", 4))) return "tif";
  // The size test comes before the reads at offsets 4 and 8, since substr throws when the offset
  // lies past the end.
  if (d.size() >= 13) {
    if (starts(d, "RIFF") && d.substr(8, 4) == "WEBP") return "webp";
    if (d.substr(4, 4) == "ftyp") return d.substr(8, 4) == "avif" ? "avif" : "jpg";
  }
  return "jpg";
}

// A known MIME type wins over the bytes. Types not listed, such as image/webp, and an empty one
// are settled by the signature.
std::string cover_extension(const std::string& mime, std::string_view data) {
  const std::string m = ascii_lower(mime);
  if (m == "image/png") return "png";
  if (m == "image/jpeg" || m == "image/jpg") return "jpg";
  if (m == "image/tiff") return "tif";
  if (m == "image/bmp") return "bmp";
  if (m == "image/gif") return "gif";
  return image_extension_from_bytes(data);
}

std::string sanitize_cover_name(const std::string& file_name) {
  // Works on scalar values: the name is UTF-8 (lossy-decoded by the caller).
  std::string out;
  size_t count = 0;
  // The limit counts characters, not bytes: 48 characters of three bytes each give a stem of 144
  // bytes.
  for (size_t i = 0; i < file_name.size() && count < 48;) {
    unsigned char c = static_cast<unsigned char>(file_name[i]);
    // The lead byte gives the sequence length: 0x41 stands alone, 0xC3 starts two bytes, 0xE4
    // three, 0xF0 four.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps a sequence cut off at the end of the name from reading past it.
    len = std::min(len, file_name.size() - i);
    std::uint32_t cp = c;
    // Only two-byte sequences are decoded, because the control characters 0x80 to 0x9F are encoded
    // in two bytes. Longer ones keep their lead byte as value, 0xE0 or more, which no test below
    // replaces.
    if (len == 2) cp = ((c & 0x1F) << 6) | (file_name[i + 1] & 0x3F);
    const bool replace = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
                         (cp < 0x80 && std::strchr("<>:\"/\\|?*", static_cast<char>(cp)) != nullptr);
    if (replace) out += '_';
    else out.append(file_name, i, len);
    i += len;
    ++count;
  }
  if (out.find_first_not_of('_') == std::string::npos) out += "cover";
  return out;
}

// Two 32-bit hashes run over the same bytes with different start values and multipliers, so two
// keys share a prefix only if both collide. The unsigned products wrap by design.
std::string cover_base_name(const std::string& key, const std::string& file_name) {
  std::uint32_t first = 2166136261u, second = 560337771u;
  for (unsigned char byte : key) {
    first = (first ^ byte) * 16777619u;
    second = (second ^ byte) * 2246822507u;
  }
  return hex8(first) + hex8(second) + "-" + sanitize_cover_name(file_name);
}

bool is_cache_name(std::string_view name) {
  // The shortest name has 16 digits, "-", one stem character, "." and one extension character: 20
  // in all.
  if (name.size() < 20 || name[16] != '-') return false;
  for (size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return false;
  const auto dot = name.find_last_of('.');
  // The stem starts at index 17, so a dot there or earlier would leave it empty.
  if (dot == std::string_view::npos || dot <= 17) return false;
  const auto ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return false;
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

void prune_cover_cache(const fs::path& folder, std::chrono::system_clock::time_point now) {
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::vector<std::string> old;
  // Names are gathered first and deleted after the listing is closed, so the folder does not
  // change while it is being read.
  each_regular_file(folder, [&](std::string_view name, const struct stat& st) {
    if (is_cache_name(name) && now_s - st.st_mtim.tv_sec > kMaxAgeSeconds) old.emplace_back(name);
    return true;
  });
  for (const auto& name : old) ::unlink((folder / name).c_str());
}

std::optional<std::string> export_cover(const std::string& audio_path, const fs::path& folder,
                                        std::chrono::system_clock::time_point now) {
  struct stat st {};
  // Stands in when the audio file cannot be examined; the lookup still runs, and a miss leaves the
  // error to read_cover().
  std::string version = "0-0";
  if (::stat(audio_path.c_str(), &st) == 0) version = std::to_string(mtime_ms(st)) + "-" + std::to_string(st.st_size);
  const auto slash = audio_path.find_last_of('/');
  const std::string file_name = utf8_lossy(slash == std::string::npos ? audio_path : audio_path.substr(slash + 1));
  const std::string base = cover_base_name(audio_path + "|" + version, file_name);

  // A hit costs one listing: the audio file is not opened.
  std::optional<std::string> hit;
  each_regular_file(folder, [&](std::string_view name, const struct stat& entry) {
    // An empty file is not taken as a hit, so the cover is exported again. The dot must follow the
    // base directly, otherwise a longer stem with the same beginning would match.
    if (entry.st_size > 0 && name.size() > base.size() + 1 && name.substr(0, base.size()) == base &&
        name[base.size()] == '.') {
      const auto ext = name.substr(base.size() + 1);
      bool alnum = ext.size() <= 5;
      for (char c : ext) alnum = alnum && std::isalnum(static_cast<unsigned char>(c));
      if (alnum) {
        hit = (folder / std::string(name)).string();
        return false;
      }
    }
    return true;
  });
  if (hit) return hit;

  auto cover = read_cover(audio_path);
  if (!cover) return std::nullopt;
  const std::string target_name = base + "." + cover_extension(cover->mime, cover->data);
  const fs::path target = folder / target_name;
  // Created only once there is a picture to write; a file without a cover leaves no folder behind.
  if (!known_folders::create_private_dir(folder)) throw std::runtime_error("无法创建封面缓存目录: " + folder.string());
  const auto written = write_file_durably(target, cover->data);
  if (!written.ok) throw std::runtime_error(written.error);

  // The same base with another extension is a leftover for the same audio version: writing
  // base.jpg removes base.png. The file just written is kept by its full name.
  std::vector<std::string> older;
  each_regular_file(folder, [&](std::string_view name, const struct stat&) {
    if (name != target_name && name.size() > base.size() && name.substr(0, base.size() + 1) == base + ".")
      older.emplace_back(name);
    return true;
  });
  for (const auto& name : older) ::unlink((folder / name).c_str());
  // A hit returns before this point and does not touch the image's time, so age counts from the
  // writing of the image, not from its last use.
  prune_cover_cache(folder, now);
  return target.string();
}

}  // namespace qirvo::media_tags
