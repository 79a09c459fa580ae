/* A tray host as a desktop panel runs one: the status-notifier watcher on
 * the session bus, with a host registered. Prints "ready" once it owns the
 * watcher's name and "item <service>" for each icon that registers.
 *
 *     sni_watcher
 */
#include <gio/gio.h>
#include <stdio.h>

/* Serves the status-notifier watcher's interface from one main loop. The object described here is
   registered as soon as the bus connection exists; on_call then appends the announced items to a
   shared list, and on_get answers property reads from it. The program ends only when the watcher's
   name is lost or cannot be had, and then with a failure code. */
static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GPtrArray *items;

static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *call, gpointer user) {
  (void)path, (void)user;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *name = NULL;
    /* "&s" lends a pointer into params, so name is not freed here and the list gets a copy of it. */
    g_variant_get(params, "(&s)", &name);
    /* An item names its object path or its bus name; either way its sender is the service. */
    gchar *item = name[0] == '/' ? g_strconcat(sender, name, NULL) : g_strdup(name);
    /* The list owns the string from here on. Nothing removes entries, so item stays valid for the
       signal and the print below. */
    g_ptr_array_add(items, item);
    g_dbus_method_invocation_return_value(call, NULL);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", iface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), NULL);
    printf("item %s\n", item);
    /* Stdout is block-buffered when it is a pipe; without the flush a waiting script would not see
       the line. */
    fflush(stdout);
    return;
  }
  /* RegisterStatusNotifierHost ends here: it is acknowledged but not recorded, since on_get
     reports a host in any case. */
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                        const gchar *property, GError **error, gpointer user) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)error, (void)user;
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* What remains is RegisteredStatusNotifierItems. The builder copies the strings, and its fixed
     type "as" makes an empty list valid too. */
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; i++) g_variant_builder_add(&list, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&list);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection *bus, const gchar *name, gpointer user) {
  (void)name, (void)user;
  /* GIO calls this before it requests the name, so a client that sees the name finds the object
     already in place. */
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer user) {
  (void)bus, (void)name, (void)user;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection *bus, const gchar *name, gpointer user) {
  (void)bus, (void)name;
  fprintf(stderr, "sni_watcher: the watcher's name is taken or the bus is gone\n");
  g_main_loop_quit(user);
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  /* The loop is handed to the three callbacks as user data; on_lost needs it to quit. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 1;
}
