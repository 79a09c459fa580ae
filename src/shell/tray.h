#pragma once
// The tray icon on Linux: a StatusNotifierItem through Ayatana AppIndicator.
// Without a tray host (no panel, no D-Bus session) the indicator simply is
// not shown; the program runs on, and closing the main window minimises it
// until a host answers. AppIndicator hands every click to the
// host's menu, so a left click cannot reach the icon handler here: the menu's
// "显示主窗口" item is the way back to the main window.
#include <filesystem>
#include <memory>

#include "startup/setup.h"

namespace qirvo {

class GtkTrayBackend final : public TrayBackend {
 public:
  // `icon_folder`: where the icon image is written for the tray host to read.
  explicit GtkTrayBackend(std::filesystem::path icon_folder);
  std::shared_ptr<TrayIcon> build(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                                  std::function<void(const TrayIconEvent&)> on_icon) override;

 private:
  std::filesystem::path icon_folder_;
};

}  // namespace qirvo
