/*
 * Drives the diagnostics log through its commands and through direct write and read calls, then
 * compares the outcome with real files under a temporary home. Neither the commands nor the direct
 * calls are given a folder: the tests look for the files through the fixture's home, so both sides
 * must agree on the place. File 0 takes new lines, and rotation moves it to 1 and then to 2. An
 * append that succeeds returns no value, while a failed one returns its message.
 */
#include "diagnostics/diagnostics_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commands/diagnostics.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class DiagnosticsLogTest : public ::testing::Test {
 protected:
  void SetUp() override { register_diagnostics_commands(table); }
  fs::path log_folder() const { return home.app_dir() / "logs"; }
  // Index 0 is the file being written; a higher index holds older lines, up to 2.
  fs::path file(unsigned index) const { return log_file_path(log_folder(), index); }
  std::string current() const { return read_file(file(0)); }
  // A JSON text entry whose compact form is exactly `bytes` long.
  static Json text_of_length(size_t bytes) { return Json(std::string(bytes - 2, 'x')); }

  // Declared first, so it is built before the app and destroyed after it.
  testing::TempHome home;
  testing::TestApp app;
  CommandTable table;
};

TEST_F(DiagnosticsLogTest, CommandsRunOnTheBlockingPool) {
  for (const char* name : {"log_entry", "get_diagnostic_logs", "clear_diagnostic_logs"}) {
    const CommandSpec* spec = table.find(name);
    // The assertion leaves the test on a missing command, because the next line dereferences the
    // pointer.
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->runs, Runs::TaskPool) << name;
  }
}

