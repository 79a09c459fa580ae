// The file commands on a temporary folder: results, byte conversion,
// replacement through a temporary file, and the failure texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "commands/system_util.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::TestApp;

// Binary mode brings the bytes back untranslated. A file that cannot be opened gives an empty
// string rather than a failure, so comparing with "" does not by itself show that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The stream closes on return, so a command called next sees all
// the bytes. The view carries its own length, so a zero byte inside a sized std::string is written
// too.
void put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Members are built in the order they are declared, and the constructor body runs after them: dir
// is derived from home, so home has to stay above it. Destruction goes the other way, which keeps
// home alive until app and table are gone. Google Test builds a new fixture for each test, so no
// files carry over.
struct FsCommandsTest : ::testing::Test {
  FsCommandsTest() {
    fs::create_directory(dir);
    register_system_util_commands(table);
  }
  // Arguments go in as JSON text, so each call also passes through the argument parsing. Tests
  // that need a particular spelling of a value build the text by hand and use app.dispatch
  // directly.
  Answer call(const std::string& command, const Json& args) { return app.dispatch(table, command, args.dump()); }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  testing::TempHome home;
  // A folder of its own below the root, so that tests comparing a whole listing see just what they
  // and the command put there.
  fs::path dir = home.root() / "files";
  TestApp app;
  CommandTable table;
};

