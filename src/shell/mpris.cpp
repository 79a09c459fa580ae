// MPRIS over GDBus. The model (media/system_media.h) holds the state; this
// file exposes it as the org.mpris.MediaPlayer2 and .Player interfaces,
// announces changes (PropertiesChanged, Seeked), and sends the methods back
// to the main window as `desktop-media-command`. Raise shows the main window.
//
// Everything runs on the UI thread: GDBus dispatches to the main context of
// the thread that owns the name, and desktop_media_update is a UI command.
#include "mpris.h"

#include <gio/gio.h>

#include <string>

#include "core/dev_log.h"
#include "display/app_handle.h"
#include "media/system_media.h"
#include "session_bus.h"
#include "startup/setup.h"

namespace qirvo {
namespace {

// Desktop shells find players by the org.mpris.MediaPlayer2. prefix of the bus name and then
// expect the object at the fixed path below, so only the last part of this name is free to choose.
constexpr const char* kBusName = "org.mpris.MediaPlayer2.qirvo";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kCommandEvent = "desktop-media-command";

// GDBus checks incoming calls against this description before the handlers see them: an undeclared
// method or wrong argument types are answered with an error. The format strings in call_method,
// such as "(x)" for Seek, therefore have to match the types given here, and a new property needs a
// branch in player_property or root_property.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

struct Mpris {
  // Doubles as the mark that start_mpris has run. It is set before the objects are registered, so
  // call_method can use it without a check.
  AppHandle* app = nullptr;
  MprisModel model;
  GDBusConnection* connection = nullptr;  // set while the name is owned
  GDBusNodeInfo* node = nullptr;
};

// Never destroyed, so a D-Bus callback that runs late while the process exits still finds the
// state intact.
Mpris& mpris() {
  static Mpris* instance = new Mpris;  // lives as long as the process
  return *instance;
}

// Without a track the result is an empty dictionary, not null, because clients read the property
// at any time. The value returned is a floating reference, which whoever receives it takes over.
GVariant* metadata_variant(const MprisModel& model) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (model.has_track()) {
    const auto& m = model.metadata();
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(m.track_id.c_str()));
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(m.title.c_str()));
    GVariantBuilder artists;
    // The explicit type lets a track without artists end as a valid empty list; a builder could
    // not infer the element type from nothing.
    g_variant_builder_init(&artists, G_VARIANT_TYPE("as"));
    for (const auto& artist : m.artists) g_variant_builder_add(&artists, "s", artist.c_str());
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(m.album.c_str()));
    // A track of unknown length leaves the entry out, so clients do not take it for a track of
    // length zero.
    if (m.length_us) g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(*m.length_us));
  }
  return g_variant_builder_end(&builder);
}

// Answers both a client's read and the list in announce. Null means an unknown name: get_property
// turns that into an error, but announce passes the value straight on, so every name in its list
// must have a branch here.
GVariant* player_property(const std::string& name) {
  const MprisModel& model = mpris().model;
  if (name == "PlaybackStatus") return g_variant_new_string(model.playback_status());
  // The lowest and highest rate are both 1.0, which tells clients that the speed cannot be
  // changed.
  if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume")
    return g_variant_new_double(1.0);
  if (name == "Metadata") return metadata_variant(model);
  // The position is worked out at the moment of the read from the monotonic clock, so it moves on
  // during playback without an update from the page.
  if (name == "Position") return g_variant_new_int64(model.position_us(g_get_monotonic_time()));
  if (name == "CanGoNext") return g_variant_new_boolean(model.can_go_next());
  if (name == "CanGoPrevious") return g_variant_new_boolean(model.can_go_previous());
  if (name == "CanPlay") return g_variant_new_boolean(model.can_play());
  if (name == "CanPause") return g_variant_new_boolean(model.can_pause());
  if (name == "CanSeek") return g_variant_new_boolean(model.can_seek());
  if (name == "CanControl") return g_variant_new_boolean(TRUE);
  return nullptr;
}

