// The native entry: start-up in its fixed order, then the UI event loop.
#include "startup/run.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app_update/portable_install.h"
#include "assets/asset_table.h"
#include "commands/all_commands.h"
#include "commands/audio_tag.h"
#include "commands/forwarder.h"
#include "commands/lyric_window.h"
#include "commands/managed_states.h"
#include "commands/sheet_file.h"
#include "core/dev_log.h"
#include "core/durable_file.h"
#include "core/known_folders.h"
#include "dispatch/dispatcher.h"
#include "forwarder/forwarder_server.h"
#include "forwarder/forwarder_state.h"
#include "media/system_media.h"
#include "mpris.h"
#include "network/proxy_settings.h"
#include "network/simulated_services.h"
#include "settings/app_config_store.h"
#include "settings_schema.h"
#include "shell_app.h"
#include "startup/description.h"
#include "startup/environment.h"
#include "startup/setup.h"
#include "startup/single_instance.h"
#include "tray.h"

namespace qirvo {
namespace {

constexpr size_t kDescriptionStack = 8 * 1024 * 1024;

// Builds the description on a thread with an 8 MiB stack and waits for it.
// Any failure here is fatal (exit code 101, message on stderr).
std::optional<ApplicationDescription> build_description_on_own_thread(int* exit_code) {
  struct Job {
    std::optional<ApplicationDescription> description;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kDescriptionStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->description = build_application_description(embedded_asset_table());
        } catch (const std::exception& ex) {
          j->error = ex.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    *exit_code = 101;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.description) {
    std::fprintf(stderr, "failed to create the application description: %s\n", job.error.c_str());
    *exit_code = 101;
  }
  return std::move(job.description);
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int run(int argc, char** argv) {
  // Two malloc arenas for the whole host. By default every thread that
  // allocates while another holds an arena gets one of its own (up to eight
  // per core), and each keeps the pages it once used: dozens of pool, WebKit
  // and driver threads left megabytes behind at idle. The host's threads do
  // little allocation at once; the per-thread caches serve small blocks.
  mallopt(M_ARENA_MAX, 2);
  // Answered before anything of GTK starts: the updater asks a freshly
  // unpacked version for its version before putting it in place.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", app_version());
    return 0;
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  ShellOptions options;
  options.arguments = arguments;
  // The only option: let WebKitWebDriver drive the program (off by default).
  options.automation = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
  // Under automation only: the tests' simulated services (host map, test CA,
  // loopback fixtures, service values). A normal start ignores the variable.
  if (auto failed = load_simulated_services(options.automation)) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 101;
  }

  // Positions, keep-above, skip-taskbar and click-through need X11 (also
  // under XWayland); Wayland only when there is no X server.
  gdk_set_allowed_backends("x11,wayland");

  raise_open_file_limit();

  // The proxy-exclusion variables, before any web view or child process exists.
  options.proxy = app_proxy_settings();
  try {
    prepare_webview_environment(options.proxy);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s\n", ex.what());
    return 101;
  }

  // Shell services, initialised in this order when the application is
  // built. The single-instance service ends a second start here.
  std::vector<std::pair<std::string, ShellApp::ServiceInit>> services;
  services.emplace_back("single-instance", [arguments](ShellApp& app) {
    SingleInstance::Role role;
    auto instance = SingleInstance::acquire(
        single_instance_folder(), arguments, working_folder(),
        [&app](std::vector<std::string> args, std::string folder) {
          app.run_on_ui([&app, args = std::move(args), folder = std::move(folder)] {
            handle_second_instance(app, args, folder);
          });
        },
        &role);
    if (role == SingleInstance::Role::HandedOff) std::exit(0);
    app.hold_single_instance(std::move(instance));
    // Only the instance that holds the lock may sweep: temporary files a
    // process killed mid-write left in the settings and data folders.
    if (auto roaming = known_folders::roaming_app_data()) {
      if (auto removed = remove_stale_temp_files(*roaming / known_folders::kAppFolder))
        dev_info("[startup]", "removed " + std::to_string(removed) + " stale temporary files");
    }
  });
  services.emplace_back("opener", [](ShellApp& app) { app.install_desktop_services(); });
  // The HTTP service needs nothing configured (the relay lives with its
  // commands); the updater's settings come from the description.
  services.emplace_back("dialogs", [](ShellApp& app) { app.install_dialog_service(); });

  // Managed state objects, looked up by type from command handlers.
  // Like the application itself, these live until the process ends: pool
  // jobs still running when it exits use them to the last moment.
  auto& states = *new StateRegistry;
  states.manage<AppUpdateState>();
  auto& forwarder_port = states.manage<ForwarderPortState>();
  // The application's pages reach the media forwarder by its literal
  // address; every other connection of the web views is judged.
  options.direct_web_connection = [&forwarder_port](std::string_view host, int port) {
    const int forwarder = forwarder_port.port.load();
    return forwarder != 0 && port == forwarder && host == "127.0.0.1";
  };
  states.manage<DownloadCancelState>();
  states.manage<LyricWindowState>();
  states.manage<SystemMediaState>();
  states.manage<SheetFileState>();

  // Command handler, set-up step and window-event policy.
  static CommandTable& commands = *new CommandTable;
  register_all_commands(commands);
  static SetupHooks hooks;
  hooks.start_forwarder_server = [](AppHandle& app) { start_media_forwarder(app); };
  hooks.start_lyric_window_watcher = [](AppHandle& app) {
    listen_for_minimode_page(app);
    start_lyric_window_watcher(app);
  };
  hooks.sync_lyric_window = [](AppHandle& app, bool enabled, bool on_top, bool locked) -> std::optional<std::string> {
    sync_lyric_window(app, enabled, on_top, locked);
    return std::nullopt;
  };
  hooks.on_lyric_window_event = [](AppHandle& app, Window& window, const WindowEvent& event) {
    return on_lyric_window_event(app, window, event);
  };
  auto command_handler = [](AppHandle& app, Invocation invocation) {
    const std::string name = invocation.command;
    Responder responder = invocation.responder;
    if (!dispatch_command(commands, app, std::move(invocation))) responder.reject("command " + name + " not found");
  };
  auto setup = [](ShellApp& app) -> std::optional<std::string> {
    std::filesystem::path icon_folder;
    try {
      icon_folder = single_instance_folder();
    } catch (...) {
      icon_folder = std::filesystem::temp_directory_path();
    }
    GtkTrayBackend tray(icon_folder);
    // The music sheet document is read and parsed on the blocking pool while
    // the web process starts; the main page takes the sheet list and first
    // rows from it (commands/sheet_file.h).
    start_sheet_file_reading(app);
    auto failed = setup_app(app, app.description(), tray, hooks);
    if (failed) return failed;
    start_mpris(app);
    // Copies that tag writes killed midway left in the download and scan
    // folders; on the blocking pool, as a music folder may be slow to reach.
    // (Only the instance that holds the single-instance lock gets this far.)
    std::vector<std::string> excluded;
    if (const Json list = app_setting(settings::kLocalMusicExcludedPaths); list.is_array())
      for (const auto& path : list)
        if (path.is_string()) excluded.push_back(path.get<std::string>());
    app.tasks().spawn_blocking([download_path = app_setting(settings::kDownloadPath), excluded] {
      auto removed = remove_stale_tag_copies_in_download_folders(download_path);
      if (auto document = local_music_document_path(); !document.empty())
        removed += remove_stale_tag_copies_in_scan_folders(document, excluded);
      if (removed) dev_info("[startup]", "removed " + std::to_string(removed) + " unfinished tag-write copies");
    });
    // Folders that updates killed midway left in the portable layout (none
    // while another running copy of the layout installs one).
    app.tasks().spawn_blocking([executable = app_update::running_executable()] {
      if (auto layout = app_update::find_portable_layout(executable))
        if (auto removed = app_update::remove_stale_incoming(*layout))
          dev_info("[startup]", "removed " + std::to_string(removed) + " unfinished update folders");
    });
    return failed;
  };
  auto window_events = [](AppHandle& app, Window& window, const WindowEvent& event) {
    return handle_window_event(app, window, event, hooks);
  };

  // The application description, on its own thread.
  int exit_code = 0;
  auto description = build_description_on_own_thread(&exit_code);
  if (!description) return exit_code;
  states.get<AppUpdateState>().public_key = description->plugins.at("updater").value("pubkey", "");
  states.get<AppUpdateState>().executable = app_update::running_executable();

  // Build the application (services in order), then run the event loop.
  // The application lives until the process ends.
  auto* app = new ShellApp(std::move(*description), std::move(options), &states, std::move(services), command_handler,
                           setup, window_events);
  try {
    app->build();
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "error while running qirvo-player ovane application: %s\n", ex.what());
    return 101;
  }
  const int code = app->run();
  // Running downloads end now, as on a cancel; then the runtime stops and
  // joins the service threads and lets the pools finish what they hold,
  // queued settings writes included.
  {
    auto& downloads = states.get<DownloadCancelState>();
    std::lock_guard lock(downloads.mutex);
    for (auto& [task_id, cancelled] : downloads.flags) cancelled->store(true);
  }
  app->tasks().shutdown();
  // Ending here, without running static destructors under the relay's
  // process-wide client, keeps the exit code the one asked for.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qirvo
