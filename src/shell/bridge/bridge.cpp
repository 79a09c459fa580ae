/*
 * Gives each attached window a script and a token, turns its page's messages into built-in
 * operations or application commands, and sends events back as JavaScript. A message enters at
 * `on_message`, which splits it at the first newline, and goes on to `handle_message`, which
 * checks the token and origin before claiming uploads and picking the route. State is kept per
 * window in `views_` and is used on the UI thread; only the event queue is shared between threads,
 * under `queue_mutex_`. `attach` must come before a window's first message, and `detach` while its
 * web view still exists.
 */
#include "bridge/bridge.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "bridge/message_checks.h"
#include "dispatch/dispatcher.h"
#include "shell_app.h"
#include "shell_window.h"
#include "startup/permissions.h"

namespace qirvo {

namespace bridge {
namespace {
// Deeper JSON than this is refused before it is built.
constexpr int kMaxJsonDepth = 128;
}  // namespace

// The sizes are compared first because `sodium_memcmp` reads the same number of bytes from both
// sides. For equal lengths its running time does not depend on where the bytes differ.
bool same_token(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The callback runs as the parser meets each element, so depth 128 passes and 129 throws at once,
// before the rest is read. Malformed JSON throws too, so callers catch `std::exception`.
Json parse_limited(const std::string& text) {
  return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) throw std::runtime_error("message nested too deeply");
    return true;
  });
}

}  // namespace bridge

using bridge::parse_limited;
using bridge::same_token;

namespace {

constexpr const char* kHandlerName = "qirvo";
// The header holds the token and the command name only.
constexpr size_t kMaxHeader = 64 * 1024;

// Turns 24 random bytes into 48 hex digits; the buffer's 49th byte is for the terminating zero
// that `sodium_bin2hex` writes.
std::string random_token() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace

// `sodium_init` returns 1 when the library is already initialised, so only a negative result is a
// failure. It has to succeed before `attach` draws a token.
Bridge::Bridge(ShellApp& app) : app_(app), self_(std::make_shared<Bridge*>(this)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

// Waiting upload parts and piece requests are refused here, so their requests do not stay
// unanswered; the piece source goes before the queue it serves is emptied.
Bridge::~Bridge() {
  for (auto& [window, view] : views_) drop_uploads(view);
  if (piece_source_ != 0) g_source_remove(piece_source_);
  drop_piece_requests(nullptr);
}

void Bridge::attach(ShellWindow& window) {
  View& view = views_[&window];
  // The map does not move its elements, so a `View*` from `find_view` stays valid until `detach`
  // erases the entry.
  view.window = &window;
  view.token = random_token();
  WebKitUserContentManager* manager = window.content_manager();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  // The signal's detail after "::" has to equal `kHandlerName`, or messages sent to that handler
  // never reach `on_message`.
  g_signal_connect(manager, "script-message-with-reply-received::qirvo", G_CALLBACK(on_message), this);
  // The script embeds the token, so the token must be set by now. Injection into the top frame
  // only keeps it out of subframes, and injection at document start puts the bridge in place
  // before the page's own scripts run.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(view.token, window.label()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference, so this drops just ours.
  webkit_user_script_unref(script);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), this);
}

// Signals are disconnected first, so no message or load event looks for a view that is being
// removed. The uploads are refused before the erase because they live inside the view.
void Bridge::detach(ShellWindow& window) {
  g_signal_handlers_disconnect_by_data(window.content_manager(), this);
  g_signal_handlers_disconnect_by_data(window.web_view(), this);
  if (auto view = views_.find(&window); view != views_.end()) drop_uploads(view->second);
  views_.erase(&window);
  replies_.drop_view(&window);
  drop_piece_requests(&window);
}

// The message signal names only the content manager, hence the search by manager; null means that
// no attached window owns it.
Bridge::View* Bridge::find_view(WebKitUserContentManager* manager) {
  for (auto& [window, view] : views_)
    if (window->content_manager() == manager) return &view;
  return nullptr;
}

