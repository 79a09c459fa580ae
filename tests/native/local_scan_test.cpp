// The folder walk of local_scan_dir on a generated tree: depth, links to
// folders outside, exclusions, suffix rules, names that are not UTF-8, a
// folder that cannot be read; and the cover fetch of write_audio_meta
// against loopback servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "media_tags/cover_fetch.h"
#include "media_tags/folder_scan.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
namespace mt = media_tags;
const std::vector<std::string> kAudio = {".mp3", ".mp4", ".m4s", ".m4a", ".flac", ".wav",
                                         ".ogg", ".aac", ".wma", ".ape", ".opus"};

// Makes the missing parent folders first, because an ofstream does not create them and would fail
// without a word.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Cuts the root and one separator off each path, so every path must start with root exactly as
// spelled here. Sorting is needed because the order of a directory listing is not fixed.
std::vector<std::string> relative_paths(const mt::ScanReport& report, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : report.files) out.push_back(f.path.substr(root.string().size() + 1));
  std::sort(out.begin(), out.end());
  return out;
}

struct ScanTree : ::testing::Test {
  testing::TempHome home;
  // Built from home, so home has to be declared before it.
  fs::path root = home.root() / "Music";
  fs::path outside = home.root() / "Elsewhere";
};

TEST_F(ScanTree, WalksSixteenLevelsSkipsLinksAndBadNamesAndReportsSizesAndTimes) {
  fs::path deep = root;
  // Seventeen nested folders hold one file each. The expected list below stops at level 16, so
  // level17.mp3 proves where the walk ends.
  for (int level = 1; level <= 17; ++level) {
    deep /= "d" + std::to_string(level);
    touch(deep / ("level" + std::to_string(level) + ".mp3"));
  }
  touch(outside / "far.mp3");
  // Neither far.mp3 inside the linked folder nor the link to the file itself may turn up in the
  // result.
  fs::create_directory_symlink(outside, root / "link-to-outside");
  fs::create_symlink(outside / "far.mp3", root / "file-link.mp3");
  // The bytes 0xFF and 0xFE never occur in UTF-8. This file and the folder below make up the two
  // skipped names; inside.mp3 adds no third, as its folder is not entered.
  touch(root / std::string("bad-\xff-name.mp3"));
  touch(root / std::string("bad-\xfe-folder") / "inside.mp3");
  touch(root / "old.flac");
  struct timespec times[2] = {{-86400 * 400, 0}, {-86400 * 400, 0}};  // 1968
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "old.flac").c_str(), times, 0), 0);
  std::ofstream(root / "sized.ogg") << std::string(1234, 'a');

  const auto report = mt::scan_audio_files(root.string(), {{}, kAudio});
  const auto paths = relative_paths(report, root);
  std::vector<std::string> expected = {"old.flac", "sized.ogg"};
  std::string level_path;
  for (int level = 1; level <= 16; ++level) {
    level_path += "d" + std::to_string(level) + "/";
    expected.push_back(level_path + "level" + std::to_string(level) + ".mp3");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(report.skipped_names, 2u);
  for (const auto& f : report.files) {
    if (f.path.ends_with("old.flac")) {
      // A time before 1970 is reported as 0 instead of wrapping round to a huge unsigned number.
      EXPECT_EQ(f.mtime, 0u);
    }
    if (f.path.ends_with("sized.ogg")) {
      EXPECT_EQ(f.size, 1234u);
      // Times are in milliseconds: 1.6e12 is a moment in 2020, while a value in seconds would be
      // about a thousand times smaller and fail.
      EXPECT_GT(f.mtime, 1'600'000'000'000u);
    }
  }
}

TEST_F(ScanTree, ExclusionsAreCaseSensitiveAndIgnoreTrailingSlashes) {
  touch(root / "Live" / "a.mp3");
  touch(root / "Live" / "sub" / "b.mp3");
  touch(root / "live" / "c.mp3");
  touch(root / "Live2" / "d.mp3");
  // The entries "/" and "" must not exclude the whole tree. The extra slash after the root must
  // not double the separator either, or relative_paths would leave a leading slash on each name.
  const auto report = mt::scan_audio_files(root.string() + "/", {{(root / "Live").string() + "//", "/", ""}, kAudio});
  // Linux paths are case-sensitive: /Music/live is another folder.
  EXPECT_EQ(relative_paths(report, root), (std::vector<std::string>{"Live2/d.mp3", "live/c.mp3"}));
  EXPECT_EQ(mt::path_match_key("/music/Live///"), "/music/Live");
}

