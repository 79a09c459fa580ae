// The shell's built-in operations ("plugin:<area>|<operation>"), one handler
// each in a table. The permission set, which grants exactly these, has
// already allowed the call.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "shell_app.h"
#include "shell_window.h"

namespace qirvo {
namespace {

using Answer = std::function<void(bool, std::string)>;

// What a handler gets: the calling view's window and listeners, the app,
// the arguments, and the one way to answer.
struct BuiltinCall {
  // These are references into the caller's frame and the view, good only until the handler
  // returns; whatever answers later must copy what it needs.
  ShellApp& app;
  ShellWindow& window;
  std::map<std::string, std::set<std::uint64_t>>& listeners;
  const Json& args;
  const Answer& answer;

  // A missing key, a value of another type and arguments that are not an object all give nullopt;
  // an empty string is a value and is returned.
  std::optional<std::string> text_arg(const char* key) const {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  // Accepts only a non-negative integer: 7 passes, while -1, 7.5 and "7" give nullopt.
  std::optional<std::uint64_t> id_arg() const {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("id");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  }
  // The event name argument, or nullopt after answering the refusal.
  std::optional<std::string> event_arg() const {
    // On nullopt the refusal has already been sent, so the handler must return without answering
    // again.
    auto event = text_arg("event");
    if (!event || !valid_event_name(*event)) {
      answer(false, "invalid event name");
      return std::nullopt;
    }
    return event;
  }
  // Allows ASCII letters, digits and `-`, `/`, `:`, `_`: "sync:done" passes, "sync.done" and the
  // empty name do not.
  static bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                c == ':' || c == '_';
      if (!ok) return false;
    }
    return true;
  }
};

void event_listen(BuiltinCall& call) {
  auto event = call.event_arg();
  if (!event) return;
  auto id = call.id_arg();
  if (!id) return call.answer(false, "invalid listener id");
  // This entry is what makes `drain_events` deliver the event to the view. The ids form a set, so
  // listening twice with one id changes nothing; id 7 is answered as the JSON text "7".
  call.listeners[*event].insert(*id);
  call.answer(true, std::to_string(*id));
}

void event_unlisten(BuiltinCall& call) {
  auto event = call.event_arg();
  if (!event) return;
  auto id = call.id_arg();
  if (!id) return call.answer(false, "invalid listener id");
  // An unknown event or id is not an error and also answers null. The event's entry goes with its
  // last id, so the map holds just events that still have listeners.
  auto it = call.listeners.find(*event);
  if (it != call.listeners.end()) {
    it->second.erase(*id);
    if (it->second.empty()) call.listeners.erase(it);
  }
  call.answer(true, "null");
}

void event_emit(BuiltinCall& call) {
  auto event = call.event_arg();
  if (!event) return;
  // A missing payload is emitted as JSON null. The `contains` check is required, because `[]` on a
  // const object must not be used with an absent key.
  Json payload = call.args.is_object() && call.args.contains("payload") ? call.args["payload"] : Json();
  call.app.events().emit(*event, payload);
  call.answer(true, "null");
}

void window_start_dragging(BuiltinCall& call) {
  call.window.start_dragging();
  call.answer(true, "null");
}

void window_toggle_maximize(BuiltinCall& call) {
  const auto& d = call.window.definition();
  // A window that may not be resized or maximised is left as it is, and the page still gets a
  // success answer.
  if (d.resizable && d.maximizable) call.window.toggle_maximize();
  call.answer(true, "null");
}

void opener_open_url(BuiltinCall& call) {
  auto url = call.text_arg("url");
  if (!url) return call.answer(false, "invalid args `url` for command `open_url`: missing required key");
  // The URL has its own check here, because the earlier permission check saw only the operation's
  // name, not its arguments.
  if (auto refusal = call.app.description().permissions.check_open_url(*url, call.text_arg("with")))
    return call.answer(false, *refusal);
  // The launch finishes after this handler has returned, when `call.answer` may refer to something
  // gone, so a heap copy travels as the callback's data.
  auto* pending = new Answer(call.answer);
  g_app_info_launch_default_for_uri_async(
      url->c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership of that copy, so it is freed on success and failure alike.
        std::unique_ptr<Answer> done(static_cast<Answer*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*done)(true, "null");
        } else {
          (*done)(false, error ? error->message : "failed to open url");
          g_clear_error(&error);
        }
      },
      pending);
}

void webview_toggle_devtools(BuiltinCall& call) {
  call.window.toggle_devtools();  // opens only in debug builds
  call.answer(true, "null");
}

// By "<area>|<operation>".
const std::map<std::string, void (*)(BuiltinCall&), std::less<>>& builtins() {
  // Built on the first call and only read afterwards. The key must match the area and operation
  // exactly, and an entry here is reachable only if the permission set grants it too.
  static const std::map<std::string, void (*)(BuiltinCall&), std::less<>> table = {
      {"event|listen", event_listen},
      {"event|unlisten", event_unlisten},
      {"event|emit", event_emit},
      {"window|start_dragging", window_start_dragging},
      {"window|internal_toggle_maximize", window_toggle_maximize},
      {"opener|open_url", opener_open_url},
      {"webview|internal_toggle_devtools", webview_toggle_devtools},
  };
  return table;
}

}  // namespace

void Bridge::run_builtin(View& view, const std::string& area, const std::string& operation, const Json& args,
                         const std::function<void(bool, std::string)>& answer) {
  // The two halves are joined again with the bar to form the table key; a permitted name without
  // an entry is answered as not found.
  auto handler = builtins().find(area + "|" + operation);
  if (handler == builtins().end()) return answer(false, "command plugin:" + area + "|" + operation + " not found");
  // Lives on this stack frame, which is why handlers must not keep a reference to it.
  BuiltinCall call{app_, *view.window, view.listeners, args, answer};
  handler->second(call);
}

}  // namespace qirvo
