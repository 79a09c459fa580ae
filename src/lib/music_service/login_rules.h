#pragma once
// What the account's login window may show and how large it is. The login
// window shows the music service's own login page and the sign-in pages of
// the providers it offers; everything else a page there links to belongs in
// the user's own browser.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo::music_service {

// An https URL without user information whose host, lower-cased and in its
// ASCII (punycode) form, without one trailing dot, equals one of `domains`
// or ends in "." followed by one of them. Any port.
bool is_login_url_allowed(std::string_view url, const std::vector<std::string>& domains);

// What becomes of a top-level navigation of the login window or of a popup
// it asks for.
enum class LoginNavigation {
  Allow,        // about:blank, or a URL that passes is_login_url_allowed
  OpenOutside,  // another http or https URL: the default browser opens it
  Block,        // any other scheme: nothing opens it
};
LoginNavigation judge_login_navigation(std::string_view url, const std::vector<std::string>& domains);

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// The login window's inner size in logical pixels for a monitor of
// `monitor` logical pixels: 48 narrower and 64 lower, clamped to
// 480..1000 × 420..720; 1000 × 720 without a monitor.
LogicalSize login_window_size(std::optional<LogicalSize> monitor);
inline constexpr LogicalSize kLoginWindowMinSize{480, 420};

}  // namespace qirvo::music_service
