#include "child_frame_boundary.h"

#include <functional>
#include <utility>

#include "assets/asset_server.h"
#include "assets/local_asset.h"

namespace qirvo {
namespace {

constexpr const char* kIdentifier = "child-frame-boundary";
constexpr const char* kLoginIdentifier = "login-view-plain-http";

struct Pending {
  WebKitUserContentFilterStore* store;
  std::string rules;
  std::string identifier;
  std::function<void(WebKitUserContentFilter*, std::string)> done;
};

void finish(Pending* pending, WebKitUserContentFilter* filter, GError* error) {
  std::string text = error ? error->message : (filter ? "" : "no filter");
  g_clear_error(&error);
  auto done = std::move(pending->done);
  g_object_unref(pending->store);
  delete pending;
  done(filter, std::move(text));
}

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  finish(static_cast<Pending*>(data), filter, error);
}

// WebKit compiles the list on a thread of its own; the answer comes back
// on the UI thread.
void compile(Pending* pending) {
  GBytes* source_text = g_bytes_new(pending->rules.data(), pending->rules.size());
  webkit_user_content_filter_store_save(pending->store, pending->identifier.c_str(), source_text, nullptr, on_saved,
                                        pending);
  g_bytes_unref(source_text);
}

void on_loaded(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
  if (filter) return finish(pending, filter, nullptr);
  compile(pending);
}

// Whether the store holds a file named after the list (WebKit names each
// stored list after its identifier). A list it does not hold is compiled at
// once: asking the store first would cost a turn of the UI loop, which is
// busy with the start until the first window exists.
bool stored(const std::filesystem::path& store_dir, const std::string& identifier) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(store_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(identifier) != std::string::npos) return true;
  return false;
}

// A rule refusing loads whose address matches `pattern` (WebKit's restricted
// regular expressions, written here for JSON) in child frames.
std::string refused_in_child_frames(const std::string& pattern) {
  return R"({"trigger":{"url-filter":")" + pattern + R"(","load-context":["child-frame"]},"action":{"type":"block"}})";
}

// WebKit's content-blocker format: the application's schemes, and this
// computer's own addresses (the host's loopback services), whatever the
// scheme, with or without user info. The addresses arrive normalised:
// other spellings of 127.0.0.1 are written out by the URL parser. Names that
// lead here (the host name, a DNS answer) and the unspecified address are
// judged at connect time by the web views' proxy (network/web_view_proxy.h);
// these rules keep frames off the literal addresses, which is what lets the
// media forwarder's literal address go direct for the application's pages.
std::string rules() {
  const std::string host = R"(^[a-z][-+.a-z0-9]*://([^/]*@)?)";
  const std::string patterns[] = {
      "^" + std::string(kAppScheme) + ":",
      "^" + std::string(kAssetScheme) + ":",
      host + R"(127\\.)",
      host + R"(0\\.0\\.0\\.0[:/])",
      host + R"(localhost\\.?[:/])",
      host + R"(\\[::1\\])",
      host + R"(\\[::ffff:7f)",
  };
  std::string out = "[";
  for (const auto& p : patterns) out += (out.size() > 1 ? "," : "") + refused_in_child_frames(p);
  return out + "]";
}

// Every load over plain http or ws, in any frame of any kind: the rule runs
// before the request is sent (redirects included), so no cookie or form
// leaves in the clear.
// A window a page asks for is left to the window's new-window decision,
// which is made before any request and sends an http address to the
// browser instead (a rule would drop it silently).
std::string login_rules() {
  // WebKit's restricted regular expressions have no alternation: one rule each.
  return R"([{"trigger":{"url-filter":"^http:"},"action":{"type":"block"}},)"
         R"({"trigger":{"url-filter":"^ws:"},"action":{"type":"block"}},)"
         R"({"trigger":{"url-filter":"^http:","resource-type":["popup"]},"action":{"type":"ignore-previous-rules"}}])";
}

// Compiling held the first window back about 10 ms here, loading a compiled
// list under 1 ms: a list is kept under a name that carries a hash of its
// text, so a changed rule set is compiled once, under its own name, and an
// older list never stands in for it.
void compile_rules(const std::filesystem::path& store_dir, const char* name, std::string text,
                   std::function<void(WebKitUserContentFilter*, std::string error)> done) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  std::string identifier = std::string(name) + "-" + std::to_string(std::hash<std::string>{}(text));
  auto* pending = new Pending{store, std::move(text), std::move(identifier), std::move(done)};
  if (!stored(store_dir, pending->identifier)) return compile(pending);
  webkit_user_content_filter_store_load(store, pending->identifier.c_str(), nullptr, on_loaded, pending);
}

}  // namespace

void compile_child_frame_boundary(const std::filesystem::path& store_dir,
                                  std::function<void(WebKitUserContentFilter*, std::string error)> done) {
  compile_rules(store_dir, kIdentifier, rules(), std::move(done));
}

void compile_login_view_rules(const std::filesystem::path& store_dir,
                              std::function<void(WebKitUserContentFilter*, std::string error)> done) {
  compile_rules(store_dir, kLoginIdentifier, login_rules(), std::move(done));
}

}  // namespace qirvo
