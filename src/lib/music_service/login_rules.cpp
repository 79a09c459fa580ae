/*
 * Judges the login window's navigations by comparing the parsed URL's host with the domain list,
 * and derives the window's size from the monitor. A URL that fails the list is parsed once more,
 * just to tell the user's browser from a block.
 */
#include "music_service/login_rules.h"

#include <algorithm>

#include "http/web_url.h"

namespace qirvo::music_service {

bool is_login_url_allowed(std::string_view url, const std::vector<std::string>& domains) {
  const auto parsed = parse_web_url(url);
  if (!parsed || parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty()) return false;
  // The parser has lower-cased the host and turned it to punycode.
  std::string_view host = parsed->host;
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  for (const auto& domain : domains) {
    if (domain.empty()) continue;
    if (host == domain) return true;
    // The dot before the match keeps to whole labels: for "a.com", "x.a.com" passes and "xa.com"
    // fails.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

LoginNavigation judge_login_navigation(std::string_view url, const std::vector<std::string>& domains) {
  if (url == "about:blank") return LoginNavigation::Allow;
  if (is_login_url_allowed(url, domains)) return LoginNavigation::Allow;
  return parse_web_url(url) ? LoginNavigation::OpenOutside : LoginNavigation::Block;
}

LogicalSize login_window_size(std::optional<LogicalSize> monitor) {
  if (!monitor) return {1000, 720};
  // A 1024 × 768 monitor gives 976 × 704.
  return {std::clamp(monitor->width - 48, 480, 1000), std::clamp(monitor->height - 64, 420, 720)};
}

}  // namespace qirvo::music_service