TEST_F(ScanTree, SuffixRules) {
  for (const char* name : {"a.mp3", "B.Mp3", "song.tar.mp3", "archive.mp3.bak", ".mp3", "noext", "x.MP3"})
    touch(root / name);
  // The suffix is compared without regard to case, and a file named just ".mp3" counts. Capital B
  // sorts before small a because the order is by bytes.
  EXPECT_EQ(relative_paths(mt::scan_audio_files(root.string(), {{}, {".MP3"}}), root),
            (std::vector<std::string>{".mp3", "B.Mp3", "a.mp3", "song.tar.mp3", "x.MP3"}));
  // A suffix given without its dot matches nothing, not even a.mp3, and an empty list means no
  // files rather than all files.
  EXPECT_TRUE(mt::scan_audio_files(root.string(), {{}, {"mp3"}}).files.empty());
  EXPECT_TRUE(mt::scan_audio_files(root.string(), {{}, {}}).files.empty());
  EXPECT_TRUE(mt::scan_audio_files((root / "missing").string(), {{}, kAudio}).files.empty());
}

// Permission bits do not stop root, so the walk runs as "nobody" in a child.
TEST_F(ScanTree, AFolderThatCannotBeListedContributesNothing) {
  touch(root / "open" / "a.mp3");
  touch(root / "closed" / "b.mp3");
  // The folders on the way down are opened to everyone, so that "closed" is the only one that
  // refuses the child.
  fs::permissions(home.root(), fs::perms::all);
  fs::permissions(root, fs::perms::all);
  fs::permissions(root / "open", fs::perms::all);
  fs::permissions(root / "closed", fs::perms::none);
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Exit
    // code 3 keeps a failed switch apart from a failed check, which gives 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto report = mt::scan_audio_files(root.string(), {{}, kAudio});
    const bool only_open = report.files.size() == 1 && report.files[0].path.ends_with("open/a.mp3");
    const bool top_unreadable = mt::scan_audio_files((root / "closed").string(), {{}, kAudio}).files.empty();
    ::_exit(only_open && top_unreadable ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only the child gave up its rights, so the parent can open the folder again for its owner.
  fs::permissions(root / "closed", fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
}

TEST(CoverFetch, OnlyImageBytesWithinTheCapBecomeACover) {
  testing::LoopbackHttpServer server;
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg";
  server.respond("/typed", {200, "OK", {{"Content-Type", "image/PNG; charset=x"}}, png});
  server.respond("/octet", {200, "OK", {{"Content-Type", "application/octet-stream"}}, jpeg});
  // With no Content-Type, the .PNG ending of the path decides the type, despite the query string
  // and the GIF bytes. The bytes only have to be those of some image.
  server.respond("/untyped.PNG", {200, "OK", {}, "GIF89a....."});
  // The declared type is not enough: these bytes are no image, so the cover is refused.
  server.respond("/html", {200, "OK", {{"Content-Type", "image/jpeg"}}, "<html>error page</html>"});
  server.respond("/empty", {200, "OK", {{"Content-Type", "image/jpeg"}}, ""});
  server.respond("/missing", {404, "Not Found", {{"Content-Type", "image/png"}}, png});
  // More than 2048 bytes, against the cap of 1024 passed for this path below.
  server.respond("/huge", {200, "OK", {{"Content-Type", "image/jpeg"}}, jpeg + std::string(2048, 'x')});

  auto typed = mt::fetch_cover(server.url("/typed"), std::nullopt);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->mime, "image/png");
  EXPECT_EQ(typed->data, png);
  EXPECT_EQ(mt::fetch_cover(server.url("/octet"), std::nullopt)->mime, "image/jpeg");
  EXPECT_EQ(mt::fetch_cover(server.url("/untyped.PNG?size=500"), std::nullopt)->mime, "image/png");
  for (const char* path : {"/html", "/empty", "/missing"})
    EXPECT_FALSE(mt::fetch_cover(server.url(path), std::nullopt)) << path;
  EXPECT_FALSE(mt::fetch_cover(server.url("/huge"), std::nullopt, {.max_bytes = 1024}));
  EXPECT_FALSE(mt::fetch_cover("file:///etc/passwd", std::nullopt));

  // Through the user's proxy: the request goes to the proxy, not the target.
  testing::LoopbackHttpServer proxy("127.0.0.2");
  // Answers every request, whatever its target, and the server records what was asked.
  proxy.set_handler([&](const testing::HttpRequest&) { return testing::HttpResponse{200, "OK", {}, png}; });
  HttpClientProxy via{"http://127.0.0.2:" + std::to_string(proxy.port()), std::nullopt, "", ""};
  EXPECT_TRUE(mt::fetch_cover("http://127.0.0.3:9/cover.png", via));
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The request line carries the whole URL, the form a client uses towards a proxy, instead of the
  // bare path.
  EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.3:9/cover.png");
}

}  // namespace
}  // namespace qirvo
