#pragma once
// The one list of command names that host and pages share
// (src/commands/command-list.json). Each entry gives the name, where the
// dispatcher runs it, the main-window guard text when only "main" may call
// it, whether its body is built yet, its keyed arguments in reading order and
// the shape of its answer. The host checks its table against the list when it
// registers (and the native tests check each body's argument reads against
// it); the web build types `invokeCommand` from the same file.
//
// Shapes are written in one small language on both sides: `text`, `boolean`,
// `u64`, `json`, `bytes`, `null`, `text-map` (an object of strings), a record
// name (`HttpOptions`), `X[]` for a list, a trailing `?` for optional (an
// argument that may be missing or null, an answer that may be null), and
// `A | B` for an answer of either shape.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "dispatch/command.h"

namespace qirvo {

struct ListedArgument {
  std::string key;
  std::string type;  // e.g. "text", "u64?", "HttpOptions"
};

struct ListedCommand {
  std::string name;
  Runs runs = Runs::Ui;
  std::optional<std::string> guard;  // the refusal text of the main-window guard
  bool built = false;                // false: named by the pages, body not built yet
  std::string module;                // the command module that owns the body
  Json guard_probe;                  // arguments that pass argument reading, for guard tests
  std::vector<ListedArgument> args;  // the keyed arguments, in the order the body reads them
  std::string answer;                // the shape of a successful answer
};

const std::vector<ListedCommand>& command_list();
const ListedCommand* find_listed_command(std::string_view name);

// What differs between a table and the list: a registered name the list
// lacks or marks as not built, a different run kind, a built name without a
// body. Empty when they agree. (Guards live in the bodies; the native tests
// check them by calling each guarded body.)
std::vector<std::string> command_list_mismatches(const CommandTable& table);

}  // namespace qirvo
