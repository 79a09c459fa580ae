// The update commands. A check asks every source for the release manifest at
// once and remembers the newest release newer than this build; a download
// fetches its package through the sources one after another, reporting
// progress, and keeps it in memory once its signature and label check out;
// an install checks it again, puts it into the portable layout and restarts
// into it. Only the main window may call them, and only one runs at a time.
#include "commands/app_update.h"

#include <chrono>

#include "app_update/minisign.h"
#include "app_update/portable_install.h"
#include "app_update/release_manifest.h"
#include "app_update/update_client.h"
#include "app_update/update_sources.h"
#include "app_update/version_order.h"
#include "commands/managed_states.h"
#include "commands/system_util.h"
#include "network/proxy_settings.h"
#include "network/simulated_services.h"
#include "settings/app_config_store.h"

namespace qirvo {
namespace {

using namespace app_update;

// Reported to the page as the current version, and also the bar a release must exceed to count as
// an update.
constexpr const char* kRunningVersion = QIRVO_VERSION;
constexpr const char* kNoKey = "此构建尚未配置更新签名公钥，应用内更新暂不可用";
constexpr const char* kNoSource = "此构建尚未配置更新源，应用内更新暂不可用";
constexpr const char* kBusy = "正在处理更新，请稍后重试";
constexpr const char* kChanged = "更新信息已变化，请重新检查更新";
constexpr const char* kNotInstallable = "此安装方式不支持应用内更新";
constexpr const char* kForeignAsset = "更新包地址不是本项目的 HTTPS 发布资产，已拒绝下载";
constexpr const char* kNotDownloaded = "请先下载并校验更新包";

// The update permit for one command: taken or refused at once, given back
// when the command ends (or earlier, with release()).
class UpdateTurn {
 public:
  // exchange() returns the old value: false means this command took the permit, true means another
  // holds it and nothing has changed. The acquire pairs with the release store below, so the new
  // holder sees what the previous one wrote to the state.
  explicit UpdateTurn(AppUpdateState& state)
      : state_(state), held_(!state.busy.exchange(true, std::memory_order_acquire)) {}
  ~UpdateTurn() { release(); }
  UpdateTurn(const UpdateTurn&) = delete;
  UpdateTurn& operator=(const UpdateTurn&) = delete;
  bool held() const { return held_; }
  // May be called more than once. Clearing held_ keeps the destructor from giving back a permit
  // that another command has taken since an early release.
  void release() {
    if (held_) state_.busy.store(false, std::memory_order_release);
    held_ = false;
  }