GVariant* root_property(const std::string& name) {
  // CanQuit is false to match call_method, where Quit gets a reply but has no effect.
  if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
  if (name == "CanRaise") return g_variant_new_boolean(TRUE);
  if (name == "Identity") return g_variant_new_string("QirvoPlayer");
  if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char* interface, const char* property,
                       GError** error, gpointer) {
  GVariant* value = std::string(interface) == kPlayerInterface ? player_property(property) : root_property(property);
  // GDBus needs either a value or a set error from this function, so a null value must not leave
  // here without one.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void send_command(const Json& payload) { mpris().app->events().emit(kCommandEvent, payload); }

// Turns a D-Bus method into a command for the main window. The model is only read here: a Pause
// from the desktop changes PlaybackStatus once the sink delivers a new MediaState, not when the
// call arrives.
void call_method(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  const MprisModel& model = mpris().model;
  if (std::string(interface) == kRootInterface) {
    if (name == "Raise") reveal_main_window(*mpris().app);
  } else if (auto command = MprisModel::command_for(name)) {
    send_command(*command);
  } else if (name == "Stop") {
    // MPRIS has Stop as a method of its own, and here it pauses. The result is dereferenced
    // without a test, so command_for has to keep knowing "Pause".
    send_command(*MprisModel::command_for("Pause"));
  } else if (name == "Seek") {
    gint64 offset = 0;
    g_variant_get(parameters, "(x)", &offset);
    // The offset is relative and may be negative; the model needs the time to work out the
    // position it starts from. No command means there is nothing to seek.
    if (auto command = model.seek_by(offset, g_get_monotonic_time())) send_command(*command);
  } else if (name == "SetPosition") {
    const char* track = nullptr;
    gint64 position = 0;
    // The & borrows the track id from `parameters` without copying it, so it must not be kept past
    // this call. The model gets the id along with the position and can turn down a request meant
    // for another track.
    g_variant_get(parameters, "(&ox)", &track, &position);
    if (auto command = model.set_position(track ? track : "", position)) send_command(*command);
  }
  // Reached by every call, including those that sent no command, since a caller without a reply
  // would wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The empty third slot is the property setter; the description declares every property as
// read-only.
const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

void announce(const MprisModel::Change& change) {
  GDBusConnection* connection = mpris().connection;
  // Without the bus name the change is not announced, but it is not lost: the sink has already
  // updated the model, and later reads return the new values.
  if (!connection) return;
  if (change.properties) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // Any change sends all seven values. Position is left out on purpose, because it moves all the
    // time during playback; clients count on from the last value and learn of jumps through Seeked
    // below. The constant properties need no announcement.
    for (const char* name :
         {"PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"})
      g_variant_builder_add(&changed, "{sv}", name, player_property(name));
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr),
                                  nullptr);
  }
  if (change.seeked_us)
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", static_cast<gint64>(*change.seeked_us)), nullptr);
}

void register_player(GDBusConnection* connection) {
  Mpris& m = mpris();
  // The array ends with a null entry. An interface that fails to register is logged and the loop
  // goes on, so the other one may still work.
  for (int i = 0; m.node->interfaces[i]; ++i) {
    GError* error = nullptr;
    g_dbus_connection_register_object(connection, kObjectPath, m.node->interfaces[i], &kVTable, nullptr, nullptr,
                                      &error);
    if (error) {
      dev_warn("[mpris]", std::string("could not register the player: ") + error->message);
      g_error_free(error);
    }
  }
}

void on_name_acquired(GDBusConnection* connection, const char*, gpointer) { mpris().connection = connection; }

// GDBus also calls this when the name could not be had at the start, for example because a second
// instance runs; connection is still null then and nothing is logged. The request stays queued, so
// on_name_acquired can follow later and switch the announcements on.
void on_name_lost(GDBusConnection*, const char*, gpointer) {
  if (mpris().connection) dev_warn("[mpris]", "lost the bus name");
  mpris().connection = nullptr;
}

}  // namespace

void start_mpris(AppHandle& app) {
  Mpris& m = mpris();
  // A second call does nothing, even if the first one ended early for want of a bus.
  if (m.app) return;
  m.app = &app;
  {
    auto& state = app.state<SystemMediaState>();
    std::lock_guard lock(state.mutex);
    // The sink is installed before the bus is looked up, so the model follows playback from the
    // first update on. Until the name is acquired, announce drops the signals.
    state.sink = [](const MediaState& media) { announce(mpris().model.update(media, g_get_monotonic_time())); };
  }
  // No session bus: no MPRIS player, and no error.
  GDBusConnection* bus = session_bus();
  if (!bus) return;
  GError* error = nullptr;
  m.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!m.node) {
    dev_warn("[mpris]", std::string("bad interface description: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    return;
  }
  // The objects are registered before the name is requested: a client that sees the name appear
  // reads the properties at once and has to find them there.
  register_player(bus);
  g_bus_own_name_on_connection(bus, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired, on_name_lost, nullptr,
                               nullptr);
}

}  // namespace qirvo
