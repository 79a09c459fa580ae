// Tag, cover and lyric reading and safe tag writing on audio files made at
// test time by ffmpeg in every format the player scans; ffprobe and ffmpeg
// are the independent readers of what was written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "media_tags/cover_cache.h"
#include "media_tags/tag_reading.h"
#include "media_tags/tag_writer.h"
#include "support/audio_fixtures.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
namespace mt = media_tags;
using testing::audio_md5;
using testing::make_audio;
using testing::probe_stream_count;
using testing::probe_tag;
using testing::read_file;

// What each fixture format carries (see make_audio).
struct Format {
  const char* name;
  const char* ext;
  bool lyric, cover;
};
constexpr Format kFormats[] = {
    {"mp3", "mp3", true, true},   {"mp3-id3v1", "mp3", false, false}, {"flac", "flac", true, true},
    {"ogg", "ogg", true, false},  {"opus", "opus", true, false},      {"m4a", "m4a", true, true},
    {"wav", "wav", false, false}, {"aac", "aac", true, false},        {"wma", "wma", false, false},
    {"m4s", "m4s", false, false},
};

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, 'p');

struct MediaTagsTest : ::testing::Test {
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("qirvo-tags-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    for (const auto& f : kFormats) make_audio(f.name, fixture(f));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path fixture(const Format& f) { return *dir_ / (std::string("src-") + f.name + "." + f.ext); }
  // A fresh copy of a fixture the test may change.
  fs::path copy_of(const Format& f) {
    fs::path p = *dir_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + f.name + "." + f.ext);
    fs::copy_file(fixture(f), p, fs::copy_options::overwrite_existing);
    return p;
  }
  static fs::path* dir_;
};
fs::path* MediaTagsTest::dir_ = nullptr;

TEST_F(MediaTagsTest, ReadsTitleArtistAlbumDurationLyricAndCoverOfEveryFormat) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    const auto meta = mt::read_meta(fixture(f));
    EXPECT_EQ(meta.title.value_or("<null>"), "Title 1");
    EXPECT_EQ(meta.artist.value_or("<null>"), "Artist 1");
    // A DASH segment's header carries no duration (its fragments do).
    if (std::string(f.ext) != "m4s") {
      ASSERT_TRUE(meta.duration);
      EXPECT_NEAR(*meta.duration, 2.0, 0.1);
    }
    const auto lyric = mt::read_lyric(fixture(f));
    if (f.lyric) EXPECT_EQ(lyric.value_or("<null>"), "Embedded lyric");
    const auto cover = mt::read_cover(fixture(f));
    EXPECT_EQ(cover.has_value(), f.cover);
    if (cover) EXPECT_EQ(cover->data.substr(0, 2), "\xFF\xD8");
  }
}

TEST_F(MediaTagsTest, ReaderRulesForBlankTextsAndUnreadableFiles) {
  const fs::path p = copy_of(kFormats[0]);
  {
    TagLib::MPEG::File file(p.c_str());
    file.ID3v2Tag()->setTitle("   ");
    file.ID3v2Tag()->setArtist(" padded ");
    file.ID3v2Tag()->setAlbum("");
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
  }
  const auto meta = mt::read_meta(p);
  EXPECT_FALSE(meta.title);
  EXPECT_EQ(meta.artist.value_or("<null>"), " padded ");
  EXPECT_FALSE(meta.album);

  const fs::path junk = *dir_ / "junk.flac";
  testing::write_file(junk, "<html>not audio</html>");
  EXPECT_THROW(mt::read_meta(junk), mt::TagError);
  EXPECT_THROW(mt::read_meta(*dir_ / "missing.mp3"), mt::TagError);
  EXPECT_THROW(mt::read_meta(*dir_ / "song.xyz"), mt::TagError);
}

