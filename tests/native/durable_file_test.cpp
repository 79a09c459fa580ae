// Replacing files through temporary files: a link planted where a temporary
// file would have been predictable redirects nothing, and the temporary files
// a killed process left behind are swept at start.
#include "core/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "commands/system_util.h"
#include "core/event_bus.h"
#include "settings/app_config_store.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs the durable writers, the temporary-file creator and the stale-file sweep inside a throwaway
// home, then checks which directory entries are left and what they hold. Links are recognised
// through lstat, because stat or a plain read would follow the link and describe its target
// instead. A path that does not exist counts as no link, since lstat fails on it.
bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(DurableFileTest, PlantedLinksRedirectNoWrite) {
  testing::TempHome home;
  const fs::path victim = home.root() / "victim";
  write_file(victim, "untouched");
  fs::create_directories(home.app_dir());
  const fs::path data = home.app_dir() / "music-sheet.json";
  write_file(data, "{}");
  // Links at every name the old writers used: "<target>.tmp",
  // "app-config.json.tmp" and "<target>.<pid>-<n>.tmp".
  std::vector<fs::path> planted = {home.app_dir() / "app-config.json.tmp", data.string() + ".tmp"};
  // The names carry this process's own pid, with counters 0 to 3, so a writer in this process that
  // still built names from pid and counter would run into one of them.
  for (int n = 0; n < 4; ++n)
    planted.push_back(data.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
  // Every link leads to the victim, so a write through any of them would show up as a changed
  // "untouched".
  for (const auto& link : planted) fs::create_symlink(victim, link);

  EventBus bus;
  ASSERT_EQ(patch_app_config(bus, Json{{"normal.language", "zh-CN"}}), std::nullopt);
  testing::TestApp app;
  CommandTable table;
  register_system_util_commands(table);
  for (int i = 0; i < 3; ++i) {
    auto answer = app.dispatch(
        table, "fs_write_file",
        Json{{"path", data.string()}, {"content", "{\"n\":" + std::to_string(i) + "}"}, {"isBinary", false}}.dump());
    ASSERT_TRUE(answer.ok) << answer.text;
  }
  EXPECT_TRUE(write_file_durably(home.root() / "key", "k").ok);

  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(data), "{\"n\":2}");
  // Reading follows links, so the content check above cannot tell a regular file from a link; the
  // entry itself has to be examined.
  EXPECT_FALSE(is_link(data));
  EXPECT_FALSE(is_link(home.app_dir() / "app-config.json"));
  EXPECT_NE(read_file(home.app_dir() / "app-config.json").find("zh-CN"), std::string::npos);
  for (const auto& link : planted) EXPECT_TRUE(is_link(link)) << link;  // left alone, never written through
}

TEST(DurableFileTest, TemporaryFilesAreNewPrivateAndOfOneNamePattern) {
  testing::TempHome home;
  const fs::path target = home.root() / "doc.json";
  std::set<std::string> names;
  for (int i = 0; i < 8; ++i) {
    // The descriptor belongs to the caller and is closed in each round, while the file stays on
    // disk for the sweep at the end.
    TempFile t = create_temp_beside(target);
    ASSERT_GE(t.fd, 0) << std::strerror(t.error);
    struct stat st {};
    ASSERT_EQ(::fstat(t.fd, &st), 0);
    // The mask drops the file-type bits of st_mode, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    ::close(t.fd);
    const std::string name = t.path.filename().string();
    EXPECT_EQ(name.rfind("doc.json.", 0), 0u) << name;
    // The expected length is 9 + 16 + 10 = 35 characters.
    EXPECT_EQ(name.size(), std::string("doc.json.").size() + 16 + std::string(".qirvo-tmp").size()) << name;
    names.insert(name);
  }
  // A set drops duplicates, so eight entries mean that no name was repeated.
  EXPECT_EQ(names.size(), 8u);
  // Sweeping all eight ties the creator's names to the pattern the sweep recognises.
  EXPECT_EQ(remove_stale_temp_files(home.root()), 8u);
}

TEST(DurableFileTest, StaleTemporaryFilesAreSweptAndNothingElse) {
  testing::TempHome home;
  const fs::path app = home.app_dir();
  fs::create_directories(app / "sub" / "deeper");
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  write_file(outside / "victim", "keep");
  const std::string stale = ".0123456789abcdef.qirvo-tmp";
  write_file(app / ("app-config.json" + stale), "half");
  write_file(app / "sub" / ("music-sheet.json" + stale), "half");
  fs::create_symlink(outside / "victim", app / ("link.json" + stale));  // the link goes, not its target
  fs::create_symlink(outside, app / "linked-folder");                   // never swept through
  write_file(outside / ("x" + stale), "not ours to sweep");
  // Near misses of the pattern: no hexadecimal part, upper-case digits, 15 characters, 17
  // characters, and no dot before the digits.
  const std::vector<std::string> kept = {"app-config.json",
                                         "x.tmp",
                                         "x.qirvo-tmp",
                                         "x.0123456789ABCDEF.qirvo-tmp",
                                         "x.0123456789abcde.qirvo-tmp",
                                         "x.0123456789abcdefg.qirvo-tmp",
                                         "x0123456789abcdef.qirvo-tmp"};
  for (const auto& name : kept) write_file(app / name, "keep");
  write_file(app / "sub" / "deeper" / ("y" + stale), "deeper than one level");

  // The three are the file in the folder itself, the one in "sub" and the link.
  EXPECT_EQ(remove_stale_temp_files(app), 3u);
  for (const auto& name : kept) EXPECT_EQ(read_file(app / name), "keep") << name;
  // symlink_status looks at the link itself, so the result does not depend on its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(app / ("link.json" + stale))));
  EXPECT_EQ(read_file(outside / "victim"), "keep");
  EXPECT_TRUE(fs::exists(outside / ("x" + stale)));
  EXPECT_TRUE(fs::exists(app / "sub" / "deeper" / ("y" + stale)));
}

}  // namespace
}  // namespace qirvo
