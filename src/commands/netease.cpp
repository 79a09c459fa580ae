// The music-service account: the login window, the session that its page
// leaves in the shared profile's cookie jar, and requests to the service's
// web API that carry those cookies. This module owns the wire form.
//
// The cookie store and the login window live on the UI thread. The
// commands that run elsewhere post their cookie work there and wait for it
// a bounded time; nothing ever waits on the UI thread itself. Requests
// answer from the HTTP transfer thread, and keep the cookies they read
// until the jar changes.
#include "commands/netease.h"

#include <ctime>
#include <future>
#include <memory>
#include <mutex>

#include "core/dev_log.h"
#include "display/account_web.h"
#include "display/desktop_services.h"
#include "lyric/lyric_window_geometry.h"
#include "music_service/login_rules.h"
#include "music_service/service_config.h"
#include "music_service/service_request.h"
#include "settings/app_config_store.h"

namespace qirvo {
namespace {

namespace ms = music_service;

constexpr const char* kNotConfigured = "此构建未配置网易云账号服务";
constexpr const char* kLoginTitle = "网易云音乐账号登录";
constexpr const char* kNoMainWindow = "main window not found";
constexpr const char* kNoCookieStore = "the cookie store is not available";

// ---- the cookie store, on the UI thread ---------------------------------------

// The cookies of the service origin as the main window's profile holds them.
void read_service_cookies(AppHandle& app, const std::string& origin, AccountWeb::CookiesDone done) {
  if (!app.window("main")) return done({}, kNoMainWindow);
  AccountWeb* web = app.account_web();
  if (!web) return done({}, kNoCookieStore);
  web->read_cookies(origin + "/", std::move(done));
}

// Deletes `cookies` one after the other; a failed deletion leaves that
// cookie and the others go on. `done` runs when all were tried.
void delete_cookies(AccountWeb& web, std::shared_ptr<std::vector<StoredCookie>> cookies, std::size_t next,
                    std::function<void()> done) {
  if (next >= cookies->size()) return done();
  web.delete_cookie((*cookies)[next], [&web, cookies, next, done](std::optional<std::string> error) {
    if (error) dev_warn("[account]", "a cookie could not be deleted: " + *error);
    delete_cookies(web, cookies, next + 1, done);
  });
}

bool logged_in(const std::vector<StoredCookie>& cookies) {
  for (const auto& c : cookies)
    if (c.name == "MUSIC_U" && !c.value.empty()) return true;
  return false;
}

std::string csrf_of(const std::vector<StoredCookie>& cookies) {
  for (const auto& c : cookies)
    if (c.name == "__csrf" && !c.value.empty()) return c.value;
  return "";
}

// Runs `start` on the UI thread and waits, on the calling thread (never the
// UI thread), at most `limit` for the value it hands to its callback.
template <typename T>
std::optional<T> wait_for_ui(AppHandle& app, std::chrono::milliseconds limit,
                             std::function<void(std::function<void(T)>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto future = promise->get_future();
  app.run_on_ui([start = std::move(start), promise, answered] {
    start([promise, answered](T value) {
      if (!answered->exchange(true)) promise->set_value(std::move(value));
    });
  });
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::string no_answer_text(std::chrono::milliseconds limit) {
  return "the cookie store did not answer within " + std::to_string(limit.count()) + " ms";
}

struct CookieRead {
  std::vector<StoredCookie> cookies;
  std::optional<std::string> error;
  bool window_open = false;
};

// From a thread other than the UI thread: the cookies (and whether the login
// window is open), or an error text.
CookieRead read_cookies_waiting(AppHandle& app, const std::string& origin, std::chrono::milliseconds limit) {
  auto read = wait_for_ui<CookieRead>(app, limit, [&app, origin](std::function<void(CookieRead)> done) {
    AccountWeb* web = app.account_web();
    const bool open = web && web->login_window_open();
    read_service_cookies(app, origin,
                         [done, open](std::vector<StoredCookie> cookies, std::optional<std::string> error) {
                           done(CookieRead{std::move(cookies), std::move(error), open});
                         });
  });
  if (!read) return CookieRead{{}, no_answer_text(limit), false};
  return std::move(*read);
}

// The service origin's cookies as a request last read them, kept for the
// requests that follow until the jar changes or the first of them expires:
// each API call would otherwise wait for a round through the UI thread and
// the web engine's network process. Filled and read by the request threads,
// emptied from the UI thread when the jar changes.
struct ServiceCookieCache {
  std::mutex mutex;
  std::uint64_t generation = 0;       // counts the jar's changes
  std::optional<std::string> origin;  // set while the copy is good
  std::vector<StoredCookie> cookies;
  bool watching = false;  // UI thread: the change handler is installed
};

ServiceCookieCache& cookie_cache(AppHandle& app) { return app.states().manage<ServiceCookieCache>(); }

bool fresh(const std::vector<StoredCookie>& cookies, std::int64_t now) {
  for (const auto& c : cookies)
    if (c.expires && *c.expires <= now) return false;
  return true;
}

// A request thread's read of the service cookies: the kept copy when it is
// good, else a read on the UI thread (kept unless the jar changed meanwhile).
CookieRead read_request_cookies(AppHandle& app, const std::string& origin, std::chrono::milliseconds limit) {
  ServiceCookieCache& cache = cookie_cache(app);
  std::uint64_t generation;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.origin == origin && fresh(cache.cookies, std::time(nullptr))) return CookieRead{cache.cookies, {}, false};
    generation = cache.generation;
  }
  auto read = wait_for_ui<CookieRead>(app, limit, [&app, origin](std::function<void(CookieRead)> done) {
    ServiceCookieCache& cache = cookie_cache(app);
    if (AccountWeb* web = app.account_web(); web && !cache.watching) {
      cache.watching = true;
      web->set_cookies_changed_handler([&cache] {
        std::lock_guard lock(cache.mutex);
        ++cache.generation;
        cache.origin.reset();
      });
    }
    read_service_cookies(app, origin, [done](std::vector<StoredCookie> cookies, std::optional<std::string> error) {
      done(CookieRead{std::move(cookies), std::move(error), false});
    });
  });
  if (!read) return CookieRead{{}, no_answer_text(limit), false};
  if (!read->error) {
    std::lock_guard lock(cache.mutex);
    if (cache.generation == generation) {
      cache.origin = origin;
      cache.cookies = read->cookies;
    }
  }
  return std::move(*read);
}

// ---- the login window ---------------------------------------------------------

// Hands an http or https URL to the desktop's default browser; failures are
// only logged. Other schemes open nothing.
void open_in_system_browser(AppHandle& app, const std::string& url) {
  const auto parsed = parse_web_url(url);
  if (!parsed) return;
  DesktopServices* desktop = app.desktop();
  if (!desktop) return;
  if (auto error = desktop->open_url(parsed->href())) dev_warn("[account]", "the browser did not open: " + *error);
}

// The logical size of the monitor the main window is on (its centre), the
// primary one when none holds it; nullopt without a main window or monitor.
std::optional<ms::LogicalSize> main_monitor_size(AppHandle& app) {
  Window* main = app.window("main");
  if (!main) return std::nullopt;
  const auto monitors = app.monitors();
  const auto primary = app.primary_monitor();
  if (monitors.empty() && !primary) return std::nullopt;
  const WindowPosition p = main->outer_position();
  const WindowSize s = main->outer_size();
  const MonitorInfo m = monitor_for_point(p.x + s.width / 2, p.y + s.height / 2, monitors, primary);
  const double scale = m.scale_factor > 0 ? m.scale_factor : 1;
  return ms::LogicalSize{static_cast<int>(m.bounds.width / scale), static_cast<int>(m.bounds.height / scale)};
}

// UI thread.
Reply open_login_window(AppHandle& app, const ms::ServiceConfig& config) {
  AccountWeb* web = app.account_web();
  if (!web) return Reply::error("the login window is not available");
  if (web->login_window_open()) {
    web->present_login_window();
    return Reply::null();
  }
  LoginWindowRequest request;
  const auto url = parse_web_url(config.origin + "/#/login");
  if (!url) return Reply::error("invalid login URL");
  request.url = url->href();
  request.title = kLoginTitle;
  const auto size = ms::login_window_size(main_monitor_size(app));
  request.size = {size.width, size.height};
  request.min_size = {ms::kLoginWindowMinSize.width, ms::kLoginWindowMinSize.height};
  request.allow = [&app, domains = config.login_domains](const std::string& target) {
    switch (ms::judge_login_navigation(target, domains)) {
      case ms::LoginNavigation::Allow: return true;
      case ms::LoginNavigation::OpenOutside: open_in_system_browser(app, target); return false;
      case ms::LoginNavigation::Block: return false;
    }
    return false;
  };
  if (auto error = web->open_login_window(request)) return Reply::error(*error);
  return Reply::null();
}

// The netease_login_wait calls not yet answered, and whether a poll is on
// its way. UI thread only.
struct LoginWaits {
  std::vector<Responder> waiting;
  bool polling = false;
};

LoginWaits& login_waits(AppHandle& app) { return app.states().manage<LoginWaits>(); }

void answer_waits(AppHandle& app, bool value) {
  auto waiting = std::move(login_waits(app).waiting);
  login_waits(app).waiting.clear();
  for (auto& responder : waiting) responder.resolve(Json(value));
}

void poll_login(AppHandle& app, std::string origin, std::chrono::milliseconds every) {
  LoginWaits& waits = login_waits(app);
  AccountWeb* web = app.account_web();
  if (waits.waiting.empty() || !web || !web->login_window_open()) {
    answer_waits(app, false);
    waits.polling = false;
    return;
  }
  read_service_cookies(app, origin,
                       [&app, origin, every](std::vector<StoredCookie> cookies, std::optional<std::string> error) {
                         // A failed read is only a missed look.
                         if (!error && logged_in(cookies)) {
                           answer_waits(app, true);
                           login_waits(app).polling = false;
                           return;
                         }
                         app.run_on_ui_after(every, [&app, origin, every] { poll_login(app, origin, every); });
                       });
}

// ---- commands -----------------------------------------------------------------

struct NeteaseMethod {
  ms::ServiceMethod method;
};

std::optional<NeteaseMethod> read_method(const Json& value) {
  if (value == "GET") return NeteaseMethod{ms::ServiceMethod::Get};
  if (value == "POST") return NeteaseMethod{ms::ServiceMethod::Post};
  throw RecordError("unknown variant " + describe_json_kind(value) + ", expected `GET` or `POST`");
}

OrderedJson session_json(bool logged_in_now, const std::string& csrf, bool window_open) {
  OrderedJson out = OrderedJson::object();
  out["loggedIn"] = logged_in_now;
  out["csrf"] = csrf;
  out["loginWindowOpen"] = window_open;
  return out;
}

}  // namespace

void register_netease_commands(CommandTable& table, NeteaseTimings timings) {
  table.add("netease_client_config", Runs::Ui, [](CallContext&) {
    const auto config = ms::usable_service_config();
    if (!config) return Reply::null();
    OrderedJson out = OrderedJson::object();
    out["origin"] = config->origin;
    out["presetKey"] = config->preset_key;
    out["iv"] = config->iv;
    out["modulus"] = config->modulus;
    return Reply::value(out);
  });

  table.add("netease_login_open", Runs::Task, [](CallContext& ctx) {
    const auto config = ms::usable_service_config();
    if (!config) return Reply::error(kNotConfigured);
    ctx.app.run_on_ui(
        [&app = ctx.app, responder = ctx.responder, config = *config] { responder(open_login_window(app, config)); });
    return Reply::later();
  });

  // Answers true once the account is logged in, false once the login
  // window is gone (at once when it closes); it never closes the window.
  table.add("netease_login_wait", Runs::Ui, [timings](CallContext& ctx) {
    const auto config = ms::usable_service_config();
    AccountWeb* web = ctx.app.account_web();
    if (!config || !web || !web->login_window_open()) return Reply::value(Json(false));
    AppHandle& app = ctx.app;
    web->set_login_window_closed_handler([&app] { answer_waits(app, false); });
    LoginWaits& waits = login_waits(app);
    waits.waiting.push_back(ctx.responder);
    if (!waits.polling) {
      waits.polling = true;
      poll_login(app, config->origin, timings.login_poll);
    }
    return Reply::later();
  });

  table.add("netease_login_close", Runs::Ui, [](CallContext& ctx) {
    if (AccountWeb* web = ctx.app.account_web(); web && web->login_window_open()) web->close_login_window();
    return Reply::null();
  });

  table.add("netease_session", Runs::TaskPool, [timings](CallContext& ctx) {
    const auto config = ms::usable_service_config();
    if (!config) return Reply::value(session_json(false, "", false));
    CookieRead read = read_cookies_waiting(ctx.app, config->origin, timings.cookie_wait);
    if (read.error) return Reply::error(*read.error);
    return Reply::value(session_json(logged_in(read.cookies), csrf_of(read.cookies), read.window_open));
  });

  // Answers from the HTTP transfer thread; only a cookie read that misses
  // the kept copy waits (for the UI thread) here.
  table.add("netease_request", Runs::Task, [timings](CallContext& ctx) {
    const auto method = ctx.args.record<NeteaseMethod>("method", false, read_method);
    const std::string path = ctx.args.text("path");
    auto body = ctx.args.optional_text("body");
    const auto config = ms::usable_service_config();
    if (!config) return Reply::error(kNotConfigured);
    const auto url = ms::service_url(config->origin, path);
    if (!url) return Reply::error("invalid path");
    CookieRead read = read_request_cookies(ctx.app, config->origin, timings.cookie_wait);
    if (read.error) return Reply::error(*read.error);
    std::vector<ms::CookiePair> pairs;
    for (auto& c : read.cookies) pairs.push_back({std::move(c.name), std::move(c.value)});
    ms::start_service_request(
        config->origin, method->method, *url, std::move(body), ms::cookie_header_value(pairs),
        http_client_proxy(app_proxy_settings()),
        [responder = ctx.responder](std::optional<ms::ServiceResponse> response, std::string error) {
          if (!response) return responder.reject(std::move(error));
          OrderedJson out = OrderedJson::object();
          out["statusCode"] = response->status;
          out["body"] = std::move(response->body);
          responder(Reply::value(out));
        });
    return Reply::later();
  });

  table.add("netease_logout", Runs::TaskPool, [timings](CallContext& ctx) {
    const auto config = ms::usable_service_config();
    AppHandle& app = ctx.app;
    const std::string origin = config ? config->origin : "";
    auto result = wait_for_ui<std::optional<std::string>>(
        app, timings.cookie_wait, [&app, origin](std::function<void(std::optional<std::string>)> done) {
          AccountWeb* web = app.account_web();
          if (web && web->login_window_open()) web->close_login_window();
          if (origin.empty()) return done(std::nullopt);
          read_service_cookies(app, origin,
                               [&app, done](std::vector<StoredCookie> cookies, std::optional<std::string> error) {
                                 AccountWeb* web = app.account_web();
                                 if (error || !web)
                                   return done(error ? error : std::optional<std::string>(kNoCookieStore));
                                 delete_cookies(*web, std::make_shared<std::vector<StoredCookie>>(std::move(cookies)),
                                                0, [done] { done(std::nullopt); });
                               });
        });
    if (!result) return Reply::error(no_answer_text(timings.cookie_wait));
    if (*result) return Reply::error(**result);
    return Reply::null();
  });
}

}  // namespace qirvo
