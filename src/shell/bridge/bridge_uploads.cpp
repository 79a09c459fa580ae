// Large argument texts, posted to the application's scheme ahead of the
// message that names them, read off the UI thread and kept for that message.
#include <algorithm>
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
// Uploads are claimed by the very next message of their call; a page that
// piles up more than this is not the bridge script.
constexpr size_t kMaxPendingBodies = 16;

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

}  // namespace qirvo