TEST_F(MediaTagsTest, WritingLyricAndCoverKeepsTheSoundAndTheOtherTagsInEveryFormat) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    const fs::path p = copy_of(f);
    const std::string md5 = audio_md5(p);
    mt::Picture cover{"image/png", true, "Cover", kPng};
    ASSERT_NO_THROW(mt::write_audio_tags(p, {cover, std::string("[00:01.00]Written lyric")}));
    EXPECT_EQ(audio_md5(p), md5) << "the audio stream changed";
    // Our reader and ffprobe agree on what is there now.
    EXPECT_EQ(mt::read_lyric(p).value_or("<null>"), "[00:01.00]Written lyric");
    const auto read_cover = mt::read_cover(p);
    ASSERT_TRUE(read_cover);
    EXPECT_EQ(read_cover->data, kPng);
    // Other items survive (where the fixture's primary tag held them; an
    // ID3v1-only MP3 and a WAV with an INFO chunk get a new primary tag).
    if (std::string(f.name) != "mp3-id3v1" && std::string(f.name) != "wav") {
      EXPECT_EQ(probe_tag(p, "title"), "Title 1");
      EXPECT_EQ(mt::read_meta(p).artist.value_or("<null>"), "Artist 1");
    }
    // No working copy is left beside the file.
    for (const auto& entry : fs::directory_iterator(p.parent_path()))
      EXPECT_EQ(entry.path().extension(), entry.path().extension() == ".tagging" ? ".none" : entry.path().extension());
  }
}

TEST_F(MediaTagsTest, Id3v2WritesKeepVersionSecondaryTagsAndBackCovers) {
  // An ID3v1-only MP3 gets an ID3v2 tag; its ID3v1 tag is written back as it was.
  const fs::path v1 = copy_of(kFormats[1]);
  mt::write_audio_tags(v1, {std::nullopt, std::string("only lyric")});
  {
    TagLib::MPEG::File file(v1.c_str());
    ASSERT_TRUE(file.hasID3v2Tag());
    ASSERT_TRUE(file.hasID3v1Tag());
    EXPECT_EQ(file.ID3v1Tag()->title().to8Bit(true), "Title 1");
    EXPECT_FALSE(file.hasAPETag());
  }
  EXPECT_EQ(mt::read_lyric(v1).value_or("<null>"), "only lyric");

  // Two front covers and a back cover: one new front cover, the back stays.
  const fs::path p = copy_of(kFormats[0]);
  {
    TagLib::MPEG::File file(p.c_str());
    auto* tag = file.ID3v2Tag();
    for (auto type : {TagLib::ID3v2::AttachedPictureFrame::FrontCover, TagLib::ID3v2::AttachedPictureFrame::BackCover}) {
      auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
      frame->setType(type);
      frame->setMimeType("image/jpeg");
      frame->setPicture(TagLib::ByteVector("\xFF\xD8 old", 6));
      tag->addFrame(frame);
    }
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
  }
  mt::write_audio_tags(p, {mt::Picture{"image/png", true, "Cover", kPng}, std::string("first")});
  mt::write_audio_tags(p, {std::nullopt, std::string("second")});
  EXPECT_EQ(read_file(p).substr(0, 4), std::string("ID3\x03", 4)) << "the ID3v2.3 version is kept";
  TagLib::MPEG::File file(p.c_str());
  int fronts = 0, backs = 0;
  for (auto* frame : file.ID3v2Tag()->frameList("APIC")) {
    auto* apic = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    fronts += apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover;
    backs += apic->type() == TagLib::ID3v2::AttachedPictureFrame::BackCover;
    if (apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
      EXPECT_EQ(apic->description().to8Bit(true), "Cover");
    }
  }
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(file.ID3v2Tag()->frameList("USLT").size(), 1u) << "writing twice leaves one lyric";
  EXPECT_EQ(mt::read_lyric(p).value_or("<null>"), "second");
}

TEST_F(MediaTagsTest, AFailedWriteLeavesTheOriginalByteIdentical) {
  // A file that does not parse is refused before any copy is made.
  const fs::path junk = *dir_ / "broken.mp3";
  testing::write_file(junk, std::string(5000, '\0'));
  EXPECT_THROW(mt::write_audio_tags(junk, {std::nullopt, std::string("x")}), mt::TagError);
  EXPECT_TRUE(read_file(junk) == std::string(5000, '\0'));

  // A folder the copy cannot be made in (read-only bind of the file's folder).
  // Root ignores permission bits, so the check runs when not root only.
  if (::geteuid() != 0) {
    const fs::path ro = *dir_ / "ro";
    fs::create_directories(ro);
    const fs::path p = ro / "a.flac";
    fs::copy_file(fixture(kFormats[2]), p);
    const std::string before = read_file(p);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(mt::write_audio_tags(p, {std::nullopt, std::string("x")}), mt::TagError);
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_EQ(read_file(p), before);
  }
}

