/*
 * Writes a lyric and a cover into an audio file's tag when a page asks, and sweeps up the working
 * copies that interrupted tag writes leave behind. The command gathers both pieces into one edit
 * before the tag writer gets the file. The two sweeps end in the same removal function but find
 * their candidates differently: one goes by the download roots, the other takes the folders out of
 * the local music document and scans them for temporary files.
 */
#include "commands/audio_tag.h"

#include <fstream>
#include <sstream>

#include "core/known_folders.h"
#include "download/download_folders.h"
#include "media_tags/cover_fetch.h"
#include "media_tags/folder_scan.h"
#include "media_tags/tag_reading.h"
#include "media_tags/tag_writer.h"
#include "network/proxy_settings.h"
#include "settings/app_config_store.h"

namespace qirvo {

namespace mt = media_tags;

void register_audio_tag_commands(CommandTable& table) {
  // The fetch and the write both run in this one blocking job: the file is
  // touched only after the cover is in hand (or dropped).
  table.add("write_audio_meta", Runs::TaskPool, [](CallContext& ctx) {
    const std::string path = ctx.args.text("filePath");
    const auto cover_url = ctx.args.optional_text("coverUrl");
    auto lyrics = ctx.args.optional_text("lyrics");
    if (lyrics && mt::is_blank(*lyrics)) lyrics.reset();
    // The prefix test covers "https" as well and is case-sensitive. An address such as "data:..."
    // counts as no cover, so the lyrics, if there are any, are written alone.
    const bool use_cover = cover_url && cover_url->size() > 3 && cover_url->compare(0, 4, "http") == 0;
    if (!use_cover && !lyrics) return Reply::null();

    mt::TagEdit edit;
    edit.lyrics = lyrics;
    if (use_cover) edit.cover = mt::fetch_cover(*cover_url, http_client_proxy(app_proxy_settings()));
    // When the cover came back empty and there is no lyric, the file is left alone. The answer is
    // null, the same as after a write.
    if (!edit.cover && !edit.lyrics) return Reply::null();
    try {
      mt::write_audio_tags(path, edit);
    } catch (const std::exception& ex) {
      return Reply::error(ex.what());
    }
    return Reply::null();
  });
}

std::size_t remove_stale_tag_copies_in_download_folders(const std::string& download_path) {
  std::size_t removed = 0;
  for (const auto& folder : download::download_roots(download_path))
    removed += mt::remove_stale_tag_copies(folder.string());
  return removed;
}

namespace {

// The folder paths of the document's "folders" list; the songs ("items", the
// bulk of a large library) are skipped while it is parsed.
std::vector<std::string> scan_folder_paths(const std::filesystem::path& document) {
  std::ifstream in(document, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // Returning false for a key at depth 1 drops the key with its value, so {"items": [...],
  // "folders": [...]} keeps only "folders". The last argument turns parse exceptions off:
  // malformed text gives a discarded value, which the is_object test below turns into an empty
  // list.
  const Json doc = Json::parse(
      text.str(),
      [](int depth, Json::parse_event_t event, Json& parsed) {
        return !(depth == 1 && event == Json::parse_event_t::key && parsed != "folders");
      },
      false);
  std::vector<std::string> paths;
  if (!doc.is_object()) return paths;
  auto folders = doc.find("folders");
  if (folders == doc.end() || !folders->is_array()) return paths;
  for (const auto& folder : *folders) {
    if (!folder.is_object()) continue;
    auto path = folder.find("folderPath");
    if (path != folder.end() && path->is_string() && !path->get<std::string>().empty())
      paths.push_back(path->get<std::string>());
  }
  return paths;
}

}  // namespace

std::size_t remove_stale_tag_copies_in_scan_folders(const std::filesystem::path& local_music_document,
                                                    const std::vector<std::string>& excluded_paths) {
  mt::ScanOptions options;
  options.excluded_paths = excluded_paths;
  options.temp_files_only = true;
  std::size_t removed = 0;
  for (const auto& folder : scan_folder_paths(local_music_document))
    removed += mt::remove_stale_tag_copies(mt::scan_audio_files(folder, options).temp_files);
  return removed;
}

std::filesystem::path local_music_document_path() {
  auto roaming = known_folders::roaming_app_data();
  if (!roaming) return {};
  return *roaming / known_folders::kAppFolder / "qirvo-player-data" / "local-music.json";
}

}  // namespace qirvo
