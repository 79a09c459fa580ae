#include "bridge/bridge.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "app/permissions.h"
#include "core/dev_log.h"
#include "dispatch/dispatcher.h"
#include "shell_app.h"
#include "shell_window.h"

namespace qirvo {
namespace {

constexpr const char* kHandlerName = "qirvo";
// Deeper JSON than this is refused before it is built, so that a hostile
// nesting cannot exhaust the host's stack.
constexpr int kMaxJsonDepth = 128;
// The header holds the token and the command name only.
constexpr size_t kMaxHeader = 64 * 1024;
// An upload carries the window's token in this request header.
constexpr const char* kTokenHeader = "X-Qirvo-Token";
// Uploads are claimed by the very next message of their call; a page that
// piles up more than this is not the bridge script.
constexpr size_t kMaxPendingBodies = 16;

std::string random_token() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool same_token(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Json parse_limited(const std::string& text) {
  return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) throw std::runtime_error("message nested too deeply");
    return true;
  });
}

// Answers above these sizes are not sent inside the reply message, whose
// text the UI thread would copy, convert and hand to WebKit whole: the page
// takes them in pieces of at most kReplyPiece bytes, one message each, so
// that no single step holds the UI thread for long. The page keeps a few
// piece requests in flight; the UI thread serves one piece per main-loop
// iteration, at idle priority, so drawing and input go first.
constexpr size_t kLargeReply = 256 * 1024;
constexpr size_t kLargeBytesReply = 64 * 1024;
constexpr size_t kReplyPiece = 512 * 1024;  // a multiple of 4: base64 pieces decode on their own
static_assert(kReplyPiece % 4 == 0);

bool is_large(const Reply& reply) {
  if (!reply.ok) return false;
  return reply.text.size() > (reply.kind == Reply::Kind::Bytes ? kLargeBytesReply : kLargeReply);
}

