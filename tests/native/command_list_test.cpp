// The host's command table against the one command list the pages are typed
// from: every registered body is listed as built with the same run kind, every
// built entry has a body, every guarded body answers its listed guard text
// to another window, and every body reads exactly the arguments the list
// declares, in its order and of its types.
#include "commands/command_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/all_commands.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

using testing::TestApp;

// ---- the argument reads of the command bodies, from their source ------------
//
// Bodies read their keyed arguments through `ctx.args.<reader>("key")`. The
// scan finds each `table.add("name", Runs::…, body)`, takes the body (a
// lambda or a function of the same file) and walks it in text order, reading
// into the functions of the file it calls, so a helper's read counts where
// the helper is called. A read that no registered body reaches is reported
// too: it would be a read the list cannot speak for.

// The list's type word for a reader: "text?" for optional_text, the record's
// own name (namespace dropped) for record<T>, with "?" when it may be absent.
std::string type_word(const std::string& reader, const std::string& record_type, bool optional_record) {
  static const std::map<std::string, std::string> words = {{"text", "text"},
                                                           {"optional_text", "text?"},
                                                           {"boolean", "boolean"},
                                                           {"optional_boolean", "boolean?"},
                                                           {"u64", "u64"},
                                                           {"optional_u64", "u64?"},
                                                           {"text_list", "text[]"},
                                                           {"optional_text_list", "text[]?"},
                                                           {"optional_text_map", "text-map?"},
                                                           {"json", "json"}};
  if (reader == "record") {
    const auto colon = record_type.rfind(':');
    return (colon == std::string::npos ? record_type : record_type.substr(colon + 1)) + (optional_record ? "?" : "");
  }
  auto it = words.find(reader);
  return it == words.end() ? "unknown reader " + reader : it->second;
}

// The text with comments blanked out (string literals kept, lengths kept).
std::string without_comments(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '"' || out[i] == '\'') {
      const char quote = out[i];
      for (++i; i < out.size() && out[i] != quote; ++i)
        if (out[i] == '\\') ++i;
    } else if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const size_t end = out.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
      --i;
    }
  }
  return out;
}

// The position just past the bracket that closes the one at `open`.
size_t closing(const std::string& text, size_t open) {
  const char o = text[open];
  const char c = o == '(' ? ')' : o == '{' ? '}' : ']';
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (text[i] == o) {
      ++depth;
    } else if (text[i] == c && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

struct Range {
  size_t begin, end;
};

struct ScannedReads {
  std::map<std::string, std::vector<ListedArgument>> by_command;  // reads in text order
  std::vector<std::string> unreached;                             // reads no registered body reaches
};

ScannedReads scan_argument_reads(const std::string& source) {
  const std::string text = without_comments(source);
  static const std::regex kRead(R"(\bargs\.(\w+)\s*(?:<\s*([\w:]+)\s*>)?\s*\(\s*"([^"]*)\"\s*(?:,\s*(true|false))?)");
  static const std::regex kDefinition(R"(\b(\w+)\s*\([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*\)\s*(?:const\s*)?\{)");
  static const std::regex kAdd(R"(\btable\.add\(\s*"(\w+)\"\s*,\s*Runs::\w+\s*,\s*)");
  static const std::regex kCall(R"(\b(\w+)\s*\()");
  static const std::set<std::string> kKeywords = {"if", "for", "while", "switch", "catch", "return", "sizeof"};

  std::map<std::string, std::vector<Range>> functions;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kDefinition); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (kKeywords.count(name)) continue;
    const size_t open = static_cast<size_t>(it->position() + it->length() - 1);
    functions[name].push_back({open, closing(text, open)});
  }

  std::set<size_t> reached;
  std::vector<std::string> stack;
  std::function<void(Range, std::vector<ListedArgument>&)> walk = [&](Range range, std::vector<ListedArgument>& out) {
    const std::string part = text.substr(range.begin, range.end - range.begin);
    std::map<size_t, std::smatch> events;
    for (auto it = std::sregex_iterator(part.begin(), part.end(), kRead); it != std::sregex_iterator(); ++it)
      events.emplace(static_cast<size_t>(it->position()), *it);
    for (auto it = std::sregex_iterator(part.begin(), part.end(), kCall); it != std::sregex_iterator(); ++it)
      if (functions.count((*it)[1])) events.emplace(static_cast<size_t>(it->position()), *it);
    for (const auto& [at, match] : events) {
      if (match.size() > 3 && match[3].matched) {
        reached.insert(range.begin + at);
        if (match[1] == "refusal") continue;  // an error about a value already read, not a read
        out.push_back({match[3], type_word(match[1], match[2], match[4] == "true")});
        continue;
      }
      const std::string callee = match[1];
      if (std::find(stack.begin(), stack.end(), callee) != stack.end()) continue;
      stack.push_back(callee);
      for (const Range& body : functions[callee])
        if (body.begin > range.begin + at || body.end <= range.begin + at)
          walk(body, out);  // not the definition itself
      stack.pop_back();
    }
  };

  ScannedReads result;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kAdd); it != std::sregex_iterator(); ++it) {
    const size_t start = static_cast<size_t>(it->position() + it->length());
    const size_t end = closing(text, text.find('(', static_cast<size_t>(it->position()))) - 1;
    auto& reads = result.by_command[(*it)[1]];
    static const std::regex kName(R"(\s*(\w+)\s*)");
    std::smatch named;
    const std::string body = text.substr(start, end - start);
    if (std::regex_match(body, named, kName) && functions.count(named[1]))
      for (const Range& range : functions[named[1]]) walk(range, reads);  // a function of the file
    else walk({start, end}, reads);                                       // a lambda
  }
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kRead); it != std::sregex_iterator(); ++it)
    if (!reached.count(static_cast<size_t>(it->position())))
      result.unreached.push_back(std::string((*it)[3]) + " (" + std::string((*it)[1]) + ")");
  return result;
}

