// `local_scan_dir` lists a music folder on the file-work queue (it opens no
// file); the three readers each run as one job on the blocking pool. Moving
// files to the trash lives in local_meta_trash.cpp.
#include "commands/local_meta.h"

#include "core/dev_log.h"
#include "media_tags/cover_cache.h"
#include "media_tags/folder_scan.h"
#include "media_tags/tag_reading.h"
#include "media_tags/tag_writer.h"

namespace qirvo {

namespace mt = media_tags;

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Reply local_scan_dir(CallContext& ctx) {
  const std::string folder = ctx.args.text("folderPath");
  mt::ScanOptions options;
  options.excluded_paths = ctx.args.optional_text_list("excludedPaths").value_or(std::vector<std::string>{});
  options.extensions = ctx.args.optional_text_list("extensions").value_or(std::vector<std::string>{});
  const auto report = mt::scan_audio_files(folder, options);
  // Working copies of tag writes that were killed midway are cleared away
  // whenever their folder is scanned.
  if (auto removed = mt::remove_stale_tag_copies(report.temp_files))
    dev_info("[localMusic]", "removed " + std::to_string(removed) + " unfinished tag-write copies under " + folder);
  if (report.skipped_names > 0)
    dev_warn("[localMusic]",
             "skipped " + std::to_string(report.skipped_names) + " names that are not UTF-8 under " + folder);
  // Written as text directly: a library of 100,000 files would otherwise
  // become 400,000 JSON values first.
  std::string text = "[";
  text.reserve(report.files.size() * 96 + 2);
  for (const auto& file : report.files) {
    if (text.size() > 1) text += ',';
    text += "{\"path\":";
    text += Json(file.path).dump();
    text += ",\"size\":" + std::to_string(file.size) + ",\"mtime\":" + std::to_string(file.mtime) + "}";
  }
  text += ']';
  return Reply{true, false, std::move(text)};
}

// Runs a reader; a TagError or a write failure becomes the rejection text.
template <typename Body>
Reply reading(Body body) {
  try {
    return body();
  } catch (const std::exception& ex) {
    return Reply::error(ex.what());
  }
}

}  // namespace

void register_local_meta_commands(CommandTable& table) {
  table.add("local_scan_dir", Runs::Serial, local_scan_dir);
  detail::register_local_trash_command(table);

  table.add("local_parse_meta", Runs::TaskPool, [](CallContext& ctx) {
    const std::string path = ctx.args.text("filePath");
    return reading([&] {
      const auto meta = mt::read_meta(path);
      OrderedJson out;
      out["title"] = optional_text(meta.title);
      out["artist"] = optional_text(meta.artist);
      out["album"] = optional_text(meta.album);
      out["duration"] = meta.duration ? Json(*meta.duration) : Json(nullptr);
      out["trackNumber"] = meta.track_number ? Json(*meta.track_number) : Json(nullptr);
      out["discNumber"] = meta.disc_number ? Json(*meta.disc_number) : Json(nullptr);
      return Reply::value(out);
    });
  });

  table.add("local_read_lyric", Runs::TaskPool, [](CallContext& ctx) {
    const std::string path = ctx.args.text("filePath");
    return reading([&] { return Reply::value(optional_text(mt::read_lyric(path))); });
  });

  table.add("local_export_cover", Runs::TaskPool, [](CallContext& ctx) {
    const std::string path = ctx.args.text("filePath");
    return reading([&] {
      const auto folder = mt::cover_cache_folder();
      if (!folder) return Reply::error("无法确定封面缓存目录");
      return Reply::value(optional_text(mt::export_cover(path, *folder)));
    });
  });
}

}  // namespace qirvo
