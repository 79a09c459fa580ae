#include "media_tags/toolkit.h"

#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>

#include "media_tags/formats.h"

namespace qirvo::media_tags {

TagLib::Tag* AudioFile::selected_tag() {
  if (auto* tag = primary_tag(false)) return tag;
  return first_secondary_tag();
}

std::int64_t AudioFile::duration_ms() {
  auto* properties = file().audioProperties();
  return properties ? properties->lengthInMilliseconds() : 0;
}

namespace {

using Opener = std::unique_ptr<AudioFile> (*)(const std::string&);

// The format adapter for a file name, by its extension; nullptr for none.
Opener opener_for(std::string_view named) {
  const auto slash = named.find_last_of('/');
  const auto dot = named.find_last_of('.');
  std::string ext(
      dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ? "" : named.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, Opener> kOpeners[] = {
      {"mp3", open_mpeg},  {"aac", open_adts}, {"flac", open_flac}, {"ogg", open_vorbis}, {"oga", open_vorbis},
      {"opus", open_opus}, {"m4a", open_mp4},  {"mp4", open_mp4},   {"m4s", open_mp4},    {"m4b", open_mp4},
      {"wav", open_wav},   {"wma", open_asf},  {"asf", open_asf},   {"ape", open_ape},
  };
  for (const auto& [name, opener] : kOpeners)
    if (ext == name) return opener;
  return nullptr;
}

}  // namespace

bool is_audio_file_name(std::string_view name) { return opener_for(name) != nullptr; }

std::unique_ptr<AudioFile> open_audio_file(const std::string& path, const std::string& format_path) {
  const Opener opener = opener_for(format_path.empty() ? path : format_path);
  if (!opener) throw TagError("不支持的音频格式: " + path);
  auto file = opener(path);
  if (!file) throw TagError("无法解析音频文件: " + path);
  return file;
}

namespace {

// TagLib 1.x declares properties()/setProperties() on each tag class without
// making them virtual; the base class answers only its five basic fields. So
// the call goes to the concrete class here.
template <typename Visit>
auto with_concrete_tag(TagLib::Tag* tag, Visit visit) {
  if (auto* t = dynamic_cast<TagLib::ID3v2::Tag*>(tag)) return visit(t);
  if (auto* t = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) return visit(t);
  if (auto* t = dynamic_cast<TagLib::MP4::Tag*>(tag)) return visit(t);
  if (auto* t = dynamic_cast<TagLib::ASF::Tag*>(tag)) return visit(t);
  if (auto* t = dynamic_cast<TagLib::APE::Tag*>(tag)) return visit(t);
  if (auto* t = dynamic_cast<TagLib::ID3v1::Tag*>(tag)) return visit(t);
  if (auto* t = dynamic_cast<TagLib::RIFF::Info::Tag*>(tag)) return visit(t);
  return visit(tag);
}

TagLib::PropertyMap properties_of(TagLib::Tag* tag) {
  return with_concrete_tag(tag, [](auto* t) { return t->properties(); });
}

}  // namespace

std::optional<std::string> item_text(TagLib::Tag* tag, const char* key) {
  if (!tag) return std::nullopt;
  const auto properties = properties_of(tag);
  auto it = properties.find(key);
  if (it == properties.end() || it->second.isEmpty()) return std::nullopt;
  return it->second.front().to8Bit(true);
}

std::optional<std::string> lyric_text(TagLib::Tag* tag) {
  if (!tag) return std::nullopt;
  const auto properties = properties_of(tag);
  auto it = properties.find("LYRICS");
  if (it != properties.end() && !it->second.isEmpty()) return it->second.front().to8Bit(true);
  // A lyric stored with a description ("LYRICS:ENG", as some writers do).
  for (const auto& [key, values] : properties)
    if (key.startsWith("LYRICS:") && !values.isEmpty()) return values.front().to8Bit(true);
  return std::nullopt;
}

void set_lyric_text(TagLib::Tag* tag, const std::string& text) {
  // setProperties removes what the map no longer holds, so the whole map goes
  // back with the lyric keys replaced: the other items stay as they were.
  auto properties = properties_of(tag);
  std::vector<TagLib::String> lyric_keys;
  for (const auto& [key, values] : properties)
    if (key == "LYRICS" || key.startsWith("LYRICS:")) lyric_keys.push_back(key);
  for (const auto& key : lyric_keys) properties.erase(key);
  properties.insert("LYRICS", TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
  with_concrete_tag(tag, [&](auto* t) { t->setProperties(properties); });
}

}  // namespace qirvo::media_tags
