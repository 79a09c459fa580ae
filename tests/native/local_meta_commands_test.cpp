// The local music commands through the dispatcher: their answers on the wire,
// write_audio_meta's argument rules (what leaves the file untouched) and what
// local_trash_files moves to the trash of the throwaway home, and how the
// copies of tag writes killed midway are cleared away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "commands/audio_tag.h"
#include "commands/local_meta.h"
#include "core/durable_file.h"
#include "media_tags/tag_reading.h"
#include "media_tags/tag_writer.h"
#include "settings/app_config_store.h"
#include "support/audio_fixtures.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

struct LocalMetaCommands : ::testing::Test {
  LocalMetaCommands() {
    register_local_meta_commands(table);
    register_audio_tag_commands(table);
    fs::create_directories(dir);
    testing::make_audio("mp3", song);
  }
  testing::Answer call(const std::string& command, const Json& args) {
    return app.dispatch(table, command, args.dump());
  }

  testing::TempHome home;
  fs::path dir = home.root() / "Music";
  fs::path song = dir / "Song.mp3";
  testing::TestApp app;
  CommandTable table;
};

TEST_F(LocalMetaCommands, AnswersOnTheWire) {
  const auto meta = call("local_parse_meta", {{"filePath", song.string()}});
  ASSERT_TRUE(meta.ok) << meta.text;
  EXPECT_EQ(meta.json()["title"], "Title 1");
  EXPECT_EQ(meta.json()["album"], "Album 1");
  EXPECT_NEAR(meta.json()["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(meta.json()["trackNumber"], 3);
  EXPECT_EQ(meta.json()["discNumber"], 2);
  EXPECT_EQ(meta.text.substr(0, 9), "{\"title\":") << "keys in their order";
  const auto lyric = call("local_read_lyric", {{"filePath", song.string()}});
  EXPECT_EQ(lyric.json(), "Embedded lyric");
  const auto exported = call("local_export_cover", {{"filePath", song.string()}});
  ASSERT_TRUE(exported.ok) << exported.text;
  EXPECT_NE(exported.json().get<std::string>().find("/QirvoPlayer/covers/"), std::string::npos);
  const auto missing = call("local_parse_meta", {{"filePath", (dir / "missing.mp3").string()}});
  EXPECT_FALSE(missing.ok);

  const auto scan = call("local_scan_dir", {{"folderPath", dir.string()}, {"extensions", {".MP3"}}});
  ASSERT_TRUE(scan.ok);
  ASSERT_EQ(scan.json().size(), 1u);
  EXPECT_EQ(scan.text.substr(0, 10), "[{\"path\":\"");
  const auto nowhere = call("local_scan_dir", {{"folderPath", "/no/such/folder"}});
  EXPECT_EQ(nowhere.text, "[]");
  EXPECT_FALSE(call("local_scan_dir", Json::object()).ok);
}

TEST_F(LocalMetaCommands, WriteAudioMetaArgumentRules) {
  const std::string before = read_file(song);
  // Nothing usable: null, and the file is not even opened (a missing one too).
  for (const Json& args : {Json{{"filePath", song.string()}, {"lyrics", "   "}},
                           Json{{"filePath", song.string()}, {"coverUrl", "HTTPS://x.invalid/a.jpg"}},
                           Json{{"filePath", song.string()}, {"coverUrl", "ftp://x/a.jpg"}},
                           Json{{"filePath", (dir / "missing.mp3").string()}, {"lyrics", "\n\t"}}}) {
    const auto answer = call("write_audio_meta", args);
    EXPECT_TRUE(answer.ok) << args.dump();
    EXPECT_EQ(answer.text, "null");
  }
  EXPECT_TRUE(read_file(song) == before);

  // A cover that answers 404: dropped; the lyric is still written.
  testing::LoopbackHttpServer server;
  const auto answer =
      call("write_audio_meta",
           {{"filePath", song.string()}, {"coverUrl", server.url("/gone.jpg")}, {"lyrics", "[00:01]new"}});
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(media_tags::read_lyric(song).value_or(""), "[00:01]new");
  EXPECT_EQ(media_tags::read_cover(song)->data.substr(0, 2), "\xFF\xD8") << "the old cover stays";

  // A file that cannot be parsed: the reader's error, the file unchanged.
  testing::write_file(dir / "junk.mp3", "not audio");
  const auto junk = call("write_audio_meta", {{"filePath", (dir / "junk.mp3").string()}, {"lyrics", "x"}});
  EXPECT_FALSE(junk.ok);
  EXPECT_EQ(read_file(dir / "junk.mp3"), "not audio");
}

// A process killed in the middle of a tag write leaves its working copy
// beside the song (the song itself stays whole). The copy goes at the next
// write into that folder, at the next scan of it, and at start when it lies
// in a download folder; links, folders and other files that merely look
// like one stay, and so do the temporary files of other writes.
TEST_F(LocalMetaCommands, CopiesLeftByKilledTagWritesAreClearedAway) {
  const fs::path album = dir / "Album";
  struct Case {
    const char* name;
    std::function<void()> cleanup;
  };
  const Case cases[] = {
      {"the next write into the folder",
       [&] {
         EXPECT_EQ(call("write_audio_meta", {{"filePath", (album / "Other.mp3").string()}, {"lyrics", "x"}}).text,
                   "null");
       }},
      {"a scan of the library folder",
       [&] {
         EXPECT_TRUE(call("local_scan_dir", {{"folderPath", dir.string()}, {"extensions", {".mp3"}}}).ok);
       }},
      {"the start, for a download folder",
       [&] { EXPECT_GE(remove_stale_tag_copies_in_download_folders(album.string()), 1u); }},
      {"the start, for a folder below a scan folder",
       [&] {
         const fs::path document = dir / "local-music.json";
         testing::write_file(document, Json{{"items", Json::array({{{"path", "/elsewhere/a.mp3"}}})},
                                            {"folders", Json::array({{{"id", "a"}, {"folderPath", dir.string()}}})}}
                                           .dump());
         EXPECT_GE(remove_stale_tag_copies_in_scan_folders(document, {}), 1u);
       }},
  };
  const std::string look_alike = "Song.mp3.0123456789abcdef.qirvo-tmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(album);
    fs::create_directories(album / ("folder." + look_alike));
    fs::copy_file(song, album / "Song.mp3");
    fs::copy_file(song, album / "Other.mp3");
    fs::create_symlink(album / "Song.mp3", album / ("link." + look_alike));
    testing::write_file(album / "notes.qirvo-tmp", "not ours");
    testing::write_file(album / "settings.json.0123456789abcdef.qirvo-tmp", "another write's");
    const std::string before = read_file(album / "Song.mp3");

    const pid_t child = ::fork();
    if (child == 0) {
      media_tags::write_audio_tags(album / "Song.mp3", {std::nullopt, std::string("never")},
                                   [](const std::string&) { ::raise(SIGKILL); });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(album))
      if (entry.is_regular_file() && !entry.is_symlink() &&
          temp_file_target(entry.path().filename().string()) == "Song.mp3")
        left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u) << "the killed write left its copy";

    c.cleanup();

    EXPECT_FALSE(fs::exists(left[0])) << "the copy is gone";
    EXPECT_TRUE(read_file(album / "Song.mp3") == before) << "the song is whole";
    EXPECT_EQ(media_tags::read_lyric(album / "Song.mp3").value_or(""), "Embedded lyric");
    EXPECT_TRUE(fs::is_directory(album / ("folder." + look_alike)));
    EXPECT_TRUE(fs::is_symlink(album / ("link." + look_alike)));
    EXPECT_EQ(read_file(album / "notes.qirvo-tmp"), "not ours");
    EXPECT_EQ(read_file(album / "settings.json.0123456789abcdef.qirvo-tmp"), "another write's");
  }

  // A scan folder's sweep walks as a scan does: an excluded folder is not
  // entered; a missing or broken document names no folder.
  testing::write_file(album / "Song.mp3.0123456789abcdef.qirvo-tmp", "left by a kill");
  const fs::path document = dir / "local-music.json";
  testing::write_file(document, Json{{"folders", Json::array({{{"folderPath", dir.string()}}})}}.dump());
  EXPECT_EQ(remove_stale_tag_copies_in_scan_folders(document, {album.string() + "/"}), 0u);
  EXPECT_EQ(remove_stale_tag_copies_in_scan_folders(dir / "missing.json", {}), 0u);
  testing::write_file(document, "{\"folders\": [");
  EXPECT_EQ(remove_stale_tag_copies_in_scan_folders(document, {}), 0u);
  EXPECT_TRUE(fs::exists(album / "Song.mp3.0123456789abcdef.qirvo-tmp"));
}