TEST_F(FsCommandsTest, TestsForFilesAndFoldersNeverFail) {
  put(dir / "a.txt", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.txt", dir / "link-to-file");
  fs::create_symlink(dir / "sub", dir / "link-to-dir");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // Links are judged by what they point to, and a dangling one is neither file nor folder.
  // "a.txt/below" goes through a regular file, which the system reports differently from a missing
  // name, yet the answer must still be "false" and not an error text.
  struct Case {
    const char* name;
    bool is_file, is_folder;
  } cases[] = {
      {"a.txt", true, false},        {"sub", false, true},       {"link-to-file", true, false},
      {"link-to-dir", false, true},  {"dangling", false, false}, {"missing", false, false},
      {"a.txt/below", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("fs_is_file", {{"path", at(c.name)}}).text, c.is_file ? "true" : "false") << c.name;
    EXPECT_EQ(call("fs_is_folder", {{"path", at(c.name)}}).text, c.is_folder ? "true" : "false") << c.name;
  }
}

TEST_F(FsCommandsTest, ReadDirListsNamesAndSkipsNamesThatAreNotUnicode) {
  put(dir / "b.mp3", "");
  put(dir / "歌.flac", "");
  fs::create_directory(dir / "folder");
  // The bytes ff and fe cannot occur in UTF-8, so this name has no form as JSON text. The call
  // must still succeed and list the other entries. The file system has to accept arbitrary bytes
  // in names for this setup to work.
  put(dir / "bad-\xff\xfe.mp3", "");
  Answer a = call("fs_read_dir", {{"path", dir.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  auto names = a.json().get<std::vector<std::string>>();
  // Directory order is unspecified. Sorting compares bytes, which puts the ASCII names ahead of 歌,
  // whose first byte is e6.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.mp3", "folder", "歌.flac"}));

  Answer missing = call("fs_read_dir", {{"path", at("nope")}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "No such file or directory (os error 2)");
  EXPECT_EQ(call("fs_read_dir", {{"path", at("b.mp3")}}).text, "Not a directory (os error 20)");
}

TEST_F(FsCommandsTest, ReadFileAnswersBytesOrUtf8Text) {
  // The explicit length of 3 matters: built from the literal alone, the string would stop at the
  // leading zero byte and the file would be empty.
  put(dir / "bin", std::string("\x00\x41\xff", 3));
  put(dir / "text", "héllo\n");
  // In UTF-8, e9 opens a three-byte sequence. Here the file ends right after it, so decoding must
  // fail.
  put(dir / "latin1", "caf\xe9");
  put(dir / "empty", "");
  EXPECT_EQ(call("fs_read_file", {{"path", at("bin")}}).text, "[0,65,255]");
  // An encoding of null counts as none given, so the answer is the byte array and not text.
  EXPECT_EQ(call("fs_read_file", {{"path", at("bin")}, {"encoding", nullptr}}).text, "[0,65,255]");
  EXPECT_EQ(call("fs_read_file", {{"path", at("empty")}}).text, "[]");
  EXPECT_EQ(call("fs_read_file", {{"path", at("text")}, {"encoding", "utf-8"}}).json(), "héllo\n");
  // The encoding's value is not looked at: gbk still reads UTF-8.
  EXPECT_EQ(call("fs_read_file", {{"path", at("text")}, {"encoding", "gbk"}}).json(), "héllo\n");

  Answer bad = call("fs_read_file", {{"path", at("latin1")}, {"encoding", "utf-8"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "stream did not contain valid UTF-8");
  EXPECT_EQ(call("fs_read_file", {{"path", at("missing")}}).text, "No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and fails at the read itself, so this covers an
  // error that comes after a successful open.
  EXPECT_EQ(call("fs_read_file", {{"path", dir.string()}}).text, "Is a directory (os error 21)");
  // The value of the encoding is ignored, but its type is not: a number is refused.
  EXPECT_EQ(call("fs_read_file", {{"path", at("text")}, {"encoding", 8}}).ok, false);
}

TEST_F(FsCommandsTest, ReadHeadDoesOneReadOfAtMost64KiB) {
  // The file (200,000 bytes) and the requested length (1,000,000) both exceed 64 KiB, so the 65536
  // elements expected below can come from the cap alone.
  std::string big(200'000, 'a');
  put(dir / "big", big);
  put(dir / "small", "ID3");
  EXPECT_EQ(call("fs_read_head", {{"path", at("small")}, {"length", 2}}).text, "[73,68]");
  // Asking for more than the file holds is no error: the answer ends with the file, here after the
  // three bytes of "ID3".
  EXPECT_EQ(call("fs_read_head", {{"path", at("small")}, {"length", 10}}).text, "[73,68,51]");
  EXPECT_EQ(call("fs_read_head", {{"path", at("small")}, {"length", 0}}).text, "[]");
  EXPECT_EQ(call("fs_read_head", {{"path", at("big")}, {"length", 1'000'000}}).json().size(), 65536u);
  // Length 0 does not skip the file access: a missing path is still an error and not "[]".
  EXPECT_EQ(call("fs_read_head", {{"path", at("missing")}, {"length", 0}}).text,
            "No such file or directory (os error 2)");
  // The length is pasted in as raw text so that its spelling reaches the parser unchanged. 2.0 and
  // 1e3 are whole in value but written as floating-point numbers, and they are refused like the
  // negative, quoted and null ones.
  for (const char* length : {"2.0", "-1", "1e3", "\"2\"", "null"}) {
    Answer a = app.dispatch(table, "fs_read_head", R"({"path": ")" + at("small") + R"(", "length": )" + length + "}");
    EXPECT_NE(a.text.find("invalid args `length` for command `fs_read_head`"), std::string::npos) << length;
  }
}

TEST_F(FsCommandsTest, WriteFileConvertsContentByTheRules) {
  // In the first row seven elements give two bytes, 00 and 41: this fits 256 being cut to its low
  // eight bits and 65 being kept, while -1, 3.5, "a", null and {} add nothing. Strings are written
  // as they are under either flag. An array needs isBinary true, and other JSON types are refused
  // under the flag they are tried with.
  struct Case {
    const char* content;
    const char* is_binary;
    bool ok;
    std::string written;  // or the error text
  } cases[] = {
      {R"([256, -1, 3.5, "a", 65, null, {}])", "true", true, std::string("\x00\x41", 2)},
      {R"([104, 105])", "true", true, "hi"},
      {R"("文本")", "true", true, "文本"},
      {R"("text")", "false", true, "text"},
      {R"("")", "false", true, ""},
      {R"([104, 105])", "false", false, "Invalid content format"},
      {R"(12)", "true", false, "Invalid content format"},
      {R"({"a": 1})", "false", false, "Invalid content format"},
      {R"(null)", "false", false, "Invalid content format"},
      {R"(true)", "true", false, "Invalid content format"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each row gets its own file, w0, w1 and so on. With a shared name, the check that a refused
    // write creates nothing would trip over the file of an earlier row.
    std::string path = at("w" + std::to_string(i++));
    Answer a = app.dispatch(
        table, "fs_write_file",
        R"({"path": ")" + path + R"(", "content": )" + c.content + R"(, "isBinary": )" + c.is_binary + "}");
    EXPECT_EQ(a.ok, c.ok) << c.content << " " << a.text;
    if (c.ok) EXPECT_EQ(slurp(path), c.written) << c.content;
    else {
      EXPECT_EQ(a.text, c.written);
      EXPECT_FALSE(fs::exists(path)) << c.content;
    }
  }
  // isBinary is required, also for text, and null does not count.
  for (const char* tail : {"}", R"(, "isBinary": null})"}) {
    Answer a = app.dispatch(table, "fs_write_file", R"({"path": ")" + at("x") + R"(", "content": "t")" + tail);
    EXPECT_NE(a.text.find("invalid args `isBinary`"), std::string::npos) << a.text;
  }
}

TEST_F(FsCommandsTest, WriteFileReplacesTheTargetWholeAndKeepsItsMode) {
  put(dir / "doc.json", "old");
  ::chmod((dir / "doc.json").c_str(), 0640);
  ASSERT_TRUE(call("fs_write_file", {{"path", at("doc.json")}, {"content", "new"}, {"isBinary", false}}).ok);
  EXPECT_EQ(slurp(dir / "doc.json"), "new");
  // The write goes through a new file, whose mode would come from its creation and the umask,
  // often 0644 or 0600. Using 0640 makes a lost mode visible. The mask 0777 drops the file type
  // bits that st_mode also carries.
  struct stat st {};
  ::stat((dir / "doc.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

TEST_F(FsCommandsTest, WriteFileFailuresLeaveNoTemporaryFile) {
  // The parent folder is not created.
  Answer no_parent = call("fs_write_file", {{"path", at("no/such/file")}, {"content", "x"}, {"isBinary", false}});
  EXPECT_EQ(no_parent.text, "No such file or directory (os error 2)");

  // A rename that keeps failing (the target is a folder that is not empty)
  // is tried three times, 20 and 40 ms apart, and the temporary file goes.
  fs::create_directories(dir / "target" / "inside");
  // A steady clock is not moved by changes to the system time, so the measured wait cannot shrink.
  auto start = std::chrono::steady_clock::now();
  Answer busy = call("fs_write_file", {{"path", at("target")}, {"content", "x"}, {"isBinary", false}});
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.text, "Is a directory (os error 21)");
  // Three tries have two pauses between them, 20 + 40 = 60 ms. This is a lower bound with no upper
  // one, because a loaded machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(60));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"target"});
}

TEST_F(FsCommandsTest, CreateExclusiveIsTrueOnceThenFalse) {
  EXPECT_EQ(call("fs_create_exclusive", {{"path", at("lock")}}).text, "true");
  // An existing file is a normal answer, "false", and not an error. A missing parent folder below
  // is an error, so callers can tell the two apart.
  EXPECT_EQ(call("fs_create_exclusive", {{"path", at("lock")}}).text, "false");
  EXPECT_EQ(slurp(dir / "lock"), "");
  EXPECT_EQ(call("fs_create_exclusive", {{"path", at("none/lock")}}).text, "No such file or directory (os error 2)");
}

TEST_F(FsCommandsTest, MkdirCreatesParentsAndAcceptsAnExistingFolder) {
  EXPECT_TRUE(call("fs_mkdir", {{"path", at("a/b/c")}}).ok);
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(call("fs_mkdir", {{"path", at("a/b/c")}}).ok);
  put(dir / "file", "");
  Answer onto_file = call("fs_mkdir", {{"path", at("file/sub")}});
  EXPECT_FALSE(onto_file.ok);
  // The exact error is left open here; the test asks just that the system's error is passed on.
  EXPECT_NE(onto_file.text.find("(os error "), std::string::npos) << onto_file.text;
}

TEST_F(FsCommandsTest, RemoveTakesFoldersWholeAndLinksAlone) {
  fs::create_directories(dir / "tree/deep");
  put(dir / "tree/deep/f", "x");
  fs::create_directories(dir / "kept");
  put(dir / "kept/f", "x");
  put(dir / "file", "x");
  fs::create_symlink(dir / "kept", dir / "link-to-dir");
  fs::create_symlink(dir / "kept/f", dir / "link-to-file");
  // A missing path counts as removed. "kept" is not in this list, so its file surviving at the end
  // shows that removing a link did not reach through to the target.
  for (const char* name : {"tree", "file", "link-to-dir", "link-to-file", "absent"})
    EXPECT_TRUE(call("fs_remove", {{"path", at(name)}}).ok) << name;
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "file"));
  // symlink_status looks at the link itself. A plain exists() would follow it and report on the
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-to-dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-to-file")));
  EXPECT_EQ(slurp(dir / "kept/f"), "x");
}

TEST_F(FsCommandsTest, CopyAndRenameReplaceTheDestination) {
  put(dir / "src", "new");
  // Longer than the new content on purpose: a copy that wrote over it without truncating would
  // leave "new old old".
  put(dir / "dest", "old old old");
  EXPECT_TRUE(call("fs_copy_file", {{"src", at("src")}, {"dest", at("dest")}}).ok);
  EXPECT_EQ(slurp(dir / "dest"), "new");
  EXPECT_EQ(call("fs_copy_file", {{"src", at("missing")}, {"dest", at("d2")}}).text,
            "No such file or directory (os error 2)");

  put(dir / "moved", "older");
  EXPECT_TRUE(call("fs_rename", {{"src", at("src")}, {"dest", at("moved")}}).ok);
  EXPECT_EQ(slurp(dir / "moved"), "new");
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(call("fs_rename", {{"src", at("src")}, {"dest", at("x")}}).text, "No such file or directory (os error 2)");
}

TEST_F(FsCommandsTest, ReadsAndWritesKeepTheOrderOfTheCalls) {
  // A page that writes and reads without waiting in between still reads
  // what it wrote last.
  std::vector<std::future<testing::Answer>> reads;
  std::string path = at("seq");
  for (int i = 0; i < 50; ++i) {
    // These writes are answered one at a time and leave "49" in the file. The values below start
    // with "v", so a read that overtakes its write shows up from the first round on.
    app.dispatch(table, "fs_write_file",
                 Json{{"path", path}, {"content", std::to_string(i)}, {"isBinary", false}}.dump());
  }
  for (int i = 0; i < 50; ++i) {
    // The promise must outlive this iteration, since the answer may come later. A std::promise
    // cannot be copied, while a lambda holding a shared_ptr to it can.
    auto p = std::make_shared<std::promise<Answer>>();
    reads.push_back(p->get_future());
    // The answer to the write is thrown away; its effect is observed through the read queued right
    // after it.
    Invocation write{"fs_write_file",
                     Json{{"path", path}, {"content", "v" + std::to_string(i)}, {"isBinary", false}}.dump(),
                     "main",
                     nullptr,
                     true,
                     Responder([](bool, std::string) {})};
    dispatch_command(table, app, std::move(write));
    dispatch_command(table, app,
                     {"fs_read_file", Json{{"path", path}, {"encoding", "utf8"}}.dump(), "main", nullptr, true,
                      Responder([p](bool ok, std::string text) {
                        p->set_value({ok, text});
                      })});
  }
  // get() blocks until the read has answered, so all reads are done before the fixture goes away.
  // Read i must see exactly write i: "v6" or "v8" in place of "v7" would both mean that calls were
  // reordered.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(reads[i].get().json(), "v" + std::to_string(i));
}

}  // namespace
}  // namespace qirvo
