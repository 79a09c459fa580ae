/*
 * Decides which built-in operations a window may call and which URLs may be opened, using lists
 * that the builder fills. Both checks return nullopt for allowed and a refusal text otherwise.
 * Operations are looked up by binary search, so they depend on the builder's sorting, while URLs
 * are tried against the wildcard patterns in turn.
 */
#include "startup/permissions.h"

#include <algorithm>

namespace qirvo {

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob match with back-tracking to the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it.
      // For "a*bc" against "abbc", the star first takes nothing and "c" fails on the second "b";
      // mark then moves from 1 to 2 and "bc" fits.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so only stars may remain in the pattern: "tel:*" accepts "tel:", but
  // a leftover literal fails.
  return p == pattern.size();
}

std::optional<std::string> WindowPermissionSet::check(std::string_view area, std::string_view operation,
                                                      std::string_view window_label) const {
  const std::string name = std::string(area) + "|" + std::string(operation);
  const bool window_granted = std::find(windows.begin(), windows.end(), window_label) != windows.end();
  // Windows and operations are not paired: each listed window may call each granted operation.
  if (window_granted && std::binary_search(granted.begin(), granted.end(), name)) return std::nullopt;
  return "Command plugin:" + name + " not allowed by ACL";
}

std::optional<std::string> WindowPermissionSet::check_open_url(std::string_view url,
                                                               const std::optional<std::string>& with) const {
  auto refusal = [&] {
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + *with;
    return text;
  };
  // The allow entries name no program, so a request that names one matches none.
  if (with) return refusal();
  for (const auto& pattern : opener_allow)
    if (wildcard_match(pattern, url)) return std::nullopt;
  return refusal();
}

WindowPermissionSet build_window_permission_set() {
  WindowPermissionSet set;
  set.windows = {"lyric", "main", "minimode"};
  // What the bridge's page script calls; the bridge serves exactly these.
  set.granted = {"event|emit",
                 "event|listen",
                 "event|unlisten",
                 "opener|open_url",
                 "webview|internal_toggle_devtools",
                 "window|internal_toggle_maximize",
                 "window|start_dragging"};
  // check() searches this list with binary_search; an entry out of order could be refused although
  // it is granted.
  std::sort(set.granted.begin(), set.granted.end());
  set.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

}  // namespace qirvo