TEST_F(DiagnosticsLogTest, EntriesAreCompactWithKeysSortedAtEveryLevel) {
  struct Case {
    const char* entry;
    const char* line;
  };
  // Sorting reaches objects inside arrays, but array elements keep their order. An entry need not
  // be an object. The control character stays escaped, while Chinese text and the slash are
  // written as they are.
  const Case cases[] = {
      {R"({"source":"renderer","level":"info","timestamp":"2026-01-01T00:00:00.000Z","messages":["x",{"b":1,"a":{"d":2,"c":3}}]})",
       R"({"level":"info","messages":["x",{"a":{"c":3,"d":2},"b":1}],"source":"renderer","timestamp":"2026-01-01T00:00:00.000Z"})"},
      {R"("hello")", R"("hello")"},
      {R"(null)", R"(null)"},
      {R"("中文 \u0001 \" \\ /")", "\"中文 \\u0001 \\\" \\\\ /\""},
  };
  // The calls append to one file, so the expected text grows with them and also checks the order
  // and the single LF after each entry.
  std::string expected;
  for (const auto& c : cases) {
    Reply reply = app.call(table, "log_entry", "lyric", Json{{"entry", Json::parse(c.entry)}});
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    expected += std::string(c.line) + "\n";
  }
  EXPECT_EQ(current(), expected);
  // A missing `entry` surfaces as an exception from the call, not as a failed reply.
  EXPECT_THROW(app.call(table, "log_entry", "main", Json::object()), ArgumentError);

  struct stat st {};
  ASSERT_EQ(::stat(file(0).c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: owner read and write here, and
  // owner access alone for the folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DiagnosticsLogTest, NativeEntryShape) {
  write_native_log("warn", "forwarder-request", Json{{"url", "http://127.0.0.1/x"}});
  Json entry = Json::parse(current());
  EXPECT_EQ(entry["event"], "forwarder-request");
  EXPECT_EQ(entry["fields"], (Json{{"url", "http://127.0.0.1/x"}}));
  EXPECT_EQ(entry["level"], "warn");
  EXPECT_EQ(entry["processId"], static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(entry["source"], "native");
  // The bound catches a wrong unit: a present time counted in seconds is about a thousand times
  // smaller and would fail.
  EXPECT_GT(entry["timestampMs"].get<std::uint64_t>(), 1700000000000u);
  // The keys compared above are the whole entry, so an added key fails here.
  EXPECT_EQ(entry.size(), 6u);

  // A native field that is not UTF-8 (a file name, say) keeps its line.
  std::filesystem::remove(file(0));
  // 0xFF can never occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the rest of
  // the name survives. The old file was removed first because the parse below accepts a single
  // JSON value.
  write_native_log("info", "forwarder-open", Json{{"path", "/music/\xFF.mp3"}});
  EXPECT_EQ(Json::parse(current())["fields"]["path"], "/music/\xEF\xBF\xBD.mp3");
}

TEST_F(DiagnosticsLogTest, OversizeBoundary) {
  ASSERT_EQ(append_log_entry(text_of_length(kMaxLogEntryBytes)), std::nullopt);
  // One byte over the limit still counts as success, since a short replacement entry is written in
  // its place.
  ASSERT_EQ(append_log_entry(text_of_length(kMaxLogEntryBytes + 1)), std::nullopt);
  std::string content = current();
  // The offset of the first LF equals the length of the first line, so the limit applies to the
  // compact text without its LF.
  size_t first_end = content.find('\n');
  EXPECT_EQ(first_end, kMaxLogEntryBytes) << "16,384 bytes are written unchanged";
  Json replaced = Json::parse(content.substr(first_end + 1));
  EXPECT_EQ(replaced["event"], "entry-too-large");
  EXPECT_EQ(replaced["originalBytes"], kMaxLogEntryBytes + 1);
  EXPECT_EQ(replaced["source"], "diagnostics");
  EXPECT_TRUE(replaced["timestampMs"].is_number_unsigned());
  EXPECT_EQ(replaced.size(), 4u);
}

TEST_F(DiagnosticsLogTest, RotationBoundary) {
  const std::string filler(kMaxLogFileBytes - 6, '.');
  struct Case {
    size_t line_bytes;  // with its LF
    bool rotates;
  };
  // The filler stops 6 bytes below the limit. Five bytes of JSON plus the LF fill the file exactly
  // and stay; six plus the LF would end one byte over, so the filler moves to file 1 first.
  for (const Case c : {Case{6, false}, Case{7, true}}) {
    // Starting from no folder means file 1 can exist only if this very case rotated.
    fs::remove_all(log_folder());
    write_file(file(0), filler);
    ASSERT_EQ(append_log_entry(text_of_length(c.line_bytes - 1)), std::nullopt);
    if (c.rotates) {
      EXPECT_EQ(read_file(file(1)), filler);
      EXPECT_EQ(fs::file_size(file(0)), c.line_bytes);
    } else {
      EXPECT_FALSE(fs::exists(file(1)));
      EXPECT_EQ(fs::file_size(file(0)), kMaxLogFileBytes) << "a file may reach exactly 1 MiB";
    }
  }
}

TEST_F(DiagnosticsLogTest, RotationShiftsThreeFilesAndDropsTheOldest) {
  write_file(file(2), "oldest\n");
  write_file(file(1), "older\n");
  // File 0 is already full, so even a tiny entry forces the shift: 1 replaces 2, 0 becomes 1, and
  // the new line starts a fresh 0.
  write_file(file(0), std::string(kMaxLogFileBytes, '.'));
  ASSERT_EQ(append_log_entry("new"), std::nullopt);
  EXPECT_EQ(read_file(file(2)), "older\n");
  EXPECT_EQ(fs::file_size(file(1)), kMaxLogFileBytes);
  EXPECT_EQ(current(), "\"new\"\n");
}

TEST_F(DiagnosticsLogTest, FailedRotationWritesNothing) {
  fs::create_directories(file(2) / "blocker");  // a folder that cannot be deleted as a file
  write_file(file(1), "older\n");
  const std::string full(kMaxLogFileBytes, '.');
  write_file(file(0), full);
  EXPECT_EQ(append_log_entry("x"), "日志轮转失败");
  // Failure at the oldest file must leave the newer two where they were, and the new entry is
  // dropped rather than pushing file 0 past its limit.
  EXPECT_EQ(read_file(file(1)), "older\n");
  EXPECT_EQ(current(), full);
}

TEST_F(DiagnosticsLogTest, ReadJoinsOldestFirstUnderTheHeader) {
  write_file(file(2), "2\n");
  write_file(file(1), "1\n");
  write_file(file(0), "0\n");
  Reply reply = app.call(table, "get_diagnostic_logs", "main");
  ASSERT_TRUE(reply.ok) << reply.text;
  // Checked on the raw text, because the parsed object sorts its keys and would hide the order.
  EXPECT_TRUE(reply.text.starts_with(R"({"path":)")) << "path comes before content";
  Json logs = Json::parse(reply.text);
  EXPECT_EQ(logs["path"], file(0).string());
  std::string content = logs["content"];
  size_t header_end = content.find('\n');
  EXPECT_EQ(content.substr(header_end + 1), "2\n1\n0\n");

  Json header = Json::parse(content.substr(0, header_end));
  EXPECT_EQ(header["arch"], "x86_64");
  EXPECT_EQ(header["os"], "linux");
  EXPECT_EQ(header["event"], "export-environment");
  EXPECT_EQ(header["source"], "diagnostics");
  EXPECT_EQ(header["version"], QIRVO_VERSION);
  EXPECT_EQ(header["processId"], static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(header.size(), 7u);
  // Dumping the parsed header again gives sorted, compact text, so equality proves the original
  // line had that form.
  EXPECT_EQ(content.substr(0, header_end), header.dump()) << "compact, keys sorted";
}

TEST_F(DiagnosticsLogTest, ReadWithoutAnyLogIsTheHeaderAlone) {
  Reply reply = app.call(table, "get_diagnostic_logs", "main");
  ASSERT_TRUE(reply.ok);
  Json logs = Json::parse(reply.text);
  std::string content = logs["content"];
  // The first LF is also the last character, so nothing follows the header line.
  EXPECT_EQ(content.find('\n'), content.size() - 1);
  EXPECT_EQ(logs["path"], file(0).string());
  EXPECT_FALSE(fs::exists(log_folder())) << "reading creates nothing";
}

TEST_F(DiagnosticsLogTest, DamagedBytesDoNotHideTheRestOfTheLog) {
  write_file(file(1), "\"before\"\n");
  // Two damaged bytes in a row give two replacement characters, not one. The space after \xFE also
  // ends the hex escape, as the letter b would otherwise be read as part of it.
  write_file(file(0), "\"bad \xFF\xFE byte\"\n\"after\"\n");
  std::string error;
  auto logs = read_diagnostic_logs(environment_header(), &error);
  ASSERT_TRUE(logs.has_value()) << error;
  std::string content = logs->content.substr(logs->content.find('\n') + 1);
  EXPECT_EQ(content, "\"before\"\n\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\"\n\"after\"\n");

  Reply cleared = app.call(table, "clear_diagnostic_logs", "main");
  EXPECT_TRUE(cleared.ok);
  EXPECT_FALSE(fs::exists(file(0)));
  EXPECT_FALSE(fs::exists(file(1)));
  EXPECT_TRUE(fs::is_directory(log_folder())) << "the folder stays";
  EXPECT_TRUE(app.call(table, "clear_diagnostic_logs", "main").ok) << "nothing to clear is fine";
  // Appending after a clear starts file 0 again.
  ASSERT_EQ(append_log_entry(1), std::nullopt);
  EXPECT_EQ(current(), "1\n");
}

TEST_F(DiagnosticsLogTest, OnlyTheMainWindowReadsOrClears) {
  write_file(file(0), "\"kept\"\n");
  for (const char* label : {"lyric", "minimode", ""}) {
    for (const char* command : {"get_diagnostic_logs", "clear_diagnostic_logs"}) {
      Reply reply = app.call(table, command, label);
      EXPECT_FALSE(reply.ok) << command << " from " << label;
      EXPECT_EQ(reply.text, "仅主窗口可以管理诊断日志");
    }
  }
  // The refused clear calls must have left the file untouched.
  EXPECT_EQ(current(), "\"kept\"\n");
}

TEST_F(DiagnosticsLogTest, NoRoamingFolderWritesNothing) {
  // By the XDG convention an unset XDG_CONFIG_HOME falls back to a folder under HOME, so both have
  // to go.
  home.set_env("XDG_CONFIG_HOME", std::nullopt);
  home.set_env("HOME", std::nullopt);
  write_native_log("info", "app-start", Json::object());
  EXPECT_EQ(append_log_entry(1), "无法获取日志目录");
  EXPECT_EQ(app.call(table, "get_diagnostic_logs", "main").text, "无法获取日志目录");
  EXPECT_EQ(app.call(table, "clear_diagnostic_logs", "main").text, "无法获取日志目录");
  EXPECT_FALSE(fs::exists(log_folder()));
}

}  // namespace
}  // namespace qirvo
