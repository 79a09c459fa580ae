#pragma once
// The application description: the one constant record from which the shell
// builds the application (identity, the three windows, security settings,
// service settings, icon, permission set and the embedded web assets).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_update/version_order.h"
#include "core/json.h"
#include "startup/app_icon.h"
#include "startup/permissions.h"

namespace qirvo {

class EmbeddedAssetTable;

struct AppIdentity {
  std::string product_name;         // "QirvoPlayer"
  std::string version;              // "1.0.74"
  std::string identifier;           // "com.qirvo.player": names the web views' profile folder
  std::string package_description;  // package information only
  std::string authors;
  std::string package_name;  // "qirvo-player"
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// One window with every property it is created with. Sizes are logical
// pixels.
struct WindowDefinition {
  std::string label;
  std::string url;  // entry page path on the application's origin
  std::string title;
  bool create_at_start = true;
  bool visible = true;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool center = false;
  bool focus = true;  // takes the keyboard focus when created
  bool decorations = false;
  bool transparent = false;
  std::optional<Rgba> background;  // none: the web view's own
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The shell takes files dropped on the window (nothing listens); off leaves
  // them to the page's own drag-and-drop.
  bool native_file_drop = false;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: pages go out as stored
  bool freeze_prototype = false;
  std::vector<std::string> asset_protocol_scope;  // "**": every local path
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationDescription {
  AppIdentity identity;
  std::vector<WindowDefinition> windows;  // main, lyric, minimode
  SecuritySettings security;
  // Service settings by service name: "opener" (empty) and "updater".
  std::map<std::string, Json> plugins;
  const EmbeddedAssetTable* assets = nullptr;
  // The icon of every window and of the tray; none when it cannot be made.
  std::optional<IconImage> default_window_icon;
  PackageInfo package;
  WindowPermissionSet permissions;

  const WindowDefinition* window(const std::string& label) const;
};

// The application's version, fixed at build time.
const char* app_version();

// Always the same values for the same table. Throws on the (impossible)
// parse failures of its own constants.
ApplicationDescription build_application_description(const EmbeddedAssetTable& assets);

}  // namespace qirvo