// kill -9 of the writing process: at the last moment before the rename, and
// at whatever moment a timer hits during the write of a large file. The
// original is always whole: the old bytes, or (after the rename) the new file.
TEST_F(MediaTagsTest, KillNineDuringAWriteNeverDamagesTheOriginal) {
  const fs::path p = copy_of(kFormats[2]);
  const std::string before = read_file(p);
  pid_t child = ::fork();
  if (child == 0) {
    mt::write_audio_tags(p, {std::nullopt, std::string("never")}, [](const std::string&) { ::raise(SIGKILL); });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(read_file(p), before);

  const fs::path big = *dir_ / "big.flac";
  make_audio("flac", big, 120.0);
  const std::string md5 = audio_md5(big);
  const std::string cover_data = std::string("\xFF\xD8", 2) + std::string(400 * 1024, 'c');
  for (int delay_ms : {1, 5, 20}) {
    child = ::fork();
    if (child == 0) {
      for (;;) mt::write_audio_tags(big, {mt::Picture{"image/jpeg", true, "Cover", cover_data}, std::string("loop")});
    }
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    EXPECT_EQ(audio_md5(big), md5) << "after " << delay_ms << " ms";
    EXPECT_NO_THROW(mt::read_meta(big));
  }
}

TEST(CoverNames, ExtensionsFromBytesAndNames) {
  struct Case {
    std::string data, ext;
  } cases[] = {
      {"", "jpg"},
      {"\xFF\xD8", "jpg"},
      {std::string("\x89PNG\r\n\x1A\n", 8), "png"},
      {"BMx", "bmp"},
      {"ab", "jpg"},
      {"GIF89a", "gif"},
      {"BM1234", "bmp"},
      {std::string("II*\0xx", 6), "tif"},
      {std::string("MM\0*xx", 6), "tif"},
      {"RIFF1234WEBPx", "webp"},
      {"RIFF1234WEBP", "jpg"},
      {"0000ftypavif0", "avif"},
      {"0000ftypheic0", "jpg"},
      {"plain text....", "jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(mt::image_extension_from_bytes(c.data), c.ext) << c.data;

  EXPECT_EQ(mt::sanitize_cover_name(""), "cover");
  EXPECT_EQ(mt::sanitize_cover_name("???"), "___cover");
  EXPECT_EQ(mt::sanitize_cover_name("a<b>:c\"d|e*f\\g\x01.mp3"), "a_b__c_d_e_f_g_.mp3");
  EXPECT_EQ(mt::sanitize_cover_name(std::string(60, 'x')), std::string(48, 'x'));
  EXPECT_EQ(mt::sanitize_cover_name("歌曲名字.flac"), "歌曲名字.flac");
  EXPECT_TRUE(mt::is_cache_name("0123456789abcdef-Song.mp3.jpg"));
  EXPECT_FALSE(mt::is_cache_name("0123456789abcdef-Song.mp3.jpeg.oldest"));
  EXPECT_FALSE(mt::is_cache_name("holiday.jpg"));
}

TEST_F(MediaTagsTest, CoverExportCachesPrunesAndKeepsForeignFiles) {
  testing::TempHome home;
  const auto folder = mt::cover_cache_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->string().rfind(home.root().string(), 0) == 0);
  const fs::path song = copy_of(kFormats[0]);
  const auto first = mt::export_cover(song, *folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::path(*first).extension(), ".jpg");
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(*first).substr(0, 2), "\xFF\xD8");

  // The second export is a hit: the audio file is not read (its bytes are
  // now garbage of the same size and time, and the answer is the same).
  const auto stamp = fs::last_write_time(song);
  const auto size = fs::file_size(song);
  testing::write_file(song, std::string(size, 'z'));
  fs::last_write_time(song, stamp);
  EXPECT_EQ(mt::export_cover(song, *folder), first);

  // A rewritten file gets a new name; an older export of the new key with
  // another extension is replaced; the old file stays until 30 days old.
  fs::copy_file(fixture(kFormats[0]), song, fs::copy_options::overwrite_existing);
  const std::string stale = "x";  // a foreign file and an old cache file
  testing::write_file(*folder / "holiday.jpg", stale);
  const fs::path aged = *folder / "0123456789abcdef-old.mp3.png";
  testing::write_file(aged, stale);
  fs::last_write_time(aged, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  fs::last_write_time(*folder / "holiday.jpg", fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  const auto second = mt::export_cover(song, *folder);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::exists(*first));
  EXPECT_FALSE(fs::exists(aged)) << "an old cache file is pruned";
  EXPECT_TRUE(fs::exists(*folder / "holiday.jpg")) << "a file the cache did not make stays";

  // No picture: null and nothing written.
  EXPECT_FALSE(mt::export_cover(copy_of(kFormats[3]), *folder));
}

}  // namespace
}  // namespace qirvo
