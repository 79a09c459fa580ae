// The download commands. `download_file` runs one download to its end on the
// blocking pool (a download holds its thread for as long as it lasts) and
// reports progress as `ovane-download-progress`; `download_cancel` only sets
// the flag that the download's loop reads at every turn.
#include "commands/download.h"

#include "commands/managed_states.h"
#include "download/download_folders.h"
#include "download/file_download.h"
#include "network/proxy_settings.h"
#include "settings/app_config_store.h"
#include "settings_schema.h"

namespace qirvo {

namespace {

using download::DownloadFailure;

// The map entry of one running download: inserted first, removed however the
// download ends, unless a later call with the same id replaced it.
class CancelEntry {
 public:
  CancelEntry(DownloadCancelState& state, std::string task_id) : state_(state), task_id_(std::move(task_id)) {
    std::lock_guard lock(state_.mutex);
    state_.flags[task_id_] = flag_;
  }
  ~CancelEntry() {
    std::lock_guard lock(state_.mutex);
    auto it = state_.flags.find(task_id_);
    if (it != state_.flags.end() && it->second == flag_) state_.flags.erase(it);
  }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  DownloadCancelState& state_;
  std::string task_id_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

OrderedJson progress_json(const std::string& task_id, const download::DownloadProgress& p) {
  OrderedJson event = OrderedJson::object();
  event["taskId"] = task_id;
  event["downloadedBytes"] = p.downloaded_bytes;
  event["totalBytes"] = p.total_bytes ? OrderedJson(*p.total_bytes) : OrderedJson(nullptr);
  event["speed"] = p.speed;
  return event;
}

OrderedJson result_json(const download::DownloadFileResult& r) {
  OrderedJson result = OrderedJson::object();
  result["contentType"] = r.content_type ? OrderedJson(*r.content_type) : OrderedJson(nullptr);
  result["downloadedBytes"] = r.downloaded_bytes;
  result["totalBytes"] = r.total_bytes ? OrderedJson(*r.total_bytes) : OrderedJson(nullptr);
  return result;
}

Reply download_file(CallContext& ctx) {
  const std::string task_id = ctx.args.text("taskId");
  download::DownloadRequest request;
  request.url = ctx.args.text("url");
  request.path = ctx.args.text("path");
  request.headers = ctx.args.optional_text_map("headers");
  request.resume = ctx.args.optional_boolean("resume").value_or(false);
  // Set by the page for every song address that came from outside this
  // computer (a source script's, the account's).
  request.public_only = ctx.args.optional_boolean("publicOnly").value_or(false);

  CancelEntry entry(ctx.app.state<DownloadCancelState>(), task_id);
  EventBus& events = ctx.app.events();
  // The folders are taken once: a setting changed during the download does
  // not move its target.
  const auto roots = download::download_roots(app_setting(settings::kDownloadPath));
  try {
    auto result = download::run_download(
        request, http_client_proxy(app_proxy_settings()), entry.flag(),
        [&](const download::DownloadProgress& p) {
          try {
            events.emit("ovane-download-progress", progress_json(task_id, p));
          } catch (...) {
          }
        },
        [&](const std::filesystem::path& path) {
          if (!download::inside_roots(path, roots))
            throw DownloadFailure("the download path is outside the download folders");
        });
    return Reply::value(result_json(result));
  } catch (const DownloadFailure& failure) {
    return Reply::error(failure.what());
  }
}

}  // namespace

void register_download_commands(CommandTable& table) {
  table.add("download_file", Runs::TaskPool, download_file);
  table.add("download_cancel", Runs::Ui, [](CallContext& ctx) {
    const std::string task_id = ctx.args.text("taskId");
    auto& state = ctx.app.state<DownloadCancelState>();
    std::lock_guard lock(state.mutex);
    if (auto it = state.flags.find(task_id); it != state.flags.end()) it->second->store(true);
    return Reply::null();
  });
}

}  // namespace qirvo
