/*
 * Reads metadata, lyric and cover, opening the file anew for each call. Values come from the
 * selected tag and pass through filters that turn blank text and unusable numbers into nullopt.
 */
#include "media_tags/tag_reading.h"

#include <cctype>

namespace qirvo::media_tags {

bool is_blank(const std::string& text) {
  // The unsigned type matters: isspace is undefined for negative values, which UTF-8 bytes can
  // give as plain char. Empty text counts as blank.
  for (unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

namespace {
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}
// The leading whole number of a numbering item, as tags write it: "7",
// "07", "3/12" or " 2 / 2".
std::optional<int> leading_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t at = 0;
  while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
  long value = 0;
  std::size_t digits = 0;
  // Stops at the first non-digit, so "3/12" gives 3 and "07" gives 7. The six-digit cap keeps the
  // value within int.
  for (; at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at])) && digits < 6; ++at, ++digits)
    value = value * 10 + ((*text)[at] - '0');
  if (digits == 0 || value == 0) return std::nullopt;
  return static_cast<int>(value);
}
}  // namespace

AudioFileMeta read_meta(const std::string& path) {
  auto file = open_audio_file(path);
  AudioFileMeta meta;
  auto* tag = file->selected_tag();
  // A null tag is fine here: item_text answers nullopt, and the duration is still filled in.
  meta.title = non_blank(item_text(tag, "TITLE"));
  meta.artist = non_blank(item_text(tag, "ARTIST"));
  meta.album = non_blank(item_text(tag, "ALBUM"));
  meta.track_number = leading_number(item_text(tag, "TRACKNUMBER"));
  meta.disc_number = leading_number(item_text(tag, "DISCNUMBER"));
  const auto ms = file->duration_ms();
  if (ms > 0) meta.duration = static_cast<double>(ms) / 1000.0;
  return meta;
}

std::optional<std::string> read_lyric(const std::string& path) {
  auto file = open_audio_file(path);
  return non_blank(lyric_text(file->selected_tag()));
}

std::optional<Picture> read_cover(const std::string& path) {
  auto file = open_audio_file(path);
  if (!file->selected_tag()) return std::nullopt;
  auto pictures = file->pictures();
  if (pictures.empty()) return std::nullopt;
  // The first picture stands unless a front cover follows; with several front covers, the earliest
  // wins.
  Picture* chosen = &pictures.front();
  for (auto& picture : pictures)
    if (picture.front_cover) {
      chosen = &picture;
      break;
    }
  if (chosen->data.empty()) return std::nullopt;
  return std::move(*chosen);
}

}  // namespace qirvo::media_tags
