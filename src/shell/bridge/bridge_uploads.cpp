// Large argument texts, posted to the application's scheme ahead of the
// message that names them, read off the UI thread and kept for that message.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bridge/bridge.h"
#include "bridge/message_checks.h"
#include "core/text_bytes.h"
#include "shell_app.h"
#include "shell_window.h"

namespace qirvo {
namespace {

// An upload carries the window's token in this request header.
constexpr const char* kTokenHeader = "X-Qirvo-Token";
// A part number is below this.
constexpr unsigned kMaxParts = 1000000;

const char* const kNotThisPage = "ipc refused: the caller is not this window's page";
const char* const kInvalid = "ipc refused: invalid argument upload";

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

bool valid_upload_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// "<id>/<part>": the part number in decimal, without leading zeros.
bool parse_upload_path(std::string_view rest, std::string& id, unsigned& part) {
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !valid_upload_id(rest.substr(0, slash))) return false;
  const std::string_view number = rest.substr(slash + 1);
  if (number.empty() || number.size() > 7 || (number.size() > 1 && number[0] == '0')) return false;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), part);
  if (error != std::errc() || end != number.data() + number.size() || part >= kMaxParts) return false;
  id.assign(rest.substr(0, slash));
  return true;
}

// Appends what the stream holds to `out`.
bool read_part(GInputStream* stream, gint64 expected, std::string& out) {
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

// Runs on a worker: the stream is used by this thread alone until it is
// dropped on the UI thread. Appends the body to `out`; false when it cannot
// be read or is not UTF-8 (the script cuts parts between characters, and an
// uploaded string argument is used as it is, unparsed).
bool read_all(GInputStream* stream, gint64 expected, std::string& out) {
  const size_t from = out.size();
  return read_part(stream, expected, out) && is_valid_utf8(std::string_view(out).substr(from));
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
  if (!view || !view->window->on_app_origin() || !token || !bridge::same_token(token, view->token)) {
    finish_upload(request, 403, kNotThisPage);
    return true;
  }
  std::string id;
  unsigned part = 0;
  if (!method || std::strcmp(method, "POST") != 0 || !parse_upload_path(path + prefix.size(), id, part)) {
    finish_upload(request, 400, kInvalid);
    return true;
  }
  // The parts of one upload may arrive together and in any order (see
  // ArgumentUploads), so that several are on their way at once while
  // WebKit's copy of each request body on this thread stays short.
  std::vector<ArgumentUploads::Part> refused;
  switch (view->uploads.arrive(id, part, request, refused)) {
    case ArgumentUploads::Arrival::Waiting: g_object_ref(request); break;
    case ArgumentUploads::Arrival::Refused: finish_upload(request, 400, kInvalid); break;
    case ArgumentUploads::Arrival::TooMany:
      finish_upload(request, 409, "ipc refused: too many unclaimed argument uploads");
      break;
  }
  refuse_parts(refused, 400, kInvalid);
  read_next_part(*view, id);
  return true;
}

void Bridge::refuse_parts(const std::vector<ArgumentUploads::Part>& parts, int status, const char* why) {
  for (ArgumentUploads::Part part : parts) {
    auto* request = static_cast<WebKitURISchemeRequest*>(part);
    finish_upload(request, status, why);
    g_object_unref(request);
  }
}

void Bridge::read_next_part(View& view, const std::string& id) {
  auto turn = view.uploads.take_turn(id);
  if (!turn) return;
  auto* request = static_cast<WebKitURISchemeRequest*>(turn->part);  // the reference goes to the worker
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  const gint64 expected = soup_message_headers_get_content_length(webkit_uri_scheme_request_get_http_headers(request));
  // Copying megabytes out of the stream would hold up the UI thread; a
  // blocking-pool worker appends it to the text, the UI thread answers.
  std::weak_ptr<Bridge*> alive = self_;
  ShellApp& app = app_;
  app_.tasks().spawn_blocking([&app, alive, request, body, expected, id, serial = turn->serial, text = turn->text] {
    bool read = false;
    try {
      read = !body || read_all(body, expected, *text);
    } catch (const std::bad_alloc&) {
      text->clear();
      text->shrink_to_fit();
    }
    app.run_on_ui([alive, request, body, id, serial, read] {
      if (body) g_object_unref(body);
      auto self = alive.lock();
      View* view = self ? (*self)->view_of(webkit_uri_scheme_request_get_web_view(request)) : nullptr;
      std::vector<ArgumentUploads::Part> refused;
      // A new document (or a closed window) in the meantime dropped the upload.
      if (!view || !view->uploads.finish_turn(id, serial, read, refused)) {
        finish_upload(request, 403, kNotThisPage);
      } else if (!read) {
        finish_upload(request, 400, "ipc refused: unreadable argument upload");
        (*self)->refuse_parts(refused, 400, kInvalid);
      } else {
        finish_upload(request, 200, "");
        (*self)->read_next_part(*view, id);
      }
      g_object_unref(request);
    });
  });
}

void Bridge::drop_uploads(View& view) {
  std::vector<ArgumentUploads::Part> refused;
  view.uploads.clear(refused);
  refuse_parts(refused, 403, kNotThisPage);
}

}  // namespace qirvo
