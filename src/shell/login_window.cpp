/*
 * Runs the account's login on a shared WebKit profile: it reads and deletes the profile's cookies
 * and shows one login window with whatever popups its pages open. Each window is a LoginSurface
 * whose address is handed to its signal handlers, and the handlers that meet a new page or popup
 * ask judge, which puts the address to the allow function of the current request. Closing a
 * window, by whatever route, ends in GTK's destroy signal and from there in forget, where the
 * surface leaves the list and, for the login window, the shared state is reset. Cookie calls are
 * asynchronous and answer through the callback they were given.
 */
#include "login_window.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <vector>

#include "core/dev_log.h"
#include "shell_app.h"
#include "shell_window.h"

namespace qirvo {
namespace {

constexpr const char* kLoginLabel = "netease-login";
constexpr const char* kPopupLabel = "netease-login-popup";

// Frees the GError on every way out of a callback, so an early return needs no cleanup of its own.
// The finish functions write into `error`, which has to be null when they are called; text()
// returns a copy that outlives the struct.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() { g_clear_error(&error); }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

class ShellAccountWeb;

// One window of the login: the login window itself or one of its popups.
struct LoginSurface {
  // None of these pointers owns its target: GTK keeps the window until it is destroyed, and the
  // window holds the view as its child. The struct outlives both by a short while, until forget's
  // idle callback deletes it.
  ShellAccountWeb* owner = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool popup = false;
};

class ShellAccountWeb final : public AccountWeb {
 public:
  ShellAccountWeb(ShellApp& app, WebKitWebContext* context, WebKitWebsiteDataManager* data_manager, bool automation)
      : app_(app),
        context_(context),
        cookies_(webkit_website_data_manager_get_cookie_manager(data_manager)),
        automation_(automation) {
    g_signal_connect(cookies_, "changed", G_CALLBACK(on_cookies_changed), this);
  }

  // The cookie manager belongs to the profile and can outlive this object, so its signal is cut
  // first. The closed handler is dropped before the window goes, because forget would otherwise
  // call out to the owner in the middle of destruction. The window is closed here in the body,
  // while the members forget works on still exist.
  ~ShellAccountWeb() override {
    g_signal_handlers_disconnect_by_data(cookies_, this);
    closed_handler_ = nullptr;
    close_login_window();
  }

  void read_cookies(const std::string& url, CookiesDone done) override {
    // The callback moves to the heap because WebKit passes only a plain pointer through; the
    // lambda takes it back into a unique_ptr, which frees it on both the error and the success
    // path. The lambda does not touch `this`, so an answer that arrives after this object is gone
    // still works.
    auto* pending = new CookiesDone(std::move(done));
    webkit_cookie_manager_get_cookies(
        cookies_, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CookiesDone> done(static_cast<CookiesDone*>(data));
          GErrorText err;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &err.error);
          if (err.error) return (*done)({}, err.text());
          std::vector<StoredCookie> out;
          for (GList* item = list; item; item = item->next) {
            auto* cookie = static_cast<SoupCookie*>(item->data);
            const char* domain = soup_cookie_get_domain(cookie);
            const char* path = soup_cookie_get_path(cookie);
            StoredCookie stored{soup_cookie_get_name(cookie), soup_cookie_get_value(cookie), domain ? domain : "",
                                path ? path : "/", std::nullopt};
            // A session cookie has no expiry date and keeps the nullopt set above; for others the
            // date becomes seconds since the Unix epoch.
            if (GDateTime* expires = soup_cookie_get_expires(cookie)) stored.expires = g_date_time_to_unix(expires);
            out.push_back(std::move(stored));
          }
          // By now `out` holds its own strings, so the list and its cookies are released before
          // the caller's callback runs.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*done)(std::move(out), std::nullopt);
        },
        pending);
  }