 private:
  AppUpdateState& state_;
  bool held_;
};

// The signing key: the build's, or under automation the tests' own.
std::string public_key(const AppUpdateState& state) {
  return simulated_service_value("updater.pubkey").value_or(state.public_key);
}

// Empty text counts as blank too, since the search then finds nothing.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// In-app install is offered only to the program's own portable layout.
std::optional<PortableLayout> own_layout(const AppUpdateState& state) { return find_portable_layout(state.executable); }

std::optional<std::string> proxy_url() { return updater_proxy(app_proxy_settings()); }

// The "update" key is present only while a release is pending, and its absence tells the page
// there is nothing newer. "ready" means that a verified package is already in memory.
OrderedJson check_result(const AppUpdateState& state, bool can_install) {
  OrderedJson result = OrderedJson::object();
  result["version"] = kRunningVersion;
  if (state.update) {
    OrderedJson pending = OrderedJson::object();
    pending["version"] = state.update->version;
    pending["changeLog"] = change_log_lines(state.update->notes);
    pending["ready"] = state.verified_package != nullptr;
    pending["canInstall"] = can_install;
    result["update"] = std::move(pending);
  }
  return result;
}

// Ends in one of three ways: a newer release is stored, at least one source answered but none had
// a newer one, or no source gave a usable manifest. The configuration is checked before the permit
// is taken.
Reply check_app_update(CallContext& ctx) {
  if (auto refused = require_main_window(ctx, guard_text::kAppUpdate)) return *refused;
  auto& state = ctx.app.state<AppUpdateState>();
  const std::string key = public_key(state);
  if (blank(key)) return Reply::error(kNoKey);
  const auto sources = update_sources();
  if (!sources.configured()) return Reply::error(kNoSource);
  UpdateTurn turn(state);
  if (!turn.held()) return Reply::error(kBusy);

  const auto proxy = proxy_url();
  std::vector<std::string> urls;
  for (const auto& prefix : sources.prefixes) {
    // The prefix goes in front of the whole manifest address. The addresses are all checked before
    // the first request, so one malformed prefix fails the check as a whole.
    urls.push_back(prefix + sources.manifest_url);
    if (auto bad = url_parse_error(urls.back())) return Reply::error(std::string("更新源配置错误：") + *bad);
  }
  const auto answers = fetch_all(urls, proxy, ClientLimits{});

  std::optional<ReleaseRecord> best;
  bool answered = false;
  std::string last_error;
  for (size_t i = 0; i < answers.size(); ++i) {
    try {
      // Thrown into the catch below so that a failed transfer and an unreadable manifest are
      // handled alike: the error is noted and the next answer is tried.
      if (!answers[i].ok) throw ManifestError(answers[i].error);
      auto release = parse_release_manifest(answers[i].body, sources.platform);
      // Set before the version is compared: a manifest that parses counts as an answer even if it
      // offers nothing newer, which separates "up to date" from "could not check".
      answered = true;
      if (!release || !is_newer_version(release->version, kRunningVersion)) continue;
      // With 1.2.0 running and answers of 1.3.0, 1.4.0 and 1.3.0, best ends as 1.4.0. On equal
      // versions the record from the earlier source stays.
      if (!best || is_newer_version(release->version, best->version)) best = std::move(release);
    } catch (const std::exception& ex) {
      // Answers are matched to prefixes by index, so fetch_all must keep the order of the
      // addresses. A later failure overwrites an earlier one.
      last_error = sources.prefixes[i] + ": " + ex.what();
    }
  }
  const bool can_install = own_layout(state).has_value();
  if (best) {
    // A package belongs to the version it was downloaded for, so it is dropped when the version
    // changes. For the same version it is kept and need not be fetched again.
    if (!state.update || state.update->version != best->version) state.verified_package.reset();
    state.update = std::move(best);
    return Reply::value(check_result(state, can_install));
  }
  if (answered) {
    state.update.reset();
    state.verified_package.reset();
    return Reply::value(check_result(state, can_install));
  }
  // No source could be read, but a package that was already verified and is still newer can be
  // installed without the network, so the earlier result is repeated instead of an error.
  if (state.verified_package && state.update && is_newer_version(state.update->version, kRunningVersion))
    return Reply::value(check_result(state, can_install));
  state.update.reset();
  state.verified_package.reset();
  return Reply::error("无法获取已发布的更新信息，请检查网络后重试：" + last_error);
}

}  // namespace

// Tells whether a check could start at all, without taking the permit or using the network. When
// the update state is not registered and no simulated key is set, the key is empty and the answer
// is false.
bool app_update_configured(AppHandle& app) {
  const AppUpdateState* state = app.states().try_get<AppUpdateState>();
  const std::string key = simulated_service_value("updater.pubkey").value_or(state ? state->public_key : "");
  return !blank(key) && update_sources().configured();
}

namespace {

// The release the last check found, when it is of `version`.
const ReleaseRecord* pending_update_for_version(const AppUpdateState& state, const std::string& version) {
  // The pointer leads into state.update and is valid only until that is replaced or reset, so
  // callers hold the permit and copy the record.
  return state.update && state.update->version == version ? &*state.update : nullptr;
}

void emit_progress(EventBus& events, const std::string& version, const char* stage, std::uint64_t received,
                   std::optional<std::uint64_t> total, size_t attempt) {
  OrderedJson event = OrderedJson::object();
  event["version"] = version;
  event["stage"] = stage;
  event["downloadedBytes"] = received;
  // An unknown total is sent as null, which the page can tell apart from a size of zero.
  event["totalBytes"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
  event["attempt"] = attempt;
  // Progress is only informative: a failure to send it must not end the transfer or the
  // verification.
  try {
    events.emit("app-update-progress", event);
  } catch (...) {
  }
}

// Tries the sources in order until one delivers a package that verifies. The package stays in
// memory, and nothing is written to the installation here.
Reply download_app_update(CallContext& ctx) {
  const std::string version = ctx.args.text("version");
  if (auto refused = require_main_window(ctx, guard_text::kAppUpdate)) return *refused;
  auto& state = ctx.app.state<AppUpdateState>();
  if (!own_layout(state)) return Reply::error(kNotInstallable);
  UpdateTurn turn(state);
  if (!turn.held()) return Reply::error(kBusy);
  // Looked up after the permit is held, because a check running at the same time could replace the
  // record.
  const ReleaseRecord* found = pending_update_for_version(state, version);
  if (!found) return Reply::error(kChanged);
  // A check drops the package when the pending version changes, so one that is present belongs to
  // this version and the call succeeds without fetching again.
  if (state.verified_package) return Reply::null();
  const ReleaseRecord release = *found;
  const auto sources = update_sources();
  // The address comes from the manifest, so it is tested on its own before a source prefix is put
  // in front of it.
  if (!is_release_asset_url(release.url, sources.asset_prefix)) return Reply::error(kForeignAsset);

  const std::string key = public_key(state);
  const auto proxy = proxy_url();
  ClientLimits limits;
  // The same limits are passed to each download call, so they are set per attempt and not for the
  // whole loop.
  limits.total = std::chrono::seconds(600);
  limits.max_bytes = kPackageCap;
  EventBus& events = ctx.app.events();
  std::string last_error;
  for (size_t attempt = 0; attempt < sources.prefixes.size(); ++attempt) {
    const std::string url = sources.prefixes[attempt] + release.url;
    if (auto bad = url_parse_error(url)) return Reply::error("下载地址错误：" + *bad);
    emit_progress(events, version, "downloading", 0, std::nullopt, attempt);
    // Made anew for each attempt, so the timing of a failed source does not carry over to the next
    // one.
    ProgressThrottle throttle(ProgressThrottle::Clock::now());
    try {
      auto package = std::make_shared<const std::string>(
          download(url, proxy, limits, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            if (throttle.due(ProgressThrottle::Clock::now(), received, total))
              emit_progress(events, version, "downloading", received, total, attempt);
          }));
      emit_progress(events, version, "verifying", 0, std::nullopt, attempt);
      // Throws when the package does not match, so the assignment below is reached only by a
      // package that passed.
      verify_release_package(key, release, sources.platform, *package);
      state.verified_package = std::move(package);
      return Reply::null();
    } catch (const TransferError& ex) {
      // Transfer and signature errors lead on to the next source. Other exceptions leave the
      // command, and the permit is then given back by the destructor of turn.
      last_error = ex.what();
    } catch (const SignatureError& ex) {
      last_error = ex.what();
    }
  }
  return Reply::error("更新包下载或签名校验失败，未安装任何文件。请重试：" + last_error);
}

// Needs a release found by a check and a package verified by a download, both still in the state.
// After a failure they stay there, so the install can be called again.
Reply install_app_update(CallContext& ctx) {
  const std::string version = ctx.args.text("version");
  if (auto refused = require_main_window(ctx, guard_text::kAppUpdate)) return *refused;
  auto& state = ctx.app.state<AppUpdateState>();
  const auto layout = own_layout(state);
  if (!layout) return Reply::error(kNotInstallable);
  UpdateTurn turn(state);
  if (!turn.held()) return Reply::error(kBusy);
  const ReleaseRecord* found = pending_update_for_version(state, version);
  if (!found) return Reply::error(kChanged);
  if (!state.verified_package) return Reply::error(kNotDownloaded);
  const ReleaseRecord release = *found;
  const std::shared_ptr<const std::string> package = state.verified_package;

  std::string executable;
  try {
    // Checked against the record stored now, which a later check may have replaced with another of
    // the same version. It comes before install_package, so a mismatch leaves the layout
    // untouched.
    verify_release_package(public_key(state), release, update_sources().platform, *package);
    executable = install_package(*layout, *package, release.version).string();
  } catch (const SignatureError& ex) {
    return Reply::error(std::string("无法启动更新安装程序：") + ex.what());
  } catch (const InstallError& ex) {
    return Reply::error(std::string("无法启动更新安装程序：") + ex.what());
  } catch (const std::exception& ex) {
    return Reply::error(std::string("安装任务失败：") + ex.what());
  }
  // The permit goes before the restart; the queued file writes (the pages
  // saved the playback position) finish before the successor starts.
  turn.release();
  // The path is captured by value because the function can run after this command has returned and
  // its locals are gone.
  after_queued_file_work(ctx.app, [executable](AppHandle& app) { app.restart_into(executable); });
  return Reply::null();
}

}  // namespace

void register_app_update_commands(CommandTable& table) {
  table.add("check_app_update", Runs::Task, check_app_update);
  table.add("download_app_update", Runs::TaskPool, download_app_update);
  table.add("install_app_update", Runs::TaskPool, install_app_update);
}

}  // namespace qirvo
