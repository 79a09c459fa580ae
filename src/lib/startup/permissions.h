#pragma once
// The permission set of the shell's built-in operations ("plugin:<area>|<op>"):
// which window may call which operation, and the opener's URL scope. It
// grants exactly the operations the bridge serves. Fixed when the program is
// built; read-only at run time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

struct WindowPermissionSet {
  std::vector<std::string> windows;       // the labels granted, exact
  std::vector<std::string> granted;       // "<area>|<operation>", sorted
  std::vector<std::string> opener_allow;  // URL wildcard patterns

  // nullopt when allowed; else the refusal text
  // ("Command plugin:window|show not allowed by ACL"). The bridge has
  // already refused pages that are not of the application's origin.
  std::optional<std::string> check(std::string_view area, std::string_view operation,
                                   std::string_view window_label) const;

  // nullopt when the opener may open `url` (with the named program, if any);
  // else the refusal text.
  std::optional<std::string> check_open_url(std::string_view url, const std::optional<std::string>& with) const;
};

// The one set this program grants: the same operations to "main", "lyric"
// and "minimode".
WindowPermissionSet build_window_permission_set();

// Whole-text wildcard match: "*" stands for any run of characters (also
// none), letter case significant.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace qirvo
