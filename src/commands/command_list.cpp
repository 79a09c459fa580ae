/*
 * Turns the embedded JSON list of commands into typed entries and compares a command table with
 * it. The text is parsed on first use and then kept, so lookups hand out pointers into one
 * unchanging list. A malformed entry makes that first use throw instead of being skipped. The
 * comparison runs both ways, from table to list and back, so a gap on either side is reported.
 */
#include "commands/command_list.h"

#include <stdexcept>

namespace qirvo {
namespace {

// The list's text, embedded at configure time from command-list.json.
constexpr const char* kListText =
#include "command_list_json.inc"
    ;

Runs runs_from_text(const std::string& text, const std::string& name) {
  if (text == "ui") return Runs::Ui;
  if (text == "task") return Runs::Task;
  if (text == "pool") return Runs::TaskPool;
  if (text == "serial") return Runs::Serial;
  throw std::logic_error("command list: unknown run kind \"" + text + "\" for " + name);
}

const char* runs_text(Runs runs) {
  switch (runs) {
    case Runs::Ui: return "ui";
    case Runs::Task: return "task";
    case Runs::TaskPool: return "pool";
    case Runs::Serial: return "serial";
  }
  return "?";
}

std::vector<ListedCommand> parse_list() {
  std::vector<ListedCommand> out;
  for (const Json& entry : Json::parse(kListText)) {
    ListedCommand c;
    c.name = entry.at("name").get<std::string>();
    c.runs = runs_from_text(entry.at("runs").get<std::string>(), c.name);
    // `guard`, `module` and `guardProbe` may be left out of an entry. The other keys are read with
    // at(), which throws when one is missing.
    if (entry.contains("guard")) c.guard = entry.at("guard").get<std::string>();
    const std::string status = entry.at("status").get<std::string>();
    if (status != "built" && status != "planned")
      throw std::logic_error("command list: unknown status \"" + status + "\" for " + c.name);
    c.built = status == "built";
    c.module = entry.value("module", "");
    c.guard_probe = entry.value("guardProbe", Json::object());
    for (const Json& arg : entry.at("args"))
      c.args.push_back({arg.at(0).get<std::string>(), arg.at(1).get<std::string>()});
    c.answer = entry.at("answer").get<std::string>();
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

const std::vector<ListedCommand>& command_list() {
  // Initialisation runs once even when several threads arrive together. If parsing throws, nothing
  // is stored and the next call parses again.
  static const std::vector<ListedCommand> list = parse_list();
  return list;
}

const ListedCommand* find_listed_command(std::string_view name) {
  for (const auto& c : command_list())
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> command_list_mismatches(const CommandTable& table) {
  std::vector<std::string> problems;
  for (const auto& name : table.names()) {
    const ListedCommand* listed = find_listed_command(name);
    if (!listed) {
      problems.push_back(name + ": registered but not in the command list");
      // An unlisted name has no entry to compare with, so the checks below, which use `listed`,
      // must be skipped.
      continue;
    }
    if (!listed->built) problems.push_back(name + ": registered but listed as planned");
    const Runs runs = table.find(name)->runs;
    if (runs != listed->runs)
      problems.push_back(name + ": runs " + runs_text(runs) + ", the list says " + runs_text(listed->runs));
  }
  // A planned entry without a body is no mismatch; only built ones need one.
  for (const auto& c : command_list())
    if (c.built && !table.find(c.name)) problems.push_back(c.name + ": listed as built but has no body");
  return problems;
}

}  // namespace qirvo
