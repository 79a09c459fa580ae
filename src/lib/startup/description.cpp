#include "startup/description.h"

namespace qirvo {
namespace {

// The key the updater verifies packages with (a minisign public key file,
// base64). Set at configure time with -DQIRVO_UPDATER_PUBKEY=…; a build
// without one has in-app updates switched off, which the update check says.
#ifndef QIRVO_UPDATER_PUBKEY
#define QIRVO_UPDATER_PUBKEY ""
#endif

std::vector<WindowDefinition> window_definitions() {
  WindowDefinition main;
  main.label = "main";
  main.url = "/mainWindow.html";
  main.title = "QirvoPlayer";
  main.visible = true;
  main.size = {1020, 690};
  main.min_size = LogicalSize{900, 600};
  main.center = true;
  main.focus = true;
  main.background = Rgba{18, 18, 18, 255};
  main.shadow = true;
  main.native_file_drop = false;

  WindowDefinition lyric;
  lyric.label = "lyric";
  lyric.url = "/lyricWindow.html";
  lyric.title = "Qirvo Lyric";
  lyric.visible = false;
  lyric.size = {800, 160};
  lyric.min_size = LogicalSize{320, 80};
  lyric.focus = false;
  lyric.transparent = true;
  lyric.background = Rgba{0, 0, 0, 0};
  lyric.shadow = false;
  lyric.maximizable = lyric.minimizable = lyric.closable = false;
  lyric.always_on_top = true;
  lyric.skip_taskbar = true;
  lyric.native_file_drop = true;

  WindowDefinition minimode;
  minimode.label = "minimode";
  minimode.url = "/minimodeWindow.html";
  minimode.title = "Qirvo Mini";
  minimode.visible = false;
  // The card is 420 × 120; the window holds it with room for its shadow.
  minimode.size = {444, 144};
  minimode.focus = true;
  minimode.transparent = true;
  minimode.shadow = true;
  minimode.resizable = false;
  minimode.always_on_top = true;
  minimode.native_file_drop = true;

  return {main, lyric, minimode};
}

}  // namespace

const char* app_version() { return QIRVO_VERSION; }

const WindowDefinition* ApplicationDescription::window(const std::string& label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

ApplicationDescription build_application_description(const EmbeddedAssetTable& assets) {
  ApplicationDescription d;
  d.windows = window_definitions();

  d.security.content_security_policy = std::nullopt;
  d.security.freeze_prototype = false;
  d.security.asset_protocol_scope = {"**"};

  d.plugins["opener"] = Json::object();
  d.plugins["updater"] = Json{
      {"pubkey", QIRVO_UPDATER_PUBKEY}, {"requireSignedVersion", true}, {"windows", Json{{"installMode", "passive"}}}};

  d.identity = {
      "QirvoPlayer", app_version(), "com.qirvo.player", "QirvoPlayer Ovane v2 Core", "Qirvo Player developers",
      "qirvo-player"};
  d.assets = &assets;

  // The icon is drawn in code, so it cannot fail to load; 32 px is the
  // standard icon size the windows and the tray start from.
  d.default_window_icon = draw_app_icon(32);

  d.package = {d.identity.product_name, parse_semantic_version(d.identity.version), d.identity.authors,
               d.identity.package_description, d.identity.package_name};
  d.permissions = build_window_permission_set();
  return d;
}

}  // namespace qirvo