void Bridge::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  // A new document starts with no listeners; the old one's are gone.
  auto* bridge = static_cast<Bridge*>(self);
  for (auto& [window, view] : bridge->views_)
    if (window->web_view() == web_view) {
      // The token is kept across loads, since the same injected script runs again in each new
      // document.
      view.listeners.clear();
      bridge->drop_uploads(view);
      // A large answer is parked only for the document that asked. If document 1 sends a command
      // and the page reloads, the count is 2 when the answer arrives, and it no longer matches.
      ++view.document;
      bridge->replies_.drop_view(window);
    }
}

gboolean Bridge::on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  View* view = bridge->find_view(manager);
  JSCContext* context = jsc_value_get_context(value);
  if (!view || !jsc_value_is_string(value)) {
    // Without a view there is no responder to use, so the refusal goes straight to WebKit's reply
    // object.
    webkit_script_message_reply_return_error_message(reply, "ipc refused: not an application window message");
    return TRUE;
  }
  // The message is "<header JSON>\n<argument JSON>". Only the small header is
  // read here; the argument text, which may be tens of megabytes, goes on
  // untouched to where the command runs.
  char* text = jsc_value_to_string(value);
  const char* start = text ? text : "";
  const char* end = start + std::strlen(start);
  // The search covers one byte more than the limit, so a header of exactly 65536 bytes still has
  // its newline found, while a longer one counts as unframed. Large argument text without a
  // newline is not scanned to its end.
  const char* newline =
      static_cast<const char*>(std::memchr(start, '\n', std::min<size_t>(end - start, kMaxHeader + 1)));
  std::string header, args;
  const bool framed = newline != nullptr;
  if (framed) {
    header.assign(start, newline);
    args.assign(newline + 1, end);
  }
  // Both parts are copied by now, so the original text, possibly tens of megabytes, is not held
  // while the message is handled.
  g_free(text);
  bridge->handle_message(*view, framed, header, std::move(args), reply, context);
  return TRUE;
}

