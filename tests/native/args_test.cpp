// The argument kinds: what each accepts, what counts as not given, and what
// it refuses, row by row, read through Args::parse as the dispatcher does.
#include <gtest/gtest.h>

#include <functional>

#include "dispatch/command.h"

namespace qirvo {
namespace {

// Neither marker can be mistaken for a value: shown texts are quoted, and JSON never starts with
// '<'.
constexpr const char* kAbsent = "<absent>";
constexpr const char* kRefused = "<refused>";

// Reads key "k" with one kind; answers the value as text, kAbsent for an
// optional not given, kRefused for an ArgumentError.
using Reader = std::function<std::string(const Args&)>;

// The quotes keep the text 'true' apart from the boolean true, and make an empty text visible as
// ''.
std::string show(const std::string& v) { return "'" + v + "'"; }
// Pass a std::string, not a literal, to show a text: a const char* converts to bool before it
// converts to std::string, so a literal would land here.
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(std::uint64_t v) { return std::to_string(v); }
// Elements are joined without a separator, as their quotes already part them: "a" and "b" give
// ['a''b'].
std::string show(const std::vector<std::string>& v) {
  std::string out = "[";
  for (const auto& e : v) out += show(e);
  return out + "]";
}
// std::map yields its keys in byte order, so "Referer" comes before "a" however the page sent
// them.
std::string show(const std::map<std::string, std::string>& v) {
  std::string out = "{";
  for (const auto& [k, e] : v) out += k + "=" + show(e);
  return out + "}";
}

// Has to stay below the other overloads. For standard and built-in types the call inside finds
// only the overloads declared before the template, so one added further down would not be seen.
template <typename T>
std::string show(const std::optional<T>& v) {
  if (!v) return kAbsent;
  return show(*v);
}

// The name serves only the failure message; read does the work.
struct Kind {
  const char* name;
  Reader read;
};

// Each of these readers fixes the key "k", and the type its accessor returns picks the overload of
// show.
const Kind kText{"text", [](const Args& a) { return show(a.text("k")); }};
const Kind kOptionalText{"optional text", [](const Args& a) { return show(a.optional_text("k")); }};
const Kind kBoolean{"boolean", [](const Args& a) { return show(a.boolean("k")); }};
const Kind kOptionalBoolean{"optional boolean", [](const Args& a) { return show(a.optional_boolean("k")); }};
const Kind kU64{"u64", [](const Args& a) { return show(a.u64("k")); }};
const Kind kOptionalU64{"optional u64", [](const Args& a) { return show(a.optional_u64("k")); }};
const Kind kTextList{"optional text list", [](const Args& a) { return show(a.optional_text_list("k")); }};
const Kind kTextMap{"optional text map", [](const Args& a) { return show(a.optional_text_map("k")); }};
// Dumped as it is, without show. A null that is present counts as a value here and reads as
// "null"; only a missing key is refused.
const Kind kJson{"json", [](const Args& a) { return a.json("k").dump(); }};

// A record reader in the style of the real ones: accepts the texts "GET" and
// "POST" exactly, refuses the rest with its own reason.
std::string read_method(const Json& v) {
  // Compares the case too, so "get" is refused. The RecordError thrown below has to reach the
  // caller as an ArgumentError, the only exception the tests catch.
  if (v.is_string() && (v == "GET" || v == "POST")) return v.get<std::string>();
  throw RecordError(invalid_type(v, "GET or POST"));
}
// The second argument says whether the key may be left out: with false a missing or null key is
// refused, with true, as in the next kind, it is absent.
const Kind kRecord{"record", [](const Args& a) { return show(a.record<std::string>("k", false, read_method)); }};
const Kind kOptionalRecord{"optional record",
                           [](const Args& a) { return show(a.record<std::string>("k", true, read_method)); }};

// One read of one argument object. The kind is pointed to, so many rows share the same one.
struct Row {
  const Kind* kind;
  const char* args;      // the argument object as the page sends it
  const char* expected;  // the value read, kAbsent or kRefused
};

// Nothing is converted between kinds: "true" is no boolean and "2" no number. Optional kinds treat
// null like a missing key but still refuse a wrong type. For u64 the spelling decides:
// 18446744073709551615, the largest 64-bit value, passes and one more does not, and 2.0, 1e3 and
// -0 are refused although their values are whole.
const Row kRows[] = {
    // text
    {&kText, R"({"k": "a b"})", "'a b'"},
    {&kText, R"({"k": ""})", "''"},
    {&kText, R"({})", kRefused},
    {&kText, R"({"k": null})", kRefused},
    {&kText, R"({"k": 1})", kRefused},
    {&kText, R"({"k": true})", kRefused},
    {&kText, R"({"k": ["a"]})", kRefused},
    {&kText, R"({"k": {"a": "b"}})", kRefused},
    // optional text
    {&kOptionalText, R"({"k": "gbk"})", "'gbk'"},
    {&kOptionalText, R"({})", kAbsent},
    {&kOptionalText, R"({"k": null})", kAbsent},
    {&kOptionalText, R"({"k": 0})", kRefused},
    {&kOptionalText, R"({"k": false})", kRefused},
    {&kOptionalText, R"({"k": []})", kRefused},
    {&kOptionalText, R"({"k": {}})", kRefused},
    // boolean
    {&kBoolean, R"({"k": true})", "true"},
    {&kBoolean, R"({"k": false})", "false"},
    {&kBoolean, R"({})", kRefused},
    {&kBoolean, R"({"k": null})", kRefused},
    {&kBoolean, R"({"k": "true"})", kRefused},
    {&kBoolean, R"({"k": 1})", kRefused},
    {&kBoolean, R"({"k": [true]})", kRefused},
    // optional boolean
    {&kOptionalBoolean, R"({"k": true})", "true"},
    {&kOptionalBoolean, R"({"k": false})", "false"},
    {&kOptionalBoolean, R"({})", kAbsent},
    {&kOptionalBoolean, R"({"k": null})", kAbsent},
    {&kOptionalBoolean, R"({"k": 0})", kRefused},
    {&kOptionalBoolean, R"({"k": "false"})", kRefused},
    // unsigned 64-bit integer
    {&kU64, R"({"k": 2})", "2"},
    {&kU64, R"({"k": 0})", "0"},
    {&kU64, R"({"k": 18446744073709551615})", "18446744073709551615"},
    {&kU64, R"({"k": 18446744073709551616})", kRefused},
    {&kU64, R"({"k": 2.0})", kRefused},
    {&kU64, R"({"k": 1e3})", kRefused},
    {&kU64, R"({"k": 1.5})", kRefused},
    {&kU64, R"({"k": -1})", kRefused},
    {&kU64, R"({"k": -0})", kRefused},
    {&kU64, R"({"k": "2"})", kRefused},
    {&kU64, R"({"k": true})", kRefused},
    {&kU64, R"({"k": null})", kRefused},
    {&kU64, R"({})", kRefused},
    // optional unsigned 64-bit integer
    {&kOptionalU64, R"({"k": 5000})", "5000"},
    {&kOptionalU64, R"({})", kAbsent},
    {&kOptionalU64, R"({"k": null})", kAbsent},
    {&kOptionalU64, R"({"k": 2.0})", kRefused},
    {&kOptionalU64, R"({"k": -1})", kRefused},
    {&kOptionalU64, R"({"k": "5"})", kRefused},
    // optional list of texts
    {&kTextList, R"({"k": ["a", "b"]})", "['a''b']"},
    {&kTextList, R"({"k": []})", "[]"},
    {&kTextList, R"({})", kAbsent},
    {&kTextList, R"({"k": null})", kAbsent},
    {&kTextList, R"({"k": ["a", 1]})", kRefused},
    {&kTextList, R"({"k": [null]})", kRefused},
    {&kTextList, R"({"k": "a"})", kRefused},
    {&kTextList, R"({"k": {"0": "a"}})", kRefused},
    // optional map of text to text
    {&kTextMap, R"({"k": {"Referer": "x", "a": ""}})", "{Referer='x'a=''}"},
    {&kTextMap, R"({"k": {}})", "{}"},
    {&kTextMap, R"({})", kAbsent},
    {&kTextMap, R"({"k": null})", kAbsent},
    {&kTextMap, R"({"k": {"a": 1}})", kRefused},
    {&kTextMap, R"({"k": {"a": null}})", kRefused},
    {&kTextMap, R"({"k": [["a", "b"]]})", kRefused},
    {&kTextMap, R"({"k": "a=b"})", kRefused},
    // any JSON value
    {&kJson, R"({"k": null})", "null"},
    {&kJson, R"({"k": [1, "a"]})", R"([1,"a"])"},
    {&kJson, R"({"k": {"b": 2.5}})", R"({"b":2.5})"},
    {&kJson, R"({"k": false})", "false"},
    {&kJson, R"({})", kRefused},
    // record (required and optional)
    {&kRecord, R"({"k": "GET"})", "'GET'"},
    {&kRecord, R"({"k": "get"})", kRefused},
    {&kRecord, R"({"k": 1})", kRefused},
    {&kRecord, R"({})", kRefused},
    {&kRecord, R"({"k": null})", kRefused},
    {&kOptionalRecord, R"({"k": "POST"})", "'POST'"},
    {&kOptionalRecord, R"({})", kAbsent},
    {&kOptionalRecord, R"({"k": null})", kAbsent},
    {&kOptionalRecord, R"({"k": "Post"})", kRefused},
    // an argument value that is not an object behaves like an empty object
    {&kText, R"(["a"])", kRefused},
    {&kOptionalText, R"("k")", kAbsent},
    {&kJson, R"(5)", kRefused},
    {&kOptionalU64, R"(null)", kAbsent},
};

TEST(ArgsTest, EveryKindAcceptsAndRefusesByTheTable) {
  for (const auto& row : kRows) {
    // Outside the try on purpose of the check: parsing must not throw for any row, and a refusal
    // may only come from the read.
    Args args = Args::parse("cmd", row.args);
    std::string got;
    try {
      got = row.kind->read(args);
    } catch (const ArgumentError&) {
      // Only an ArgumentError counts as a refusal; any other exception escapes and fails the test.
      got = kRefused;
    }
    EXPECT_EQ(got, row.expected) << row.kind->name << " with " << row.args;
  }
}

// The command name comes from parse, the key from the accessor, and the rest from what was found.
// A missing key, a wrong type and a value out of range are each worded differently. For the map,
// the key named is the outer "h", though the fault is the 1 inside it.
TEST(ArgsTest, RefusalsNameTheCommandTheKeyAndWhatWasFound) {
  struct Case {
    const char* args;
    // The answer is thrown away; show only turns the other types into the text that Reader
    // returns.
    Reader read;
    const char* message;
  } cases[] = {
      {R"({})", [](const Args& a) { return a.text("path"); },
       "invalid args `path` for command `fs_read_head`: command fs_read_head missing required key path"},
      {R"({"path": 5})", [](const Args& a) { return a.text("path"); },
       "invalid args `path` for command `fs_read_head`: invalid type: integer `5`, expected a string"},
      {R"({"length": 2.0})", [](const Args& a) { return show(a.u64("length")); },
       "invalid args `length` for command `fs_read_head`: invalid type: floating point `2.0`, expected u64"},
      {R"({"length": -1})", [](const Args& a) { return show(a.u64("length")); },
       "invalid args `length` for command `fs_read_head`: invalid value: integer `-1`, expected u64"},
      {R"({"isBinary": null})", [](const Args& a) { return show(a.boolean("isBinary")); },
       "invalid args `isBinary` for command `fs_read_head`: invalid type: null, expected a boolean"},
      {R"({"h": {"a": 1}})", [](const Args& a) { return show(a.optional_text_map("h")); },
       "invalid args `h` for command `fs_read_head`: invalid type: integer `1`, expected a string"},
      {R"({"m": "get"})", [](const Args& a) { return show(a.record<std::string>("m", false, read_method)); },
       "invalid args `m` for command `fs_read_head`: invalid type: string \"get\", expected GET or POST"},
  };
  for (const auto& c : cases) {
    Args args = Args::parse("fs_read_head", c.args);
    try {
      c.read(args);
      // Reached only when the read did not throw; without it a wrongly accepted value would pass
      // unnoticed.
      ADD_FAILURE() << "accepted " << c.args;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ArgsTest, KeysNoArgumentReadsAreIgnored) {
  Args args = Args::parse("minimize_window", R"({"window": "lyric", "app": 1, "skipTaskBar": true, "x": [1]})");
  // Compares an optional with true, so both an absent value and false would fail.
  EXPECT_EQ(args.optional_boolean("skipTaskBar"), true);
}

// The depth counts the object as well, so there is one bracket pair fewer: nested(3) gives {"k":
// [[]]}. It needs at least 2, since 1 would leave "k" without a value.
std::string nested(int depth) { return R"({"k": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

TEST(ArgsTest, HostileNestingIsRefusedWithoutHarm) {
  // The object itself is the first level.
  EXPECT_NO_THROW(Args::parse("cmd", nested(kMaxArgumentDepth)).json("k"));
  // Together with the line above this pins the limit exactly: the greatest depth is read and one
  // more is refused.
  EXPECT_THROW(Args::parse("cmd", nested(kMaxArgumentDepth + 1)).json("k"), ArgumentError);
  // Deep enough to overflow the stack of a recursive reader or writer.
  Args deep = Args::parse("cmd", nested(1'000'000));
  // A list would be refused as a text in any case, so the exception alone proves little; the
  // message has to name the recursion limit.
  try {
    deep.optional_text("k");
    ADD_FAILURE() << "a million levels accepted";
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("recursion limit exceeded"), std::string::npos) << e.what();
  }
}

TEST(ArgsTest, SeparateTextsJoinTheObjectAsStringsAndMayNotRepeatAKey) {
  // Sent apart from the argument text, as they are: quotes and backslashes
  // are text, not JSON.
  const std::string raw = "\"quoted\" \\ 歌词 \n";
  // The third argument holds pairs of a key and its raw text, which are read with the same
  // accessors as the keys of the object.
  Args args = Args::parse("fs_write_file", R"({"path": "/p"})", {{"content", raw}});
  // Must come back byte for byte, with the quotes, the backslash, the non-ASCII characters and the
  // line break unchanged.
  EXPECT_EQ(args.text("content"), raw);
  EXPECT_EQ(args.text("path"), "/p");
  // A key the text also has makes every read refused, the other keys too.
  Args twice = Args::parse("fs_write_file", R"({"path": "/p", "content": "x"})", {{"content", raw}});
  for (const char* key : {"content", "path"}) {
    try {
      twice.text(key);
      ADD_FAILURE() << key << " read although `content` is given twice";
    } catch (const ArgumentError& e) {
      // The message names `content` even when `path` is the key being read, since the fault lies
      // in the arguments as a whole.
      EXPECT_NE(std::string(e.what()).find("`content` is given twice"), std::string::npos) << e.what();
    }
  }
}

TEST(ArgsTest, UnreadableTextFailsOnlyTheReadsThatHappen) {
  // Cut off, empty, single-quoted, and a whole object with something after it.
  for (const char* text : {R"({"k": )", "", "{'k': 1}", R"({"k": 1} x)"}) {
    // Parsing returns normally even for these texts and the error waits for a read, so a command
    // that reads no argument is not stopped by them.
    Args args = Args::parse("get_cache_size", text);
    // An optional key is read on purpose: text that cannot be parsed is an error, not an absent
    // key, unlike readable JSON that is no object.
    EXPECT_THROW(args.optional_text("k"), ArgumentError) << text;
  }
}

}  // namespace
}  // namespace qirvo