// A large byte answer travels as base64 (a reply carries strings, not
// ArrayBuffers; the page decodes each piece straight into one Uint8Array).
// Encoded on the thread that answered, so the UI thread only hands out
// slices of ASCII text.
std::string to_base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// The reply message of a small answer: {"ok":true,"value":…}, bytes as
// {"ok":true,"bytes":[…]} (the script makes a Uint8Array of them), or
// {"ok":false,"error":"…"}. Built on the thread that answered.
std::string small_envelope(Reply&& reply) {
  if (!reply.ok)
    return Json{{"ok", false}, {"error", std::move(reply.text)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  const bool bytes = reply.kind == Reply::Kind::Bytes;
  std::string value = std::move(reply).json_text();
  return std::string(bytes ? "{\"ok\":true,\"bytes\":" : "{\"ok\":true,\"value\":") +
         (value.empty() ? std::string("null") : value) + "}";
}

// One piece of a parked answer (UTF-8 text, JSON, or base64) as the string
// its reply message carries.
JSCValue* piece_value(JSCContext* context, std::string_view piece) {
  GBytes* bytes = g_bytes_new_static(piece.data(), piece.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

const char* kind_name(Reply::Kind kind) {
  switch (kind) {
    case Reply::Kind::Bytes: return "bytes";
    case Reply::Kind::Text: return "text";
    case Reply::Kind::Json: break;
  }
  return "json";
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The reply object of one message and the script context its values are
// made in. Released on the UI thread whichever thread drops it last.
struct Bridge::ReplyChannel {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  void send(const std::string& envelope) {
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  ~ReplyChannel() {
    auto* reply_ref = reply;
    auto* context_ref = context;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_unref(pair->first);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_ref, context_ref), nullptr);
  }
};

Bridge::Bridge(ShellApp& app) : app_(app), self_(std::make_shared<Bridge*>(this)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

Bridge::~Bridge() {
  if (piece_source_ != 0) g_source_remove(piece_source_);
  drop_piece_requests(nullptr);
}

void Bridge::attach(ShellWindow& window) {
  View& view = views_[&window];
  view.window = &window;
  view.token = random_token();
  WebKitUserContentManager* manager = window.content_manager();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::qirvo", G_CALLBACK(on_message), this);
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(view.token, window.label()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::detach(ShellWindow& window) {
  g_signal_handlers_disconnect_by_data(window.content_manager(), this);
  g_signal_handlers_disconnect_by_data(window.web_view(), this);
  views_.erase(&window);
  replies_.drop_view(&window);
  drop_piece_requests(&window);
}

void Bridge::drop_piece_requests(const ShellWindow* window) {
  std::erase_if(piece_requests_, [this, window](PieceRequest& request) {
    if (window && request.window != window) return false;
    finish_piece_request(request, nullptr);
    return true;
  });
}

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
      view.listeners.clear();
      view.bodies.clear();
      view.uploading.clear();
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
    webkit_script_message_reply_return_error_message(reply, "ipc refused: not an application window message");
    return TRUE;
  }
  // The message is "<header JSON>\n<argument JSON>". Only the small header is
  // read here; the argument text, which may be tens of megabytes, goes on
  // untouched to where the command runs.
  char* text = jsc_value_to_string(value);
  const char* start = text ? text : "";
  const char* end = start + std::strlen(start);
  const char* newline =
      static_cast<const char*>(std::memchr(start, '\n', std::min<size_t>(end - start, kMaxHeader + 1)));
  std::string header, args;
  const bool framed = newline != nullptr;
  if (framed) {
    header.assign(start, newline);
    args.assign(newline + 1, end);
  }
  g_free(text);
  bridge->handle_message(*view, framed, header, std::move(args), reply, context);
  return TRUE;
}

void Bridge::handle_message(View& view, bool framed, const std::string& header_text, std::string args_text,
                            WebKitScriptMessageReply* reply, JSCContext* context) {
  if (framed && serve_reply_piece(view, header_text, reply, context)) return;
  auto channel = std::shared_ptr<ReplyChannel>(
      new ReplyChannel{webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context))});
  ShellApp& app = app_;
  // Answers on the UI thread, exactly once (the Responder drops later calls).
  // The thread that answered builds the reply message; a large answer goes
  // to the UI thread by pointer and is parked there for the page to fetch.
  auto answer = [channel, &app, alive = std::weak_ptr<Bridge*>(self_), window = view.window,
                 document = view.document](Reply&& reply) {
    if (is_large(reply)) {
      auto parked = std::make_shared<LargeAnswer>(LargeAnswer{std::move(reply.text), reply.kind, 0});
      if (parked->kind == Reply::Kind::Bytes) {
        parked->size = parked->data.size();
        parked->data = to_base64(parked->data);
      }
      auto park = [channel, alive, window, document, parked] {
        if (auto self = alive.lock()) (*self)->answer(window, document, channel, std::move(*parked));
      };
      if (app.on_ui_thread()) park(); else app.run_on_ui(std::move(park));
      return;
    }
    auto envelope = std::make_shared<std::string>(small_envelope(std::move(reply)));
    if (app.on_ui_thread()) channel->send(*envelope); else app.run_on_ui([channel, envelope] { channel->send(*envelope); });
  };
  Responder responder{Responder::ReplySink(std::move(answer))};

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
  auto token = header.is_object() ? header.find("token") : header.end();
  auto cmd = header.is_object() ? header.find("cmd") : header.end();
  if (!header.is_object() || token == header.end() || !token->is_string() || cmd == header.end() ||
      !cmd->is_string()) {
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
    auto stored = body->is_string() && args_text.empty() ? view.bodies.find(body->get<std::string>())
                                                         : view.bodies.end();
    if (stored == view.bodies.end()) {
      responder.reject("ipc refused: invalid message: no such argument upload");
      return;
    }
    args_text = std::move(stored->second);
    view.bodies.erase(stored);
  }

  if (name.rfind("plugin:", 0) == 0) {
    const std::string rest = name.substr(7);
    const size_t bar = rest.find('|');
    if (bar == std::string::npos) {
      responder.reject("command " + name + " not found");
      return;
    }
    const std::string area = rest.substr(0, bar), operation = rest.substr(bar + 1);
    if (auto refusal = app_.description().permissions.check(area, operation, view.window->label(), true)) {
      responder.reject(*refusal);
      return;
    }
    Json args;
    try {
      args = parse_limited(args_text);
    } catch (const std::exception& ex) {
      responder.reject(std::string("ipc refused: invalid message: ") + ex.what());
      return;
    }
    run_builtin(view, area, operation, args, [responder](bool ok, std::string t) {
      responder(ok ? Reply{true, false, std::move(t)} : Reply::error(std::move(t)));
    });
    return;
  }

  Invocation invocation;
  invocation.command = name;
  // Read (depth-limited) by the dispatcher on the thread the command runs on.
  invocation.args_json = std::move(args_text);
  invocation.window_label = view.window->label();
  invocation.window = view.window;
  invocation.trusted_origin = true;
  invocation.responder = responder;
  app_.handle_command(std::move(invocation));
}

namespace {

void finish_upload(WebKitURISchemeRequest* request, int status, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool valid_upload_id(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Runs on a worker: the stream is used by this thread alone until it is
// dropped on the UI thread. Appends the body to `out`.
bool read_all(GInputStream* stream, gint64 expected, std::string& out) {
  constexpr size_t kChunk = 4 << 20;
  // The stated length only sizes the buffer; it is trusted up to a point.
  constexpr gint64 kMaxReserve = gint64{512} << 20;
  if (expected > kMaxReserve) expected = 0;
  const size_t target = out.size() + static_cast<size_t>(std::max<gint64>(expected, 0));
  // An argument text arrives in several parts: grow geometrically.
  if (target > out.capacity()) out.reserve(std::max(target, out.capacity() * 2));
  for (;;) {
    const size_t had = out.size();
    const size_t want = had < target ? target - had : kChunk;
    out.resize(had + want);
    gsize got = 0;
    if (!g_input_stream_read_all(stream, out.data() + had, want, &got, nullptr, nullptr)) return false;
    out.resize(had + got);
    if (got < want) return true;
  }
}

}  // namespace

Bridge::View* Bridge::view_of(WebKitWebView* web_view) {
  for (auto& [window, view] : views_)
    if (window->web_view() == web_view) return &view;
  return nullptr;
}

bool Bridge::accept_body(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string prefix(kBodyPath);
  if (!path || std::strncmp(path, prefix.c_str(), prefix.size()) != 0) return false;
  View* view = view_of(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* token = headers ? soup_message_headers_get_one(headers, kTokenHeader) : nullptr;
  // The same checks as a message: an application window's view, on the
  // application's origin, with that view's token.
  if (!view || !view->window->on_app_origin() || !token || !same_token(token, view->token)) {
    finish_upload(request, 403, "ipc refused: the caller is not this window's page");
    return true;
  }
  const std::string id(path + prefix.size());
  if (!method || std::strcmp(method, "POST") != 0 || !valid_upload_id(id)) {
    finish_upload(request, 400, "ipc refused: invalid argument upload");
    return true;
  }
  // A POST to an id already uploaded and not yet claimed is the next part of
  // that argument text: the script sends a large one in parts, so that no
  // single copy of a request body holds up this thread for long.
  auto earlier = view->bodies.find(id);
  if (view->uploading.count(id) ||
      (earlier == view->bodies.end() && view->bodies.size() + view->uploading.size() >= kMaxPendingBodies)) {
    finish_upload(request, 409, "ipc refused: argument upload id in use or too many unclaimed");
    return true;
  }
  auto text = std::make_shared<std::string>();
  if (earlier != view->bodies.end()) {
    *text = std::move(earlier->second);  // moved, not copied: the worker appends to it
    view->bodies.erase(earlier);
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  const gint64 expected = soup_message_headers_get_content_length(headers);
  view->uploading.insert(id);
  g_object_ref(request);
  // Copying tens of megabytes out of the stream would hold up the UI thread;
  // a blocking-pool worker reads it, the UI thread files it and answers.
  std::weak_ptr<Bridge*> alive = self_;
  ShellApp& app = app_;
  app_.tasks().spawn_blocking([&app, alive, request, body, expected, id, text] {
    bool read = false;
    try {
      read = !body || read_all(body, expected, *text);
    } catch (const std::bad_alloc&) {
      text->clear();
      text->shrink_to_fit();
    }
    app.run_on_ui([alive, request, body, id, text, read] {
      if (body) g_object_unref(body);
      auto self = alive.lock();
      View* view = self ? (*self)->view_of(webkit_uri_scheme_request_get_web_view(request)) : nullptr;
      // A new document (or a closed window) in the meantime drops the upload.
      if (!view || !view->uploading.erase(id)) {
        finish_upload(request, 403, "ipc refused: the caller is not this window's page");
      } else if (!read) {
        finish_upload(request, 400, "ipc refused: unreadable argument upload");
      } else {
        view->bodies.emplace(id, std::move(*text));
        finish_upload(request, 200, "");
      }
      g_object_unref(request);
    });
  });
  return true;
}

void Bridge::answer(ShellWindow* window, std::uint64_t document, const std::shared_ptr<ReplyChannel>& channel,
                    LargeAnswer&& answer) {
  auto it = views_.find(window);
  // The calling document is gone: nothing will fetch the answer.
  if (it == views_.end() || it->second.document != document) return;
  const Reply::Kind kind = answer.kind;
  const std::string id = replies_.put(window, std::move(answer.data), kind);
  std::string header = std::string("{\"ok\":true,\"reply\":\"") + id + "\",\"kind\":\"" + kind_name(kind) +
                       "\",\"parts\":" + std::to_string(replies_.piece_count(id, kReplyPiece));
  if (kind == Reply::Kind::Bytes) header += ",\"size\":" + std::to_string(answer.size);
  channel->send(header + "}");
}

bool Bridge::serve_reply_piece(View& view, const std::string& header_text, WebKitScriptMessageReply* reply,
                               JSCContext* context) {
  Json header;
  try {
    header = parse_limited(header_text);
  } catch (const std::exception&) {
    return false;
  }
  auto id = header.is_object() ? header.find("reply") : header.end();
  if (id == header.end()) return false;
  auto token = header.find("token");
  // The checks of a message: this window's token, the application's origin.
  if (token == header.end() || !token->is_string() || !same_token(token->get<std::string>(), view.token) ||
      !view.window->on_app_origin()) {
    webkit_script_message_reply_return_error_message(reply, "ipc refused: the caller is not this window's page");
    return true;
  }
  // Served in the order asked, one per main-loop iteration.
  piece_requests_.push_back({view.window, id->is_string() ? id->get<std::string>() : std::string(),
                             webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context))});
  if (piece_source_ == 0) piece_source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, serve_next_piece, this, nullptr);
  return true;
}

void Bridge::finish_piece_request(PieceRequest& request, JSCValue* value) {
  if (value) {
    webkit_script_message_reply_return_value(request.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(request.reply, "ipc refused: no such reply");
  }
  webkit_script_message_reply_unref(request.reply);
  g_object_unref(request.context);
}

gboolean Bridge::serve_next_piece(gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // The queue may have been emptied meanwhile (a view detached).
  if (!bridge->piece_requests_.empty()) {
    PieceRequest request = std::move(bridge->piece_requests_.front());
    bridge->piece_requests_.pop_front();
    JSCValue* value = nullptr;
    // Only the calling view, and each piece once; a new document in the view
    // has dropped its answers meanwhile.
    bridge->replies_.take_piece(request.window, request.id, kReplyPiece, [&](std::string_view piece, Reply::Kind) {
      value = piece_value(request.context, piece);
    });
    finish_piece_request(request, value);
  }
  if (!bridge->piece_requests_.empty()) return G_SOURCE_CONTINUE;
  bridge->piece_source_ = 0;
  return G_SOURCE_REMOVE;
}

void Bridge::run_builtin(View& view, const std::string& area, const std::string& operation, const Json& args,
                         const std::function<void(bool, std::string)>& answer) {
  auto text_arg = [&args](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id_arg = [&args]() -> std::optional<std::uint64_t> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("id");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };

  if (area == "event") {
    auto event = text_arg("event");
    if (!event || !valid_event_name(*event)) {
      answer(false, "invalid event name");
      return;
    }
    if (operation == "listen" || operation == "unlisten") {
      auto id = id_arg();
      if (!id) {
        answer(false, "invalid listener id");
        return;
      }
      if (operation == "listen") {
        view.listeners[*event].insert(*id);
        answer(true, std::to_string(*id));
      } else {
        auto it = view.listeners.find(*event);
        if (it != view.listeners.end()) {
          it->second.erase(*id);
          if (it->second.empty()) view.listeners.erase(it);
        }
        answer(true, "null");
      }
      return;
    }
    if (operation == "emit") {
      Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
      app_.events().emit(*event, payload);
      answer(true, "null");
      return;
    }
  } else if (area == "window") {
    if (operation == "start_dragging") {
      view.window->start_dragging();
      answer(true, "null");
      return;
    }
    if (operation == "internal_toggle_maximize") {
      const auto& d = view.window->definition();
      if (d.resizable && d.maximizable) view.window->toggle_maximize();
      answer(true, "null");
      return;
    }
  } else if (area == "opener") {
    if (operation == "open_url") {
      auto url = text_arg("url");
      if (!url) {
        answer(false, "invalid args `url` for command `open_url`: missing required key");
        return;
      }
      if (auto refusal = app_.description().permissions.check_open_url(*url, text_arg("with"))) {
        answer(false, *refusal);
        return;
      }
      auto* pending = new std::function<void(bool, std::string)>(answer);
      g_app_info_launch_default_for_uri_async(
          url->c_str(), nullptr, nullptr,
          [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool, std::string)>> done(
                static_cast<std::function<void(bool, std::string)>*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
              (*done)(true, "null");
            } else {
              (*done)(false, error ? error->message : "failed to open url");
              g_clear_error(&error);
            }
          },
          pending);
      return;
    }
  } else if (area == "webview") {
    if (operation == "internal_toggle_devtools") {
      view.window->toggle_devtools();  // opens only in debug builds
      answer(true, "null");
      return;
    }
  }
  // Granted operations that no page of this program uses are not built.
  answer(false, "command plugin:" + area + "|" + operation + " not found");
}

void Bridge::deliver_event(const std::string& event, const std::string& payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({event, payload_json});
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, this, nullptr);
}

gboolean Bridge::drain_events(gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  std::deque<Pending> batch;
  {
    std::lock_guard lock(bridge->queue_mutex_);
    batch.swap(bridge->queue_);
    bridge->drain_scheduled_ = false;
  }
  for (const auto& item : batch) {
    std::string script;
    for (auto& [window, view] : bridge->views_) {
      auto it = view.listeners.find(item.event);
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
