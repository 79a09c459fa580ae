// desktop_media_update and the MPRIS model the shell serves over D-Bus.
#include "media/system_media.h"

#include <gtest/gtest.h>

#include <limits>

#include "commands/desktop_media.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

using testing::TestApp;

// The duration is fixed at 269.5 s, which the model reports as 269'500'000 microseconds; the
// limits checked below derive from it. A different title stands for a change of song.
MediaState song(const char* status, double position, const char* title = "晴天") {
  MediaState s;
  s.title = title;
  s.artist = "周杰伦";
  s.album = "叶惠美";
  s.duration = 269.5;
  s.status = status;
  s.position = position;
  return s;
}

// MediaState counts in seconds, while the model's clock, offsets and positions count in
// microseconds.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DesktopMediaUpdate, MainWindowStateReachesTheSinkOthersAreRefused) {
  TestApp app;
  CommandTable table;
  register_desktop_media_commands(table);
  std::vector<MediaState> received;
  // The sink stands in for the system's media controls, so the size of `received` shows which
  // calls got through.
  app.states().manage<SystemMediaState>().sink = [&](const MediaState& s) { received.push_back(s); };

  auto ok = app.dispatch(table, "desktop_media_update",
                         R"({"state":{"title":"a","artist":null,"status":"playing","position":3.5}})", "main");
  EXPECT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text, "null");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].title, "a");
  EXPECT_FALSE(received[0].artist.has_value());
  EXPECT_EQ(received[0].position, 3.5);

  auto lyric = app.dispatch(table, "desktop_media_update", R"({"state":{"status":"playing"}})", "lyric");
  EXPECT_FALSE(lyric.ok);
  EXPECT_EQ(lyric.text, "仅主窗口可以更新系统播放状态");

  // In turn: no status, a status that is not a string, a duration that is not a number, and no
  // state at all. Each error must name the `state` argument.
  for (const char* bad : {R"({"state":{"title":"a"}})", R"({"state":{"status":1}})",
                          R"({"state":{"status":"paused","duration":"x"}})", "{}"}) {
    auto refused = app.dispatch(table, "desktop_media_update", bad, "main");
    EXPECT_FALSE(refused.ok) << bad;
    EXPECT_NE(refused.text.find("invalid args `state`"), std::string::npos) << refused.text;
  }
  // Still the one state from the first call: neither the lyric window nor the malformed arguments
  // reached the sink.
  EXPECT_EQ(received.size(), 1u);
}

// No SystemMediaState is registered here, so there is no sink to call; the page must still get a
// success.
TEST(DesktopMediaUpdate, WithoutControlsTheStateIsAcceptedAndDropped) {
  TestApp app;
  CommandTable table;
  register_desktop_media_commands(table);
  EXPECT_TRUE(app.dispatch(table, "desktop_media_update", R"({"state":{"status":"stopped"}})", "main").ok);
}

TEST(MprisModel, StatusMetadataAndPosition) {
  MprisModel model;
  EXPECT_STREQ(model.playback_status(), "Stopped");
  EXPECT_FALSE(model.can_play());

  // The second argument is the clock reading at which the report arrived. The model takes it as a
  // parameter, so the test can move time without waiting.
  auto first = model.update(song("playing", 10), 0);
  EXPECT_TRUE(first.properties);
  EXPECT_FALSE(first.seeked_us);
  EXPECT_STREQ(model.playback_status(), "Playing");
  EXPECT_EQ(model.metadata().title, "晴天");
  EXPECT_EQ(model.metadata().artists, std::vector<std::string>{"周杰伦"});
  EXPECT_EQ(model.metadata().length_us, 269'500'000);
  EXPECT_TRUE(model.can_seek());
  // Reported 10 s at clock 0, so two seconds later the position is 12 s. At clock 1000 s the sum
  // would be 1010 s, and it is held at the song's length.
  EXPECT_EQ(model.position_us(2 * kSecond), 12 * kSecond);    // advances while playing
  EXPECT_EQ(model.position_us(1000 * kSecond), 269'500'000);  // never past the end
  const std::string track = model.metadata().track_id;

  // A tick a second later is no change and no jump.
  auto tick = model.update(song("playing", 11), 1 * kSecond);
  EXPECT_FALSE(tick.properties);
  EXPECT_FALSE(tick.seeked_us);

  auto paused = model.update(song("paused", 11.2), 1'200'000);
  EXPECT_TRUE(paused.properties);
  EXPECT_EQ(model.position_us(50 * kSecond), 11'200'000);  // still while paused

  // The position falls from 11.2 s to 0, which within one song would be a jump. The new title
  // makes it another track, with an id of its own.
  auto next = model.update(song("playing", 0, "七里香"), 3 * kSecond);
  EXPECT_TRUE(next.properties);
  EXPECT_FALSE(next.seeked_us);  // a new song is no seek
  EXPECT_NE(model.metadata().track_id, track);

  // Only the status is set, so there is no title left: the track goes and the position returns to
  // 0 whatever the clock says.
  auto stopped = model.update(MediaState{.status = "stopped"}, 4 * kSecond);
  EXPECT_TRUE(stopped.properties);
  EXPECT_STREQ(model.playback_status(), "Stopped");
  EXPECT_FALSE(model.has_track());
  EXPECT_EQ(model.position_us(5 * kSecond), 0);
}

