#pragma once
// The program's one connection to the D-Bus session bus. The UI process
// keeps it for its whole life; the processes WebKit starts get no session bus
// at all (see session_bus.cpp for why).
#include <gio/gio.h>

namespace qirvo {

// Connects to the session bus when one is configured, keeps the connection
// until the process ends, and from then on hides the bus from child
// processes. Call once on the UI thread, after gtk_init (GTK's accessibility
// bridge reads the bus address while it starts) and before the first web
// view (the web processes copy the environment when they are started).
void claim_session_bus();

// The held connection; nullptr when there is no session bus.
GDBusConnection* session_bus();

// The environment for a program we start ourselves (a restart, an opened
// URL): the session bus address as the user's session gave it. A launch
// context gets it set; the environment list is for g_spawn (g_strfreev it).
void give_session_bus(GAppLaunchContext* context);
gchar** environment_with_session_bus();

}  // namespace qirvo
