/*
 * Opens URLs and paths with the desktop's default handlers and shows an item in its folder through
 * the file manager. Paths become URIs first, so every launch goes through launch_default, which
 * returns nothing on success and the error text on failure. Showing an item is asynchronous: its
 * outcome arrives in a callback, which falls back to opening the folder.
 */
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <filesystem>

#include "core/dev_log.h"
#include "shell/services/services.h"
#include "shell/session_bus.h"

namespace qirvo {
namespace {

// Frees the GError when the scope ends, so text() has to be copied out before then, as its
// returned string does.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() { g_clear_error(&error); }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

std::optional<std::string> launch_default(const char* uri) {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
  give_session_bus(context);
  GErrorText err;
  gboolean ok = g_app_info_launch_default_for_uri(uri, context, &err.error);
  g_object_unref(context);
  if (!ok) return err.text();
  return std::nullopt;
}

std::string uri_for_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

std::optional<std::string> open_folder_of(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "song.mp3" has an empty parent, which stands for the working folder.
  return launch_default(uri_for_path(parent.empty() ? "." : parent.string()).c_str());
}

class GioDesktopServices : public DesktopServices {
 public:
  std::optional<std::string> open_url(const std::string& url) override { return launch_default(url.c_str()); }

  std::optional<std::string> open_path(const std::string& path) override {
    return launch_default(uri_for_path(path).c_str());
  }

  std::optional<std::string> show_item_in_folder(const std::string& path) override {
    GDBusConnection* bus = session_bus();
    if (!bus) return open_folder_of(path);
    // The file manager selects the item; where none answers on the bus the
    // folder opens with its default handler instead.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri_for_path(path).c_str());
    // The call outlives this function, so the path is copied to the heap; the callback takes
    // ownership and frees it on either outcome.
    auto* pending = new std::string(path);
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> path(static_cast<std::string*>(data));
          GErrorText err;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err.error);
          if (reply) {
            g_variant_unref(reply);
            return;
          }
          dev_warn("[shell]", "file manager did not show the item: " + err.text());
          if (auto error = open_folder_of(*path)) dev_warn("[shell]", "cannot open the folder: " + *error);
        },
        pending);
    // Means only that the request was sent. A refusal, or no answer within 5000 ms, is handled in
    // the callback and reaches the log, not the caller.
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<DesktopServices> make_desktop_services() { return std::make_unique<GioDesktopServices>(); }

}  // namespace qirvo