// Each path is answered in order; only the regular file goes, with its
// .trashinfo record; everything refused stays as it was.
TEST_F(LocalMetaCommands, TrashFilesMovesOnlyRegularFiles) {
  const fs::path trash = home.data_home() / "Trash";
  const std::string audio = read_file(song);
  fs::create_directories(dir / "Album");
  testing::write_file(dir / "Album" / "inside.mp3", "inside");
  const fs::path target = dir / "target.mp3";
  testing::write_file(target, "target");
  fs::create_symlink(target, dir / "link.mp3");

  struct Case {
    std::string path;
    std::string error;  // empty: trashed
  };
  const std::vector<Case> cases = {
      {song.string(), ""},
      {(dir / "missing.mp3").string(), "文件不存在"},
      {(dir / "Album").string(), "是文件夹，不是普通文件"},
      {(dir / "link.mp3").string(), "是符号链接，不是普通文件"},
      {"Music/target.mp3", "不是绝对路径"},
      {"", "不是绝对路径"},
  };
  Json paths = Json::array();
  for (const auto& c : cases) paths.push_back(c.path);
  const auto answer = call("local_trash_files", {{"filePaths", paths}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const Json answers = answer.json();
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& one = answers[i];
    EXPECT_EQ(one["path"], cases[i].path);
    EXPECT_EQ(one["trashed"], cases[i].error.empty()) << cases[i].path;
    EXPECT_EQ(one.value("error", ""), cases[i].error) << cases[i].path;
  }

  EXPECT_FALSE(fs::exists(song));
  EXPECT_TRUE(read_file(trash / "files" / "Song.mp3") == audio);
  const std::string info = read_file(trash / "info" / "Song.mp3.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  EXPECT_NE(info.find("\nPath=" + song.string() + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
  EXPECT_EQ(read_file(dir / "Album" / "inside.mp3"), "inside");
  EXPECT_TRUE(fs::is_symlink(dir / "link.mp3"));
  EXPECT_EQ(read_file(target), "target");

  // A second file of the same name gets an entry of its own.
  testing::write_file(song, "second");
  const auto again = call("local_trash_files", {{"filePaths", {song.string()}}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.json()[0]["trashed"], true);
  EXPECT_TRUE(read_file(trash / "files" / "Song.mp3") == audio);
  EXPECT_EQ(std::distance(fs::directory_iterator(trash / "info"), fs::directory_iterator()), 2);

  EXPECT_FALSE(call("local_trash_files", Json::object()).ok);
  EXPECT_FALSE(call("local_trash_files", {{"filePaths", "/a.mp3"}}).ok);
}

// A trash that cannot be made: the file is reported with the reason and stays.
TEST_F(LocalMetaCommands, TrashFilesReportsATrashThatCannotBeMade) {
  fs::create_directories(home.data_home());
  testing::write_file(home.data_home() / "Trash", "a file where the trash folder would be");
  const auto answer = call("local_trash_files", {{"filePaths", {song.string()}}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json()[0]["trashed"], false);
  EXPECT_FALSE(answer.json()[0].value("error", "").empty());
  EXPECT_TRUE(fs::exists(song));
}

}  // namespace
}  // namespace qirvo