TEST(MprisModel, APositionJumpIsASeek) {
  struct Case {
    double before, after;
    std::int64_t at;
    bool seeked;
  };
  // Each second report is compared with where playback should be by then. From 10 s, one second
  // on, 11 s is expected: 30 is a jump, while 11.9 is only 0.9 s off and passes as drift. From 30
  // s, 5 is a jump back from 31. The last case matches its expected 12 s exactly.
  for (const Case& c : {Case{10, 30, kSecond, true}, Case{30, 5, kSecond, true}, Case{10, 11.9, kSecond, false},
                        Case{10, 12, 2 * kSecond, false}}) {
    MprisModel model;
    model.update(song("playing", c.before), 0);
    auto change = model.update(song("playing", c.after), c.at);
    EXPECT_EQ(change.seeked_us.has_value(), c.seeked) << c.before << " -> " << c.after;
    if (c.seeked) {
      EXPECT_EQ(*change.seeked_us, static_cast<std::int64_t>(c.after * kSecond));
    }
  }
}

TEST(MprisModel, MethodsBecomeThePagesCommands) {
  EXPECT_EQ(MprisModel::command_for("PlayPause"), Json({{"action", "toggle"}}));
  EXPECT_EQ(MprisModel::command_for("Next"), Json({{"action", "next"}}));
  EXPECT_EQ(MprisModel::command_for("Previous"), Json({{"action", "previous"}}));
  EXPECT_EQ(MprisModel::command_for("Play"), Json({{"action", "play"}}));
  EXPECT_EQ(MprisModel::command_for("Pause"), Json({{"action", "pause"}}));
  EXPECT_FALSE(MprisModel::command_for("Quit"));

  MprisModel model;
  EXPECT_FALSE(model.seek_by(kSecond, 0));  // nothing to seek
  model.update(song("paused", 20), 0);
  // 20 s minus 30 s would be -10 s and is held at the start; 20 plus 500 lies past the end of the
  // song and becomes a skip to the next one.
  EXPECT_EQ(model.seek_by(-30 * kSecond, 0), Json({{"action", "seek"}, {"position", 0.0}}));
  EXPECT_EQ(model.seek_by(5 * kSecond, 0), Json({{"action", "seek"}, {"position", 25.0}}));
  EXPECT_EQ(model.seek_by(500 * kSecond, 0), Json({{"action", "next"}}));
  const std::string track = model.metadata().track_id;
  EXPECT_EQ(model.set_position(track, 30 * kSecond), Json({{"action", "seek"}, {"position", 30.0}}));
  // An id other than the current track's is ignored, so a late request meant for an earlier song
  // cannot move this one.
  EXPECT_FALSE(model.set_position("/com/qirvo/player/track/other", 30 * kSecond));
  EXPECT_FALSE(model.set_position(track, -1));
  EXPECT_FALSE(model.set_position(track, 300 * kSecond));
}

// A client may send any 64-bit offset or position: the arithmetic saturates,
// so a huge jump forward is Next and a huge jump back is the start, and
// SetPosition outside the song does nothing, as the interface asks.
TEST(MprisModel, SeekAndSetPositionAtTheLimitsOfTheirArguments) {
  const Json next = Json({{"action", "next"}});
  auto seek_to = [](double seconds) { return Json({{"action", "seek"}, {"position", seconds}}); };
  struct Case {
    const char* name;
    double reported;  // the position the page reported, seconds (paused)
    std::int64_t offset;
    std::optional<Json> expected;
  };
  // From 20 s, 249.5 s remain: an offset of exactly 249'500'000 lands on the end and is still a
  // seek, and one microsecond more is Next. A reported 1e300 s counts as the end of the song, so
  // nine seconds back from it gives 260.5.
  const Case seeks[] = {
      {"largest offset forward", 20, kMax, next},
      {"largest offset forward from the end", 269.5, kMax, next},
      {"smallest offset back", 20, kMin, seek_to(0)},
      {"smallest offset back from the start", 0, kMin, seek_to(0)},
      {"just past the end", 20, 249'500'001, next},
      {"exactly to the end", 20, 249'500'000, seek_to(269.5)},
      {"a reported position beyond 64 bits, then forward", 1e300, kSecond, next},
      {"a reported position beyond 64 bits, then back", 1e300, -9 * kSecond, seek_to(260.5)},
  };
  for (const Case& c : seeks) {
    MprisModel model;
    model.update(song("paused", c.reported), 0);
    EXPECT_EQ(model.seek_by(c.offset, 0), c.expected) << c.name;
  }

  // Playing: the position advances with the clock, and an old report far in
  // the past still saturates instead of wrapping.
  MprisModel playing;
  // Both the report and the clock are extreme here, so adding the elapsed time to the position
  // must not overflow either.
  playing.update(song("playing", 1e300), 0);
  EXPECT_EQ(playing.position_us(kMax), 269'500'000);
  EXPECT_EQ(playing.seek_by(kMax, kMax), next);

  MprisModel model;
  model.update(song("paused", 20), 0);
  const std::string track = model.metadata().track_id;
  // The two middle values lie one microsecond outside the song on either side; the checks after
  // the loop show that both ends, 0 and 269'500'000, are themselves accepted.
  for (std::int64_t position : {kMin, std::int64_t{-1}, std::int64_t{269'500'001}, kMax})
    EXPECT_FALSE(model.set_position(track, position)) << position;
  EXPECT_EQ(model.set_position(track, 0), seek_to(0));
  EXPECT_EQ(model.set_position(track, 269'500'000), seek_to(269.5));
}

}  // namespace
}  // namespace qirvo