void Bridge::handle_message(View& view, bool framed, const std::string& header_text, std::string args_text,
                            WebKitScriptMessageReply* reply, JSCContext* context) {
  // Piece requests come first because they keep the raw reply and wait in their own queue; a true
  // result means the reply has been taken over and must not get a responder as well.
  if (framed && serve_reply_piece(view, header_text, reply, context)) return;
  Responder responder = responder_for(view, reply, context);

  if (!framed) {
    responder.reject("ipc refused: invalid message: no header line");
    return;
  }
  Json header;
  try {
    header = parse_limited(header_text);
  } catch (const std::exception& ex) {
    responder.reject(std::string("ipc refused: invalid message: ") + ex.what());
    return;
  }
  // Valid JSON such as `5` or `[1]` is not an object; both iterators are then `end()`, and the
  // next check refuses before either is read.
  auto token = header.is_object() ? header.find("token") : header.end();
  auto cmd = header.is_object() ? header.find("cmd") : header.end();
  if (!header.is_object() || token == header.end() || !token->is_string() || cmd == header.end() || !cmd->is_string()) {
    responder.reject("ipc refused: invalid message");
    return;
  }
  // Only the bridge script of this window's top frame knows the token; the
  // page must still be on the application's origin.
  if (!same_token(token->get<std::string>(), view.token) || !view.window->on_app_origin()) {
    responder.reject("ipc refused: the caller is not this window's page");
    return;
  }
  const std::string name = cmd->get<std::string>();
  // A large argument text was uploaded beforehand; claim it (once).
  if (auto body = header.find("body"); body != header.end()) {
    // Inline arguments and an uploaded body exclude each other: when `args_text` is not empty the
    // claim is not even tried, and the message is refused.
    auto stored = body->is_string() && args_text.empty() ? view.uploads.claim(body->get<std::string>()) : std::nullopt;
    if (!stored) {
      responder.reject("ipc refused: invalid message: no such argument upload");
      return;
    }
    args_text = std::move(*stored);
  }
  // Long string arguments were uploaded as they are; the header names each
  // key's upload, claimed (once) like the argument text's.
  SeparateTexts texts;
  if (auto named = header.find("texts"); named != header.end()) {
    if (!named->is_object()) {
      responder.reject("ipc refused: invalid message: no such argument upload");
      return;
    }
    for (const auto& [key, id] : named->items()) {
      // One bad id refuses the whole message; texts claimed for earlier keys are dropped with
      // `texts` and cannot be claimed again.
      auto stored = id.is_string() ? view.uploads.claim(id.get<std::string>()) : std::nullopt;
      if (!stored) {
        responder.reject("ipc refused: invalid message: no such argument upload");
        return;
      }
      texts.emplace_back(key, std::move(*stored));
    }
  }

  if (name.rfind("plugin:", 0) == 0) {
    // "plugin:event|listen" leaves "event|listen" after the 7 prefix characters; the bar at index
    // 5 splits it into area "event" and operation "listen".
    const std::string rest = name.substr(7);
    const size_t bar = rest.find('|');
    if (bar == std::string::npos) {
      responder.reject("command " + name + " not found");
      return;
    }
    const std::string area = rest.substr(0, bar), operation = rest.substr(bar + 1);
    // Permission is decided from the names and the window label alone, so a refused call never has
    // its arguments parsed.
    if (auto refusal = app_.description().permissions.check(area, operation, view.window->label())) {
      responder.reject(*refusal);
      return;
    }
    Json args;
    try {
      args = parse_limited(args_text);
      for (auto& [key, text] : texts) {
        // An uploaded text may only add a key. One that is also inline is refused rather than
        // overwritten, as is any text when the arguments are not an object.
        if (!args.is_object() || args.contains(key))
          throw std::runtime_error("the argument `" + key + "` is given twice");
        args[key] = Json(std::move(text));
      }
    } catch (const std::exception& ex) {
      responder.reject(std::string("ipc refused: invalid message: ") + ex.what());
      return;
    }
    // The responder is captured by copy because an operation may answer after this function has
    // returned, as `open_url` does.
    run_builtin(view, area, operation, args, [responder](bool ok, std::string t) {
      responder(ok ? Reply{true, false, std::move(t)} : Reply::error(std::move(t)));
    });
    return;
  }

  Invocation invocation;
  invocation.command = name;
  // Read (depth-limited) by the dispatcher on the thread the command runs on.
  invocation.args_json = std::move(args_text);
  invocation.texts = std::move(texts);
  invocation.window_label = view.window->label();
  invocation.window = view.window;
  // Holds here because the token and origin check above has passed.
  invocation.trusted_origin = true;
  invocation.responder = responder;
  app_.handle_command(std::move(invocation));
}

void Bridge::deliver_event(const std::string& event, const std::string& payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({event, payload_json});
    // Only the first event since the last drain schedules one: three quick emissions queue three
    // items but add a single idle source.
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  // Added after the lock is released; GLib allows this from any thread, and the callback runs on
  // the main loop.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, this, nullptr);
}

gboolean Bridge::drain_events(gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  std::deque<Pending> batch;
  {
    std::lock_guard lock(bridge->queue_mutex_);
    // The swap keeps the lock short, so emitting threads do not wait for script evaluation.
    // Clearing the flag under the same lock means an event queued just afterwards schedules its
    // own drain instead of being stranded.
    batch.swap(bridge->queue_);
    bridge->drain_scheduled_ = false;
  }
  for (const auto& item : batch) {
    // Built for the first listening view and reused for the others, so an event nobody listens to
    // costs no string. The payload is pasted in as JavaScript source and must therefore be valid
    // JSON.
    std::string script;
    for (auto& [window, view] : bridge->views_) {
      auto it = view.listeners.find(item.event);
      // A view that has left the application's origin gets no payload, even if listeners are still
      // recorded for it.
      if (it == view.listeners.end() || it->second.empty() || !window->on_app_origin()) continue;
      if (script.empty())
        script = "window.__QIRVO_IPC_DELIVER__&&window.__QIRVO_IPC_DELIVER__(" + Json(item.event).dump() + "," +
                 item.payload_json + ");";
      webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace qirvo
