#include "commands/sheet_file.h"

#include "core/dev_log.h"
#include "core/durable_file.h"
#include "core/known_folders.h"
#include "runtime/task_runtime.h"
#include "settings/app_config_store.h"
#include "webdav/webdav_client.h"

namespace qirvo {

namespace {

// Where the page's store keeps the document: its user-data folder (the global
// context's appPath.userData) and the store's file name.
std::filesystem::path document_path() {
  auto roaming = known_folders::roaming_app_data();
  if (!roaming) return {};
  return *roaming / known_folders::kAppFolder / "qirvo-player-data" / "music-sheet.json";
}

// Starts a reading on the blocking pool; the caller holds the state's lock.
void begin_reading(SheetFileState& state, AppHandle& app) {
  auto promise = std::make_shared<std::promise<std::shared_ptr<const sheet_file::SheetFile>>>();
  state.reading = promise->get_future().share();
  state.generation = ++state.readings;
  app.tasks().spawn_blocking([promise] { promise->set_value(sheet_file::SheetFile::read(document_path())); });
}

struct Reading {
  std::shared_ptr<const sheet_file::SheetFile> file;
  std::uint64_t generation;
};

// The current reading, begun now when there is none; waits for it.
Reading current_reading(AppHandle& app) {
  std::shared_future<std::shared_ptr<const sheet_file::SheetFile>> reading;
  std::uint64_t generation;
  {
    auto& state = app.state<SheetFileState>();
    std::lock_guard lock(state.mutex);
    // A reading of a file that has changed since (saved by a page that took
    // it over) is read again.
    if (state.generation != 0 && state.reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
        !state.reading.get()->still_on_disk(document_path()))
      state.generation = 0;
    if (state.generation == 0) begin_reading(state, app);
    reading = state.reading;
    generation = state.generation;
  }
  return {reading.get(), generation};
}

void forget_reading(AppHandle& app, std::uint64_t generation) {
  auto& state = app.state<SheetFileState>();
  std::lock_guard lock(state.mutex);
  if (state.generation == generation) {
    state.generation = 0;
    state.reading = {};
  }
}

OrderedJson sheet_meta(const sheet_file::SheetSummary& summary) {
  OrderedJson meta = OrderedJson::object();
  for (const auto& [key, value] : summary.record.items()) meta[key] = value;
  meta["worksNum"] = summary.works;
  meta["latestArtwork"] = summary.latest_artwork ? OrderedJson(*summary.latest_artwork) : OrderedJson();
  return meta;
}

// Answers null unless the document was read and parsed: the page then reads
// and judges the file itself.
Reply sheet_file_overview(CallContext& ctx) {
  Reading reading = current_reading(ctx.app);
  if (reading.file->state() != sheet_file::SheetFile::State::Ready) {
    if (reading.file->state() == sheet_file::SheetFile::State::Unusable)
      dev_warn("[sheet-file]", "the page reads the sheet document itself: " + reading.file->problem());
    forget_reading(ctx.app, reading.generation);
    return Reply::null();
  }
  OrderedJson sheets = OrderedJson::array();
  for (const auto& summary : reading.file->sheets()) sheets.push_back(sheet_meta(summary));
  OrderedJson starred = OrderedJson::array();
  for (const auto& record : reading.file->starred()) starred.push_back(OrderedJson(record));
  OrderedJson out = OrderedJson::object();
  out["reading"] = reading.generation;
  out["parts"] = reading.file->part_count();
  out["sheets"] = std::move(sheets);
  out["starred"] = std::move(starred);
  return Reply::value(out);
}

Reply sheet_file_rows(CallContext& ctx) {
  std::string sheet_id = ctx.args.text("sheetId");
  std::uint64_t limit = ctx.args.u64("limit");
  Reading reading = current_reading(ctx.app);
  auto rows = reading.file->rows(sheet_id, static_cast<std::size_t>(limit));
  if (!rows) return Reply::null();
  OrderedJson songs = OrderedJson::array();
  for (const auto& song : rows->songs) {
    OrderedJson s = OrderedJson::object();
    s["platform"] = song.platform;
    s["id"] = song.id;
    s["title"] = song.title;
    s["artist"] = song.artist;
    s["album"] = song.album;
    s["duration"] = song.duration;
    s["artwork"] = song.artwork;
    songs.push_back(std::move(s));
  }
  OrderedJson out = OrderedJson::object();
  out["sheet"] = sheet_meta(rows->sheet);
  out["songs"] = std::move(songs);
  return Reply::value(out);
}

// A backup document read for the page: its reading number and part count,
// or the parser's message when it is not JSON.
OrderedJson keep_backup(AppHandle& app, std::shared_ptr<const sheet_file::BackupDocument> document) {
  OrderedJson out = OrderedJson::object();
  if (!document->ok()) {
    out["reading"] = 0;
    out["parts"] = 0;
    out["problem"] = document->problem();
    return out;
  }
  auto& state = app.state<SheetFileState>();
  std::lock_guard lock(state.mutex);
  // One restore reads at a time: a reading the page left unfinished (a
  // reload, a failure) goes with the next one.
  state.backups.clear();
  std::uint64_t reading = ++state.readings;
  out["reading"] = reading;
  out["parts"] = document->part_count();
  out["problem"] = nullptr;
  state.backups.emplace(reading, std::move(document));
  return out;
}

// null when the file cannot be read or is not UTF-8 text.
Reply backup_file_read(CallContext& ctx) {
  auto document = sheet_file::BackupDocument::read(ctx.args.text("path"));
  if (!document) return Reply::null();
  return Reply::value(keep_backup(ctx.app, std::move(document)));
}

// The document on the WebDAV server, downloaded here so that its text never
// crosses to the page whole. With `keepAt` its bytes are first written to
// that file (replaced atomically, 0600); with `parse` false it is not read
// for the page (reading 0). null when there is no document.
Reply backup_webdav_read(CallContext& ctx) {
  webdav::Account account{ctx.args.text("url"), ctx.args.text("username"), ctx.args.text("password")};
  std::string path = ctx.args.text("path");
  auto keep_at = ctx.args.optional_text("keepAt");
  bool parse = ctx.args.optional_boolean("parse").value_or(true);
  std::optional<webdav::Document> document;
  try {
    document = webdav::get_document(account, http_client_proxy(app_proxy_settings()), path);
  } catch (const webdav::WebDavError& failure) {
    return Reply::error(failure.what());
  }
  if (!document) return Reply::null();
  if (keep_at) {
    auto written = write_file_durably(*keep_at, document->content);
    if (!written.ok) return Reply::error("写入备份快照失败: " + written.error);
  }
  OrderedJson out = OrderedJson::object();
  if (parse) {
    out = keep_backup(ctx.app, sheet_file::BackupDocument::parse(std::move(document->content)));
  } else {
    out["reading"] = 0;
    out["parts"] = 0;
    out["problem"] = nullptr;
  }
  out["etag"] = document->etag ? OrderedJson(*document->etag) : OrderedJson(nullptr);
  return Reply::value(out);
}

// One part of a reading: the sheet document's named by the overview, or a
// backup document's. The last one served ends the reading.
Reply sheet_file_part(CallContext& ctx) {
  std::uint64_t generation = ctx.args.u64("reading");
  std::uint64_t index = ctx.args.u64("index");
  auto no_part = [&](std::size_t count) {
    return Reply::error("no part " + std::to_string(index) + " of " + std::to_string(count));
  };
  {
    auto& state = ctx.app.state<SheetFileState>();
    std::unique_lock lock(state.mutex);
    if (auto found = state.backups.find(generation); found != state.backups.end()) {
      auto document = found->second;
      std::size_t count = document->part_count();
      if (index >= count) return no_part(count);
      if (index + 1 == count) state.backups.erase(found);
      lock.unlock();
      return Reply{true, false, document->part(static_cast<std::size_t>(index))};
    }
  }
  Reading reading = current_reading(ctx.app);
  if (reading.generation != generation) return Reply::error("the sheet document was read again");
  std::size_t count = reading.file->part_count();
  if (index >= count) return no_part(count);
  Reply reply{true, false, reading.file->part(static_cast<std::size_t>(index))};
  if (index + 1 == count) forget_reading(ctx.app, generation);
  return reply;
}

}  // namespace

void start_sheet_file_reading(AppHandle& app) {
  auto& state = app.state<SheetFileState>();
  std::lock_guard lock(state.mutex);
  if (state.generation == 0) begin_reading(state, app);
}

void register_sheet_file_commands(CommandTable& table) {
  table.add("sheet_file_overview", Runs::TaskPool, sheet_file_overview);
  table.add("sheet_file_rows", Runs::TaskPool, sheet_file_rows);
  table.add("sheet_file_part", Runs::TaskPool, sheet_file_part);
  table.add("backup_file_read", Runs::TaskPool, backup_file_read);
  table.add("backup_webdav_read", Runs::TaskPool, backup_webdav_read);
}

}  // namespace qirvo
