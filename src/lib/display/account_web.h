#pragma once
// What the account commands need of the web engine: the shared profile's
// cookie store and the login window, a window of its own for the music
// service's remote login page (its web view shares the cookie jar but none
// of the application's pages, and reaches no command). Every method is
// called on the UI thread; the callbacks run there too.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "display/app_handle.h"

namespace qirvo {

// A cookie as the store holds it; domain and path serve only to delete it.
struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

struct LoginWindowRequest {
  std::string url;
  std::string title;
  WindowSize size;      // inner size, logical pixels
  WindowSize min_size;  // logical pixels
  // Asked for every top-level navigation of the window and of its popups,
  // and for every popup the pages ask for: true lets it load; false stops
  // it (the judge has already done whatever else it wanted with the URL).
  // Frames inside a page are not asked: they load in place.
  std::function<bool(const std::string& url)> allow;
};

class AccountWeb {
 public:
  using CookiesDone = std::function<void(std::vector<StoredCookie> cookies, std::optional<std::string> error)>;
  using Done = std::function<void(std::optional<std::string> error)>;

  virtual ~AccountWeb() = default;
  // The cookies that a request to `url` would carry, in the store's order.
  virtual void read_cookies(const std::string& url, CookiesDone done) = 0;
  virtual void delete_cookie(const StoredCookie& cookie, Done done) = 0;

  virtual bool login_window_open() const = 0;
  // Shows the open login window and gives it the focus.
  virtual void present_login_window() = 0;
  // Builds the login window (centred on "main") and starts its page;
  // nullopt once built, else why it could not be.
  virtual std::optional<std::string> open_login_window(const LoginWindowRequest& request) = 0;
  // Destroys the login window and its popups; no close request is raised.
  virtual void close_login_window() = 0;
  // Called each time the login window is gone, whoever closed it.
  virtual void set_login_window_closed_handler(std::function<void()> handler) = 0;
};

}  // namespace qirvo
