#include "commands/system_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "commands/app_update.h"
#include "core/known_folders.h"
#include "dispatch/serial_queue.h"
#include "display/desktop_services.h"
#include "display/website_data.h"
#include "network/simulated_services.h"

// The theme store's catalogue mirrors (a build setting, src/CMakeLists.txt).
#ifndef QIRVO_THEME_STORE_BASES
#define QIRVO_THEME_STORE_BASES ""
#endif

namespace qirvo {
namespace fs = std::filesystem;

namespace {

// ---- global context ------------------------------------------------------------

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

OrderedJson global_context(bool wayland, bool update_configured) {
  std::string user_data;
  if (auto roaming = known_folders::roaming_app_data()) user_data = (*roaming / known_folders::kAppFolder).string();

  std::string download;
  if (auto d = known_folders::default_downloads()) download = d->string();

  OrderedJson paths = OrderedJson::object();
  paths["defaultDownloadPath"] = download;
  paths["temp"] = known_folders::temp().string();
  paths["userData"] = user_data;
  paths["res"] = "";

  OrderedJson context = OrderedJson::object();
  context["appVersion"] = QIRVO_VERSION;
  context["appPath"] = std::move(paths);
  context["platform"] = "linux";
  context["wayland"] = wayland;
  context["isWin10OrAbove"] = false;
  // The theme store's mirrors: the build's, or under automation the tests'
  // simulated catalogue ("themeStore.bases").
  // Without a signing key and a release source the pages offer no update.
  context["updateConfigured"] = update_configured;
  context["themeStoreBases"] = simulated_service_value("themeStore.bases").value_or(QIRVO_THEME_STORE_BASES);
  // Under automation only: the configuration values of the tests' simulated
  // services, for the pages' clients of those services.
  if (const SimulatedServices* services = simulated_services()) {
    OrderedJson values = OrderedJson::object();
    for (const auto& [key, value] : services->values) values[key] = value;
    context["serviceValues"] = std::move(values);
  }
  return context;
}

// ---- shell commands ------------------------------------------------------------

// Only web and mail/phone links leave the program: a page (or a theme's
// content inside one) must not be able to open local files, custom scheme
// handlers or executables by URL. The opener's link scope admits the same
// four.
bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "mailto:", "tel:"};
  for (auto prefix : kPrefixes) {
    if (url.size() < prefix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == prefix[i];
    }
    if (same) return true;
  }
  return false;
}

DesktopServices& desktop(CallContext& ctx) {
  if (DesktopServices* d = ctx.app.desktop()) return *d;
  throw std::runtime_error("the desktop's opener is not available");
}

Reply open_external(CallContext& ctx) {
  std::string url = ctx.args.text("url");
  if (!is_openable_url(url)) return Reply::error("Not allowed to open url " + url);
  if (auto error = desktop(ctx).open_url(url)) return Reply::error(*error);
  return Reply::null();
}

Reply open_path(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  // Nothing there yet (the download folder before the first download): make
  // it a folder, so there is something to open. Errors are left to the opener.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(path, ec);
  }
  if (auto error = desktop(ctx).open_path(path)) return Reply::error(*error);
  return Reply::null();
}

Reply show_item_in_folder(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return Reply::value(Json(false));
  if (auto error = desktop(ctx).show_item_in_folder(path)) return Reply::error(*error);
  return Reply::value(Json(true));
}

// ---- application and window commands ---------------------------------------------

// Window errors are dropped: each step runs whatever the one before did.
template <typename F>
void quietly(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

Reply clear_cache(CallContext& ctx) {
  WebsiteData* data = ctx.app.website_data();
  if (!ctx.window || !data) return Reply::error("the web view of the calling window cannot take the request");
  if (auto error = data->clear_cache()) return Reply::error(*error);
  return Reply::null();
}

Reply get_cache_size(CallContext&) {
  // Only the first location that is a folder is measured; the two are never
  // added. The second is where older builds kept the profile.
  std::array<std::optional<fs::path>, 2> locations;
  if (auto local = known_folders::local_app_data()) locations[0] = *local / known_folders::kIdentifier;
  if (auto roaming = known_folders::roaming_app_data())
    locations[1] = *roaming / known_folders::kAppFolder / "EBWebView";
  for (const auto& location : locations)
    if (location && is_folder(*location)) return Reply::value(Json(directory_size(*location)));
  return Reply::value(Json(0));
}

Reply restart_app(CallContext& ctx) {
  // The answer leaves first; the loop ends after the queued file work.
  after_queued_file_work(ctx.app, [](AppHandle& app) { app.restart(); });
  return Reply::null();
}

Reply exit_app(CallContext& ctx) {
  after_queued_file_work(ctx.app, [](AppHandle& app) { app.exit(0); });
  return Reply::null();
}

Reply minimize_window(CallContext& ctx) {
  bool skip_taskbar = ctx.args.optional_boolean("skipTaskBar").value_or(false);
  if (Window* w = ctx.window) {
    quietly([&] { w->minimize(); });
    if (skip_taskbar) quietly([&] { w->set_skip_taskbar(true); });
  }
  return Reply::null();
}

Reply toggle_maximize(CallContext& ctx) {
  if (Window* w = ctx.window) quietly([&] { w->toggle_maximize(); });
  return Reply::null();
}

Reply toggle_visible(CallContext& ctx) {
  if (Window* w = ctx.window) {
    quietly([&] {
      if (w->is_visible()) {
        quietly([&] { w->hide(); });
      } else {
        quietly([&] { w->show(); });
        quietly([&] { w->set_focus(); });
      }
    });
  }
  return Reply::null();
}

Reply show_main_window(CallContext& ctx) {
  if (Window* w = ctx.app.window("main")) {
    quietly([&] { w->set_skip_taskbar(false); });
    quietly([&] {
      if (w->is_minimized()) w->unminimize();
    });
    quietly([&] { w->show(); });
    quietly([&] { w->set_focus(); });
  }
  return Reply::null();
}

}  // namespace

std::uint64_t directory_size(const fs::path& folder, int depth) {
  if (depth > 12) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::uint64_t total = 0;
  int dir_fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // The entry itself, never what a link points to.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) total += directory_size(folder / entry->d_name, depth + 1);
    else total += static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return total;
}

void after_queued_file_work(AppHandle& app, std::function<void(AppHandle&)> then) {
  app.states().manage<FileWorkQueue>().queue.post(
      [&app, then = std::move(then)] { app.run_on_ui([&app, then] { then(app); }); });
}

void register_system_util_commands(CommandTable& table) {
  table.add("global_context_get", Runs::Ui, [](CallContext& ctx) {
    return Reply::value(global_context(ctx.app.wayland(), app_update_configured(ctx.app)));
  });
  table.add("open_external", Runs::Ui, open_external);
  table.add("open_path", Runs::Ui, open_path);
  table.add("show_item_in_folder", Runs::Ui, show_item_in_folder);

  table.add("clear_cache", Runs::Ui, clear_cache);
  // A walk over the whole web profile: file work, kept off the UI thread.
  table.add("get_cache_size", Runs::Serial, get_cache_size);
  table.add("restart_app", Runs::Ui, restart_app);
  table.add("exit_app", Runs::Ui, exit_app);
  table.add("minimize_window", Runs::Ui, minimize_window);
  table.add("toggle_maximize", Runs::Ui, toggle_maximize);
  table.add("toggle_visible", Runs::Ui, toggle_visible);
  table.add("show_main_window", Runs::Ui, show_main_window);

  detail::register_fs_commands(table);
}

}  // namespace qirvo
