/*
 * Decides which window may call which operation and which URLs may be opened. A fixed table of
 * areas and operations is expanded into one grant per operation, and the checks then search the
 * resulting set. Both checks work alike: deny entries come first, then allow entries, and a
 * request that matches neither is refused. They return nullopt for an allowed request and the
 * refusal text otherwise.
 */
#include "app/permissions.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qirvo {
namespace {

struct AreaOperations {
  const char* area;
  std::vector<const char*> operations;
};

// Built on the first call and shared by reference afterwards. An operation added here is granted
// to all the windows named in build_window_permission_set, so one meant for a single window needs
// a grant of its own.
const std::vector<AreaOperations>& granted_operations() {
  static const std::vector<AreaOperations> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "ovane_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"}},
  };
  return table;
}

// Area, operation and window label must be equal as whole strings; wildcards have no meaning here.
// The origin counts only for a grant marked `local_origin_only`.
bool matches(const OperationGrant& grant, std::string_view area, std::string_view operation,
             std::string_view window_label, bool on_app_origin) {
  if (grant.area != area || grant.operation != operation) return false;
  if (grant.local_origin_only && !on_app_origin) return false;
  return std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end();
}

}  // namespace

// "*" stands for any run of characters, the empty one included; every other character, "?" too,
// stands for itself, and case matters. The whole text must match, not just a part.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob match with back-tracking to the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing; `mark` remembers where the text after it begins.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the rest of the pattern starts
      // over. For "a*bc" and "abbc", the "c" fails at the second "b", the star takes the first
      // "b", and "bc" then matches. Earlier stars need no retry, since their shortest match leaves
      // the most text for the rest.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so only stars may have remained: "tel:*" matches "tel:" itself.
  return p == pattern.size();
}

std::optional<std::string> WindowPermissionSet::check(std::string_view area, std::string_view operation,
                                                      std::string_view window_label,
                                                      bool on_app_origin) const {
  auto refusal = [&] {
    return "Command plugin:" + std::string(area) + "|" + std::string(operation) + " not allowed by ACL";
  };
  // Denials must be searched before grants, because the first grant found ends the check with
  // permission.
  for (const auto& d : denied)
    if (matches(d, area, operation, window_label, on_app_origin)) return refusal();
  for (const auto& g : granted)
    if (matches(g, area, operation, window_label, on_app_origin)) return std::nullopt;
  return refusal();
}

std::optional<std::string> WindowPermissionSet::check_open_url(std::string_view url,
                                                               const std::optional<std::string>& with) const {
  auto refusal = [&] {
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + *with;
    return text;
  };
  for (const auto& pattern : opener_deny)
    if (wildcard_match(pattern, url)) return refusal();
  // The allow entries name no program, so a request that names one matches none.
  if (with) return refusal();
  for (const auto& pattern : opener_allow)
    if (wildcard_match(pattern, url)) return std::nullopt;
  return refusal();
}

WindowPermissionSet build_window_permission_set() {
  WindowPermissionSet set;
  for (const auto& area : granted_operations())
    for (const char* op : area.operations)
      set.granted.push_back({area.area, op, {"lyric", "main", "minimode"}, true});
  // The order does not affect the answers of `check`, which scans the list from the start.
  std::sort(set.granted.begin(), set.granted.end(), [](const OperationGrant& a, const OperationGrant& b) {
    return std::tie(a.area, a.operation) < std::tie(b.area, b.operation);
  });
  set.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

}  // namespace qirvo
