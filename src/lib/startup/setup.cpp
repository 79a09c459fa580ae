#include "startup/setup.h"

#include "core/dev_log.h"
#include "diagnostics/diagnostics_log.h"
#include "network/proxy_settings.h"
#include "settings/app_config_store.h"
#include "settings_schema.h"

namespace qirvo {

TraySpec main_tray_spec(bool desktop_lyric, bool lock_lyric, const IconImage* icon) {
  TraySpec spec;
  spec.id = "main-tray";
  spec.tooltip = "QirvoPlayer";
  spec.menu_on_left_click = false;
  spec.icon = icon;
  spec.items = {
      {kTrayShow, "显示主窗口", false, false},
      {kTrayDesktopLyric, "桌面歌词", true, desktop_lyric},
      {kTrayLockLyric, "锁定桌面歌词", true, lock_lyric},
      {kTrayExit, "退出", false, false},
  };
  return spec;
}

Json app_start_fields(const std::string& version, bool network_proxy_enabled) {
  return Json{
      {"arch", "x86_64"}, {"networkProxyEnabled", network_proxy_enabled}, {"os", "linux"}, {"version", version}};
}

std::optional<std::string> setup_app(AppHandle& app, const ApplicationDescription& description,
                                     TrayBackend& tray_backend, const SetupHooks& hooks) {
  // The start in the diagnostics log (its failures are dropped there).
  write_native_log("info", "app-start",
                   app_start_fields(description.identity.version, proxy_in_use(app_proxy_settings())));

  // Background threads of the forwarder and the lyric window. A thread
  // that cannot be created throws, which ends the start.
  if (hooks.start_forwarder_server) hooks.start_forwarder_server(app);
  if (hooks.start_lyric_window_watcher) hooks.start_lyric_window_watcher(app);

  // The tray; each check item reads its setting anew.
  std::shared_ptr<TrayIcon> tray;
  try {
    const bool desktop_lyric = app_setting(settings::kLyricEnableDesktopLyric);
    const bool lock_lyric = app_setting(settings::kLyricLockLyric);
    const IconImage* icon = description.default_window_icon ? &*description.default_window_icon : nullptr;
    tray = tray_backend.build(
        main_tray_spec(desktop_lyric, lock_lyric, icon),
        [&app](const std::string& id) { handle_tray_menu_event(app, id); },
        [&app](const TrayIconEvent& event) { handle_tray_icon_event(app, event); });
  } catch (const std::exception& ex) {
    return std::string("failed to build the tray icon: ") + ex.what();
  }
  app.states().manage<BuiltTray>().icon = tray;
  tray->on_hosted_change([&app](bool hosted) {
    if (!hosted) keep_main_window_reachable(app);
  });

  // The check marks follow every settings change, whatever its origin.
  // The listener runs on the writing thread, inside the settings lock: it
  // never waits for the UI thread, it only queues the change when it is not
  // on it.
  app.events().listen("app-config-update", [&app, tray](const Json& payload) {
    if (app.on_ui_thread()) {
      sync_tray_checks(*tray, payload);
    } else {
      app.run_on_ui([tray, payload] { sync_tray_checks(*tray, payload); });
    }
  });

  // The saved desktop-lyric settings reach the lyric window.
  const bool enabled = app_setting(settings::kLyricEnableDesktopLyric);
  const bool always_on_top = app_setting(settings::kLyricAlwaysOnTop);
  const bool locked = app_setting(settings::kLyricLockLyric);
  if (hooks.sync_lyric_window) {
    if (auto error = hooks.sync_lyric_window(app, enabled, always_on_top, locked))
      dev_warn("[tray]", "sync lyric window on startup failed: " + *error);
  }
  return std::nullopt;
}

void handle_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  // The program takes no options: a second start only brings the window back.
  reveal_main_window(app);
}

void handle_tray_menu_event(AppHandle& app, const std::string& item_id) {
  if (item_id == kTrayShow) {
    reveal_main_window(app);
  } else if (item_id == kTrayExit) {
    app.exit(0);
  } else if (item_id == kTrayDesktopLyric) {
    toggle_bool_setting(app, settings::kLyricEnableDesktopLyric);
  } else if (item_id == kTrayLockLyric) {
    toggle_bool_setting(app, settings::kLyricLockLyric);
  }
}

void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up)
    reveal_main_window(app);
}

void toggle_bool_setting(AppHandle& app, const settings::BoolSetting& setting) {
  const bool current = app_setting(setting);
  // A failed write is dropped: the mark only ever follows a written change.
  (void)patch_app_config(app.events(), Json{{std::string(setting.key), !current}});
}

void sync_tray_checks(TrayIcon& tray, const Json& payload) {
  if (!payload.is_object()) return;
  auto patch = payload.find("patch");
  if (patch == payload.end() || !patch->is_object()) return;
  const std::pair<const settings::BoolSetting&, const char*> checks[] = {
      {settings::kLyricEnableDesktopLyric, kTrayDesktopLyric}, {settings::kLyricLockLyric, kTrayLockLyric}};
  for (const auto& [setting, item] : checks) {
    auto it = patch->find(std::string(setting.key));
    if (it == patch->end() || !it->is_boolean()) continue;
    try {
      tray.set_checked(item, it->get<bool>());
    } catch (...) {
    }
  }
}

void keep_main_window_reachable(AppHandle& app) {
  Window* main = app.window("main");
  if (!main) return;
  try {
    Window* mini = app.window("minimode");
    if (main->is_visible() || (mini && mini->is_visible())) return;
    main->set_skip_taskbar(false);
    main->minimize();
    main->show();
  } catch (...) {
  }
}

std::string close_behavior(const Json& config) {
  return settings::setting_value_in(config, settings::kNormalCloseBehavior);
}

bool handle_window_event(AppHandle& app, Window& window, const WindowEvent& event, const SetupHooks& hooks) {
  if (window.label() == "lyric") {
    return hooks.on_lyric_window_event ? hooks.on_lyric_window_event(app, window, event) : false;
  }
  if (window.label() == "main" && event.kind == WindowEventKind::CloseRequested) {
    if (close_behavior(load_app_config()) == "exit_app") {
      // The page writes what its stores still hold before the end: the
      // window goes out of sight at once, its page stays until then.
      try {
        window.hide();
      } catch (...) {
      }
      app.exit(0);
      return true;
    }
    const auto* tray = app.states().try_get<BuiltTray>();
    if (!tray || !tray->icon || !tray->icon->hosted()) {
      try {
        window.minimize();
      } catch (...) {
      }
      return true;
    }
    try {
      window.hide();
    } catch (...) {
    }
    try {
      window.set_skip_taskbar(true);
    } catch (...) {
    }
    return true;
  }
  return false;
}

}  // namespace qirvo
