#pragma once
// The permission set of the shell's built-in operations ("plugin:<area>|<op>"):
// which window may call which operation, from which origin, and the opener's
// URL scope. Fixed when the program is built; read-only at run time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

struct OperationGrant {
  std::string area;       // "event", "window", ...
  std::string operation;  // "listen", "start_dragging", ...
  std::vector<std::string> windows;  // exact labels; no wildcards in this set
  bool local_origin_only = true;
};

struct WindowPermissionSet {
  std::vector<OperationGrant> granted;  // sorted by (area, operation)
  std::vector<OperationGrant> denied;   // none in this set
  std::vector<std::string> opener_allow;  // URL wildcard patterns
  std::vector<std::string> opener_deny;

  // nullopt when allowed; else the refusal text
  // ("Command plugin:window|show not allowed by ACL").
  std::optional<std::string> check(std::string_view area, std::string_view operation,
                                   std::string_view window_label, bool on_app_origin) const;

  // nullopt when the opener may open `url` (with the named program, if any);
  // else the refusal text.
  std::optional<std::string> check_open_url(std::string_view url,
                                            const std::optional<std::string>& with) const;
};

// The one set this program grants: the same operations to "main", "lyric"
// and "minimode", for pages of the application's own origin.
WindowPermissionSet build_window_permission_set();

// Whole-text wildcard match: "*" stands for any run of characters (also
// none), letter case significant.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace qirvo
