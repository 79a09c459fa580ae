#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <stdexcept>

#include "core/dev_log.h"
#include "core/known_folders.h"
#include "shell_icon.h"

namespace qirvo {
namespace {

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(const TraySpec& spec, std::function<void(const std::string&)> on_menu, const std::string& icon_path)
      : on_menu_(std::move(on_menu)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : spec.items) {
      GtkWidget* widget = item.checkable ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                         : gtk_menu_item_new_with_label(item.text.c_str());
      if (!widget) throw std::runtime_error("cannot create tray menu item " + item.id);
      if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      gtk_widget_set_sensitive(widget, TRUE);
      auto* entry = new Entry{this, item.id, 0};
      entry->handler = g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_activate), entry,
          [](gpointer data, GClosure*) { delete static_cast<Entry*>(data); }, GConnectFlags(0));
      items_[item.id] = {widget, entry};
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      gtk_widget_show(widget);
    }
    indicator_ = app_indicator_new(spec.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) throw std::runtime_error("cannot create the tray icon");
    if (!icon_path.empty()) {
      // A full path names the image directly; the description is its tooltip
      // text for hosts that read it.
      app_indicator_set_icon_full(indicator_, icon_path.c_str(), spec.tooltip.c_str());
    }
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // Many Linux desktops have no tray host at all; that is no failure. The
    // indicator watches the session bus for the status-notifier watcher and
    // reports each registration with it and each loss of it.
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
  }

  ~GtkTrayIcon() override {
    if (indicator_) {
      g_signal_handlers_disconnect_by_data(indicator_, this);
      g_object_unref(indicator_);
    }
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void set_checked(const std::string& item_id, bool checked) override {
    auto it = items_.find(item_id);
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
    // Setting the mark emits "activate"; blocked, so that following a setting
    // never flips the setting again.
    g_signal_handler_block(it->second.widget, it->second.entry->handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
    g_signal_handler_unblock(it->second.widget, it->second.entry->handler);
  }

 private:
  struct Entry {
    GtkTrayIcon* tray;
    std::string id;
    gulong handler;
  };
  struct Item {
    GtkWidget* widget = nullptr;
    Entry* entry = nullptr;
  };

  static void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    auto* tray = entry->tray;
    const std::string id = entry->id;
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      // GTK toggled the mark itself; put it back: the mark shows the setting
      // and changes only when the setting's change event arrives.
      g_signal_handler_block(widget, entry->handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget),
                                     !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
      g_signal_handler_unblock(widget, entry->handler);
    }
    if (tray->on_menu_) tray->on_menu_(id);
  }

  bool hosted() const override { return hosted_; }
  void on_hosted_change(std::function<void(bool)> listener) override { on_hosted_ = std::move(listener); }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* tray = static_cast<GtkTrayIcon*>(data);
    tray->hosted_ = connected;
    if (connected) {
      dev_info("[tray]", "a tray host shows the tray icon");
    } else {
      dev_warn("[tray]", "no tray host answers; the tray icon is not shown");
    }
    if (tray->on_hosted_) tray->on_hosted_(connected);
  }

  std::function<void(const std::string&)> on_menu_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  bool hosted_ = false;
  std::function<void(bool)> on_hosted_;
  std::map<std::string, Item> items_;
};

}  // namespace

GtkTrayBackend::GtkTrayBackend(std::filesystem::path icon_folder) : icon_folder_(std::move(icon_folder)) {}

std::shared_ptr<TrayIcon> GtkTrayBackend::build(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                                                std::function<void(const TrayIconEvent&)>) {
  std::string icon_path;
  if (spec.icon) {
    // The tray host reads the image from a file; a missing image leaves the
    // icon without one.
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(*spec.icon)) {
      std::filesystem::path path = icon_folder_ / "qirvo-player-tray.png";
      GError* error = nullptr;
      if (known_folders::create_private_dir(icon_folder_) &&
          gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
        icon_path = path.string();
      } else {
        dev_warn("[tray]", std::string("cannot write the tray image: ") + (error ? error->message : "no folder"));
        g_clear_error(&error);
      }
      g_object_unref(pixbuf);
    }
  }
  return std::make_shared<GtkTrayIcon>(spec, std::move(on_menu), icon_path);
}

}  // namespace qirvo