std::string describe(const std::vector<ListedArgument>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : ", ") + a.key + ": " + a.type;
  return "[" + out + "]";
}

TEST(CommandListTest, EveryBodyReadsTheDeclaredArgumentsInOrder) {
  const char* root = std::getenv("QIRVO_TEST_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::map<std::string, std::vector<ListedArgument>> read;
  std::vector<std::string> unreached;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(root) + "/src/commands")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    ScannedReads scanned = scan_argument_reads(text.str());
    for (auto& [name, reads] : scanned.by_command) read[name] = reads;
    for (auto& r : scanned.unreached) unreached.push_back(entry.path().filename().string() + ": " + r);
  }
  EXPECT_TRUE(unreached.empty()) << ::testing::PrintToString(unreached);
  size_t built = 0;
  for (const auto& c : command_list()) {
    if (!c.built) continue;
    ++built;
    ASSERT_TRUE(read.count(c.name)) << c.name << ": no body found in src/commands";
    EXPECT_EQ(describe(read[c.name]), describe(c.args)) << c.name;
  }
  EXPECT_EQ(read.size(), built);
}

TEST(CommandListTest, TheReadScanSeesHelpersLambdasAndStrayReads) {
  const std::string source = R"cpp(
    // ctx.args.text("commented") is no read
    bool verbose(CallContext& ctx) { return ctx.args.optional_boolean("verbose").value_or(false); }
    Reply fetch(CallContext& ctx) {
      const auto url = ctx.args.text("url");
      auto options = ctx.args.record<http::HttpOptions>("options", true, read_options);
      if (verbose(ctx)) log("x");
      return Reply::null();
    }
    std::string unused(CallContext& ctx) { return ctx.args.text("stray"); }
    void register_fixture(CommandTable& table) {
      table.add("fetch", Runs::Task, fetch);
      table.add("count", Runs::Ui, [](CallContext& ctx) {
        const auto n = ctx.args.u64("limit");
        const auto tags = ctx.args.optional_text_list("tags");
        return Reply::value(Json(n));
      });
      table.add("plain", Runs::Ui, [](CallContext&) { return Reply::null(); });
    }
  )cpp";
  const ScannedReads scanned = scan_argument_reads(source);
  EXPECT_EQ(describe(scanned.by_command.at("fetch")), "[url: text, options: HttpOptions?, verbose: boolean?]");
  EXPECT_EQ(describe(scanned.by_command.at("count")), "[limit: u64, tags: text[]?]");
  EXPECT_EQ(describe(scanned.by_command.at("plain")), "[]");
  EXPECT_EQ(scanned.unreached, std::vector<std::string>{"stray (text)"});
}

TEST(CommandListTest, TheHostRegistersExactlyTheBuiltEntries) {
  CommandTable table;
  ASSERT_NO_THROW(register_all_commands(table));
  EXPECT_TRUE(command_list_mismatches(table).empty());
  std::set<std::string> names;
  for (const auto& c : command_list()) EXPECT_TRUE(names.insert(c.name).second) << "listed twice: " << c.name;
}

TEST(CommandListTest, MismatchesAreNamed) {
  CommandTable table;
  register_all_commands(table);
  auto body = [](CallContext&) { return Reply::null(); };
  table.add("not_listed_anywhere", Runs::Ui, body);
  table.add("log_entry", Runs::Ui, body);  // listed as "pool"
  CommandTable empty;
  auto problems = command_list_mismatches(table);
  auto has = [&](const std::string& text) {
    for (const auto& p : problems)
      if (p.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("not_listed_anywhere: registered but not in the command list"));
  EXPECT_TRUE(has("log_entry: runs ui, the list says pool"));
  EXPECT_EQ(problems.size(), 2u);
  auto missing = command_list_mismatches(empty);
  EXPECT_NE(std::find(missing.begin(), missing.end(), "fs_read_file: listed as built but has no body"), missing.end());
}

TEST(CommandListTest, EveryBuiltGuardedBodyRefusesOtherWindowsWithItsListedText) {
  TestApp app;
  CommandTable table;
  register_all_commands(table);
  int guarded = 0;
  for (const auto& c : command_list()) {
    if (!c.built || !c.guard) continue;
    ++guarded;
    for (const char* label : {"lyric", "minimode"}) {
      auto answer = app.dispatch(table, c.name, c.guard_probe.dump(), label);
      EXPECT_FALSE(answer.ok) << c.name << " from " << label;
      EXPECT_EQ(answer.text, *c.guard) << c.name << " from " << label;
    }
  }
  EXPECT_GT(guarded, 0);
}

}  // namespace
}  // namespace qirvo
