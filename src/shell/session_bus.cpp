// Why the web processes get no session bus.
//
// WebKitGTK's web process publishes an MPRIS player of its own
// (org.mpris.MediaPlayer2.org.webkit.app-….Sandboxed.instance-N) as soon as
// an audio element plays, on whatever session bus its environment names. No
// WebKit setting turns it off (the Media Session feature switched off still
// leaves it), so the desktop's media controls would list two players for one
// song, and the second one knows nothing of our queue. Our own player
// (mpris.cpp) is the one that should answer.
//
// The web process needs the session bus for nothing else we use: it reaches
// the accessibility bus (AT-SPI) by the address the UI process hands it, and
// notifications, file dialogs, the tray, the Secret Service and the file
// manager are all the UI process's business. Portals are used by web
// processes only inside Flatpak. What the web process loses is its own MPRIS
// player and GIO's session services (gvfs mounts, dconf writes), which pages
// never reach. It prints one warning when it first plays ("Unable to connect
// to D-Bus session bus").
//
// So the UI process connects first and keeps GIO's shared session connection
// for good: every later g_bus_get in this process (GTK, AppIndicator,
// libsecret, our MPRIS player) gets that connection whatever the environment
// says. Then DBUS_SESSION_BUS_ADDRESS becomes "disabled:", an address no
// transport accepts, which also keeps GLib in a child from falling back to
// $XDG_RUNTIME_DIR/bus or X11 autolaunch. WebKit starts its processes with
// this environment (with WebKit's bubblewrap sandbox on, xdg-dbus-proxy gets
// the same address and no bus is proxied). Programs we start ourselves get
// the real address back.
#include "session_bus.h"

#include <optional>
#include <string>

#include "core/dev_log.h"
#include "core/known_folders.h"

namespace qirvo {
namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kNoBus = "disabled:";

struct Claim {
  bool done = false;
  GDBusConnection* connection = nullptr;  // one reference, never given back
  std::optional<std::string> address;     // the variable as the session set it
};

Claim& claim() {
  static Claim* instance = new Claim;  // lives as long as the process
  return *instance;
}

}  // namespace

void claim_session_bus() {
  Claim& c = claim();
  if (c.done) return;
  c.done = true;
  if (!known_folders::session_bus_configured()) return;
  GError* error = nullptr;
  c.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!c.connection) {
    dev_warn("[shell]", std::string("no session bus: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    return;
  }
  if (const char* address = g_getenv(kAddressVariable)) c.address = address;
  g_setenv(kAddressVariable, kNoBus, TRUE);
}

GDBusConnection* session_bus() { return claim().connection; }

void give_session_bus(GAppLaunchContext* context) {
  const Claim& c = claim();
  if (!c.connection || !context) return;
  if (c.address) g_app_launch_context_setenv(context, kAddressVariable, c.address->c_str());
  else g_app_launch_context_unsetenv(context, kAddressVariable);
}

gchar** environment_with_session_bus() {
  const Claim& c = claim();
  gchar** environment = g_get_environ();
  if (!c.connection) return environment;
  return c.address ? g_environ_setenv(environment, kAddressVariable, c.address->c_str(), TRUE)
                   : g_environ_unsetenv(environment, kAddressVariable);
}

}  // namespace qirvo