  void delete_cookie(const StoredCookie& stored, Done done) override {
    // The -1 makes this a session cookie: the stored expiry is not passed on, only the name,
    // value, domain and path.
    SoupCookie* cookie =
        soup_cookie_new(stored.name.c_str(), stored.value.c_str(), stored.domain.c_str(), stored.path.c_str(), -1);
    auto* pending = new Done(std::move(done));
    webkit_cookie_manager_delete_cookie(
        cookies_, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GErrorText err;
          if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &err.error))
            return (*done)(err.text());
          (*done)(std::nullopt);
        },
        pending);
    soup_cookie_free(cookie);
  }

  bool login_window_open() const override { return login_ != nullptr; }

  void set_cookies_changed_handler(std::function<void()> handler) override { changed_handler_ = std::move(handler); }

  static void on_cookies_changed(WebKitCookieManager*, gpointer self) {
    auto* web = static_cast<ShellAccountWeb*>(self);
    if (web->changed_handler_) web->changed_handler_();
  }

  void present_login_window() override {
    if (login_) gtk_window_present(GTK_WINDOW(login_->window));
  }

  std::optional<std::string> open_login_window(const LoginWindowRequest& request) override {
    // A second request while the window is open counts as success and changes nothing: the first
    // request's allow function, title and address stay in force. Bringing the window forward is
    // the separate job of present_login_window.
    if (login_) return std::nullopt;
    // Without its rules the window would send plain http requests.
    WebKitUserContentFilter* rules = app_.login_filter();
    // Returns before any member is touched, so the caller can simply try again once the rules have
    // been compiled.
    if (!rules) return std::string("the login window's rules are not ready");
    allow_ = request.allow;
    // The manager and the settings are kept as members because on_create builds the popups from
    // the same two objects, which is how a popup gets the rule list as well.
    content_manager_ = webkit_user_content_manager_new();
    webkit_user_content_manager_add_filter(content_manager_, rules);
    // Scripts may open windows without a click, since a sign-in page may do so after an answer
    // from its server; such a window still has to pass on_create.
    settings_ = webkit_settings_new_with_settings("enable-developer-extras", FALSE, "enable-javascript", TRUE,
                                                  "enable-back-forward-navigation-gestures", FALSE,
                                                  "javascript-can-open-windows-automatically", TRUE, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content_manager_, "settings", settings_, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    // login_ has to be set before the load starts: on_create reads the title and the parent window
    // through it.
    login_ = add_surface(view, false);
    GtkWindow* win = GTK_WINDOW(login_->window);
    gtk_window_set_title(win, request.title.c_str());
    gtk_window_set_role(win, kLoginLabel);
    gtk_window_set_default_size(win, request.size.width, request.size.height);
    GdkGeometry geometry{};
    geometry.min_width = request.min_size.width;
    geometry.min_height = request.min_size.height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // Centred on the main window, and kept above it while open.
    if (auto* main = static_cast<ShellWindow*>(app_.window("main")); main && main->is_visible()) {
      gtk_window_set_transient_for(win, main->gtk_window());
      gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
      gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    // The handlers were connected in add_surface, so the first page is judged like any later one.
    webkit_web_view_load_uri(view, request.url.c_str());
    gtk_widget_show_all(login_->window);
    gtk_window_present(win);
    return std::nullopt;
  }

  void close_login_window() override {
    if (login_) gtk_widget_destroy(login_->window);  // on_destroy takes it from there
  }

  void set_login_window_closed_handler(std::function<void()> handler) override { closed_handler_ = std::move(handler); }

 private:
  // Builds the window around a view and wires both to a new surface. The handlers keep the
  // surface's raw address, which stays valid when the vector grows because the vector moves only
  // the unique_ptrs. The window is left hidden, and nothing is loaded yet, so the caller can
  // finish setting it up.
  LoginSurface* add_surface(WebKitWebView* view, bool popup) {
    auto surface = std::make_unique<LoginSurface>();
    surface->owner = this;
    surface->view = view;
    surface->popup = popup;
    surface->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(surface->window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(surface->window), TRUE);
    gtk_container_add(GTK_CONTAINER(surface->window), GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), surface.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), surface.get());
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), surface.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), surface.get());
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), surface.get());
    g_signal_connect(surface->window, "destroy", G_CALLBACK(on_destroy), surface.get());
    LoginSurface* raw = surface.get();
    surfaces_.push_back(std::move(surface));
    return raw;
  }

  // Refuses a null address, and refuses everything when no allow function is set, as after forget
  // has reset the login. The allow function may act on an address as well as answer, so call this
  // once per decision and not as a harmless test.
  bool judge(const char* uri) { return uri && allow_ && allow_(uri); }

  // No request of any frame goes out over plain http: the window's content
  // rules stop it before it is sent. Frames inside a page (captchas,
  // sign-in providers) load in place over https: a navigation decision does
  // not tell which frame it is for, so top-level https navigations are
  // judged where WebKit does tell: at the main resource's answer (stopped
  // there when refused), or at its failure (a host that cannot be reached),
  // where a refused address shows no error page. New windows are judged
  // when they are asked for, before any request.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* surface = static_cast<LoginSurface*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (surface->owner->judge(uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // FALSE leaves the decision to WebKit, which goes on with the load. A captcha frame's answer
      // leaves here unjudged; the answer for the page that fills the window goes on to judge.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
      if (surface->owner->judge(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* surface = static_cast<LoginSurface*>(data);
    // The load stopped above: already judged. One that the rules stopped
    // before its request left (plain http) is judged now, which sends a
    // top-level page to the browser; no error page either way.
    if (error && error->domain == WEBKIT_POLICY_ERROR) {
      if (uri && g_str_has_prefix(uri, "http:")) surface->owner->judge(uri);
      return TRUE;
    }
    // A load that was cancelled, for instance because another navigation replaced it, says nothing
    // about its address, so it is not judged.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    // TRUE marks the failure as handled and keeps WebKit's error page away; FALSE lets it appear.
    // An allowed host that is down therefore shows the error page, while a refused one leaves the
    // current page as it is.
    return surface->owner->judge(uri) ? FALSE : TRUE;
  }

  // Certificate failures arrive by a signal of their own, so the address is judged here too.
  // Neither return value accepts the certificate: the page stays unloaded either way.
  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
    auto* surface = static_cast<LoginSurface*>(data);
    return surface->owner->judge(uri) ? FALSE : TRUE;
  }

  // A popup (a link with a target, or a script's window.open): a view
  // related to the one that asked, in a window of its own.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* surface = static_cast<LoginSurface*>(data);
    ShellAccountWeb* self = surface->owner;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // window.open() with no address opens about:blank first.
    if (uri && *uri && !self->judge(uri)) return nullptr;
    // The related view takes its web context from the view that asked, which is why none is passed
    // here. WebKit itself loads the requested address into the returned view, so no load is
    // started.
    auto* popup = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager", self->content_manager_, "settings",
        self->settings_, "is-controlled-by-automation", self->automation_ ? TRUE : FALSE, nullptr));
    LoginSurface* added = self->add_surface(popup, true);
    GtkWindow* win = GTK_WINDOW(added->window);
    gtk_window_set_title(win, gtk_window_get_title(GTK_WINDOW(self->login_->window)));
    gtk_window_set_role(win, kPopupLabel);
    // The parent is the login window even when another popup asked, so popups do not form chains
    // that depend on each other.
    gtk_window_set_transient_for(win, GTK_WINDOW(self->login_->window));
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_default_size(win, 600, 640);
    // The popup stays hidden until WebKit reports that it is ready; showing it earlier could flash
    // an empty window.
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), added);
    return GTK_WIDGET(popup);
  }

  static void on_ready_to_show(WebKitWebView*, gpointer data) {
    auto* surface = static_cast<LoginSurface*>(data);
    gtk_widget_show_all(surface->window);
  }

  // Runs when a page's script closes its own window, as sign-in popups often do at the end.
  // Destroying the window leads to on_destroy, the same path as the user's close button.
  static void on_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<LoginSurface*>(data)->window);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* surface = static_cast<LoginSurface*>(data);
    surface->owner->forget(surface);
  }

  // Takes a surface out of service while its window is being destroyed. The view's handlers go
  // first, since they carry the surface's address and would use it after it is freed. For a popup
  // that is all; for the login window the popups, the shared objects and the allow function
  // follow.
  void forget(LoginSurface* surface) {
    g_signal_handlers_disconnect_by_data(surface->view, surface);
    const bool was_login = surface == login_;
    auto it = std::find_if(surfaces_.begin(), surfaces_.end(), [surface](const auto& s) { return s.get() == surface; });
    if (it != surfaces_.end()) {
      // Freed after the destroy signal has run its course.
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer p) -> gboolean {
            delete static_cast<LoginSurface*>(p);
            return FALSE;
          },
          it->release(), nullptr);
      // The slot is already empty, because release() gave the surface to the idle callback;
      // erasing it frees nothing.
      surfaces_.erase(it);
    }
    if (!was_login) return;
    login_ = nullptr;
    // The popups go with the login window.
    std::vector<GtkWidget*> popups;
    // The windows are collected first because each gtk_widget_destroy below comes back into
    // forget, which erases from surfaces_ and would break a loop running over it. Those inner
    // calls see login_ as null, find was_login false and return early.
    for (const auto& s : surfaces_) popups.push_back(s->window);
    for (GtkWidget* w : popups) gtk_widget_destroy(w);
    g_clear_object(&content_manager_);
    g_clear_object(&settings_);
    allow_ = nullptr;
    // Comes last, when all state of the old login is reset, so the handler may open a new login
    // window at once.
    if (closed_handler_) closed_handler_();
  }

  ShellApp& app_;
  WebKitWebContext* context_;
  WebKitCookieManager* cookies_;
  bool automation_;
  std::function<void()> changed_handler_;
  std::vector<std::unique_ptr<LoginSurface>> surfaces_;
  // Points into surfaces_ and doubles as the flag for an open login. While it is null between
  // calls, there are no surfaces, and content_manager_, settings_ and allow_ are empty.
  LoginSurface* login_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::function<bool(const std::string&)> allow_;
  std::function<void()> closed_handler_;
};

}  // namespace

std::unique_ptr<AccountWeb> make_account_web(ShellApp& app, WebKitWebContext* context,
                                             WebKitWebsiteDataManager* data_manager, bool automation) {
  return std::make_unique<ShellAccountWeb>(app, context, data_manager, automation);
}

}  // namespace qirvo
