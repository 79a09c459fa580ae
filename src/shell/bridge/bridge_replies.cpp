// Answers on their way back to the page: small ones inside the reply
// message, large ones parked and taken by the page in pieces.
#include <sodium.h>

#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/message_checks.h"
#include "shell_app.h"
#include "shell_window.h"

namespace qirvo {
namespace {

// Answers above these sizes are not sent inside the reply message, whose
// text the UI thread would copy, convert and hand to WebKit whole: the page
// takes them in pieces of at most kReplyPiece bytes, one message each, so
// that no single step holds the UI thread for long. The page keeps a few
// piece requests in flight; the UI thread serves one piece per main-loop
// iteration, at idle priority, so drawing and input go first. Handing a
// piece to WebKit costs the UI thread in proportion to its length (the
// string is made, hashed and copied into the message): about 1.3 ms for
// 512 KiB, 0.4 ms for 128 KiB; below 256 KiB the pieces' own overhead adds
// up (128 KiB ones cost a 10 MB answer some 20% more main-thread time).
constexpr size_t kLargeReply = 256 * 1024;
constexpr size_t kLargeBytesReply = 64 * 1024;
constexpr size_t kReplyPiece = 256 * 1024;  // a multiple of 4: base64 pieces decode on their own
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

Responder Bridge::responder_for(const View& view, WebKitScriptMessageReply* reply, JSCContext* context) {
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
      if (app.on_ui_thread()) park();
      else app.run_on_ui(std::move(park));
      return;
    }
    auto envelope = std::make_shared<std::string>(small_envelope(std::move(reply)));
    if (app.on_ui_thread()) channel->send(*envelope);
    else app.run_on_ui([channel, envelope] { channel->send(*envelope); });
  };
  return Responder{Responder::ReplySink(std::move(answer))};
}

void Bridge::drop_piece_requests(const ShellWindow* window) {
  std::erase_if(piece_requests_, [window](PieceRequest& request) {
    if (window && request.window != window) return false;
    finish_piece_request(request, nullptr);
    return true;
  });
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
    header = bridge::parse_limited(header_text);
  } catch (const std::exception&) {
    return false;
  }
  auto id = header.is_object() ? header.find("reply") : header.end();
  if (id == header.end()) return false;
  auto token = header.find("token");
  // The checks of a message: this window's token, the application's origin.
  if (token == header.end() || !token->is_string() || !bridge::same_token(token->get<std::string>(), view.token) ||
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

}  // namespace qirvo
