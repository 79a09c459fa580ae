// The local music commands through the dispatcher: their answers on the wire
// and write_audio_meta's argument rules (what leaves the file untouched).
#include <gtest/gtest.h>

#include "commands/audio_tag.h"
#include "commands/local_meta.h"
#include "media_tags/tag_reading.h"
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
  testing::Answer call(const std::string& command, const Json& args) { return app.dispatch(table, command, args.dump()); }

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
      call("write_audio_meta", {{"filePath", song.string()}, {"coverUrl", server.url("/gone.jpg")}, {"lyrics", "[00:01]new"}});
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(media_tags::read_lyric(song).value_or(""), "[00:01]new");
  EXPECT_EQ(media_tags::read_cover(song)->data.substr(0, 2), "\xFF\xD8") << "the old cover stays";

  // A file that cannot be parsed: the reader's error, the file unchanged.
  testing::write_file(dir / "junk.mp3", "not audio");
  const auto junk = call("write_audio_meta", {{"filePath", (dir / "junk.mp3").string()}, {"lyrics", "x"}});
  EXPECT_FALSE(junk.ok);
  EXPECT_EQ(read_file(dir / "junk.mp3"), "not audio");
}

}  // namespace
}  // namespace qirvo
