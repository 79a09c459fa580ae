// Tag, cover and lyric reading and safe tag writing on audio files made at
// test time by ffmpeg in every format the player scans; ffprobe and ffmpeg
// are the independent readers of what was written.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "core/durable_file.h"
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
  bool lyric, cover, disc;
};
constexpr Format kFormats[] = {
    {"mp3", "mp3", true, true, true},    {"mp3-id3v1", "mp3", false, false, false}, {"flac", "flac", true, true, true},
    {"ogg", "ogg", true, false, true},   {"opus", "opus", true, false, true},       {"m4a", "m4a", true, true, true},
    {"wav", "wav", false, false, false}, {"aac", "aac", true, false, true},         {"wma", "wma", false, false, true},
    {"m4s", "m4s", false, false, true},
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
    fs::path p = *dir_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + f.name +
                          "." + f.ext);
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
    EXPECT_EQ(meta.track_number.value_or(0), 3) << "track 3/12";
    EXPECT_EQ(meta.disc_number.value_or(0), f.disc ? 2 : 0) << "disc 2/2";
    // A DASH segment's header carries no duration (its fragments do).
    if (std::string(f.ext) != "m4s") {
      ASSERT_TRUE(meta.duration);
      EXPECT_NEAR(*meta.duration, 2.0, 0.1);
    }
    const auto lyric = mt::read_lyric(fixture(f));
    if (f.lyric) {
      EXPECT_EQ(lyric.value_or("<null>"), "Embedded lyric");
    }
    const auto cover = mt::read_cover(fixture(f));
    EXPECT_EQ(cover.has_value(), f.cover);
    if (cover) {
      EXPECT_EQ(cover->data.substr(0, 2), "\xFF\xD8");
    }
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

  // Numbering items as taggers write them: the number before any total.
  const struct {
    const char* text;
    int number;  // 0: none
  } numbers[] = {{"07", 7}, {" 2 / 2", 2}, {"12/", 12}, {"0", 0}, {"0/5", 0}, {"A1", 0}, {"", 0}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    {
      TagLib::MPEG::File file(p.c_str());
      TagLib::PropertyMap properties = file.ID3v2Tag()->properties();
      properties.replace("TRACKNUMBER", TagLib::StringList(n.text));
      properties.replace("DISCNUMBER", TagLib::StringList(n.text));
      file.ID3v2Tag()->setProperties(properties);
      ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
    }
    const auto numbered = mt::read_meta(p);
    EXPECT_EQ(numbered.track_number.value_or(0), n.number);
    EXPECT_EQ(numbered.disc_number.value_or(0), n.number);
  }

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
      EXPECT_FALSE(is_temp_file_name(entry.path().filename().string())) << entry.path();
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
    for (auto type :
         {TagLib::ID3v2::AttachedPictureFrame::FrontCover, TagLib::ID3v2::AttachedPictureFrame::BackCover}) {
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

// The names in `folder` of the pattern the working copies have.
std::vector<std::string> temp_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (is_temp_file_name(entry.path().filename().string())) names.push_back(entry.path().filename().string());
  return names;
}

// Runs `body` in a forked child once `enter` has set the child up, and
// answers the text the body returned: none when `enter` failed, "child
// failed" for any other unclean end.
std::optional<std::string> in_child(const std::function<bool()>& enter, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (!enter()) ::_exit(4);
    const std::string text = body();
    const ssize_t n = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

// Runs a write; answers "" on success, else the error text. `unprivileged`:
// as the user "nobody" (in a child process) when the test runs as root, for
// whom every file is writable.
std::string write_lyric(const fs::path& p, const std::string& lyric, bool unprivileged = false) {
  auto run = [&]() -> std::string {
    try {
      mt::write_audio_tags(p, {std::nullopt, lyric});
      return "";
    } catch (const std::exception& ex) {
      return ex.what();
    }
  };
  if (!unprivileged || ::geteuid() != 0) return run();
  return in_child([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }, run).value_or("child failed");
}

// A song that is a symbolic link is tagged through the link: the file it
// leads to gets the tag, the link stays a link. A link that leads nowhere,
// to something other than a file, or to a file the user could not edit is
// refused with a clear text, and nothing changes.
TEST_F(MediaTagsTest, WritesThroughLinksAndRefusesWhatTheUserCouldNotEdit) {
  const fs::path root = *dir_ / "links";
  const fs::path links = root / "library";
  const fs::path files = root / "elsewhere";
  const fs::path ro_folder = root / "read-only folder";
  fs::create_directories(links);
  fs::create_directories(files);
  fs::create_directories(ro_folder);
  fs::permissions(root, fs::perms::all);
  fs::permissions(files, fs::perms::all);
  const fs::path flac = fixture(kFormats[2]);
  auto place = [&](const fs::path& at, fs::perms perms) {
    fs::copy_file(flac, at, fs::copy_options::overwrite_existing);
    fs::permissions(at, perms);
  };
  const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read | fs::perms::others_write;
  const auto ro = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  place(files / "a.flac", rw);
  place(files / "read-only.flac", ro);
  place(ro_folder / "b.flac", rw);
  fs::permissions(ro_folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  struct Case {
    const char* name;
    fs::path link;
    fs::path to;        // the link's text
    fs::path written;   // the file that must hold the lyric, or empty
    const char* error;  // the start of the error text, or nullptr
    bool unprivileged;
  };
  const Case cases[] = {
      {"a link to a song in another folder", links / "a.flac", files / "a.flac", files / "a.flac", nullptr, false},
      {"a relative link through another link", links / "chain.flac", "a.flac", files / "a.flac", nullptr, false},
      {"a file others may write, as another user", links / "shared.flac", files / "a.flac", files / "a.flac", nullptr,
       true},
      {"a dangling link", links / "gone.flac", files / "missing.flac", {}, "链接指向的文件不存在: ", false},
      {"a link to a folder", links / "folder.flac", files, {}, "不是普通文件，无法写入标签: ", false},
      {"a link to a device", links / "null.flac", "/dev/null", {}, "不是普通文件，无法写入标签: ", false},
      {"a link to a read-only file", links / "ro.flac", files / "read-only.flac", {}, "没有修改此文件的权限: ", true},
      {"a link into a read-only folder", links / "b.flac", ro_folder / "b.flac", {}, "没有修改此文件的权限: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.to, c.link);
    const std::string lyric = std::string("lyric of ") + c.name;
    std::error_code ec;
    const fs::path target = fs::canonical(c.link, ec);
    const std::string before = target.empty() ? "" : read_file(target);

    const std::string error = write_lyric(c.link, lyric, c.unprivileged);

    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(c.link), c.to);
    if (c.error) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      if (!target.empty() && fs::is_regular_file(target)) {
        EXPECT_TRUE(read_file(target) == before) << "the file is unchanged";
      }
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(mt::read_lyric(c.written).value_or("<null>"), lyric);
      EXPECT_EQ(audio_md5(c.written), audio_md5(flac));
    }
    EXPECT_TRUE(temp_names(links).empty());
    EXPECT_TRUE(temp_names(files).empty());
  }
  EXPECT_TRUE(temp_names(ro_folder).empty());
  fs::permissions(ro_folder, fs::perms::owner_all);
}

// Runs `body` in a child process with a mount namespace of its own, so it
// can mount a file system that is read-only or full without touching the
// machine's. Answers the text the body returned; none where such a namespace
// cannot be made (not root, or a container that forbids it).
std::optional<std::string> in_own_mounts(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  return in_child(
      [] { return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; },
      body);
}

// A write the disk refuses says why, from the cause the system gives, and
// leaves the song and its folder as they were.
TEST_F(MediaTagsTest, ARefusedWriteNamesTheRealCauseAndChangesNothing) {
  const fs::path flac = fixture(kFormats[2]);
  const auto song_size = fs::file_size(flac);
  struct Case {
    const char* name;
    // Makes `folder` the file system of the case, with the song in it.
    std::function<bool(const fs::path& folder)> mount;
    const char* error;  // the start of the error text
  };
  const Case cases[] = {
      {"a read-only file system",
       [&](const fs::path& folder) {
         fs::copy_file(flac, folder / "song.flac");
         return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       "文件所在的磁盘是只读的，无法修改: "},
      {"a full file system",
       [&](const fs::path& folder) {
         // Room for the song and a few pages more, not for its working copy.
         const std::string size = "size=" + std::to_string(song_size + 16384);
         if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) return false;
         fs::copy_file(flac, folder / "song.flac");
         return true;
       },
       "磁盘空间不足，无法写入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = *dir_ / "causes" / c.name;
    fs::create_directories(folder);
    const auto outcome = in_own_mounts([&]() -> std::string {
      if (!c.mount(folder)) return "mount failed";
      const std::string before = read_file(folder / "song.flac");
      const std::string error = write_lyric(folder / "song.flac", "never written");
      const bool unchanged = read_file(folder / "song.flac") == before && temp_names(folder).empty() &&
                             std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == 1;
      return error + (unchanged ? "" : " | the folder changed");
    });
    if (!outcome) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(outcome->rfind(c.error, 0), 0u) << *outcome;
    EXPECT_EQ(outcome->find(" | the folder changed"), std::string::npos) << *outcome;
  }
}

// A sweep of the folder while a write runs (here: at its last step) leaves
// that write's copy alone, so the write still ends with the new file.
std::size_t g_swept_during_write = 0;
TEST_F(MediaTagsTest, ASweepSparesTheCopyOfAWriteStillRunning) {
  const fs::path p = copy_of(kFormats[2]);
  mt::write_audio_tags(p, {std::nullopt, std::string("while swept")}, [](const std::string& copy) {
    g_swept_during_write = mt::remove_stale_tag_copies(fs::path(copy).parent_path().string()) +
                           mt::remove_stale_tag_copies(std::vector<std::string>{copy});
  });
  EXPECT_EQ(g_swept_during_write, 0u);
  EXPECT_EQ(mt::read_lyric(p).value_or("<null>"), "while swept");
  EXPECT_TRUE(temp_names(p.parent_path()).empty());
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
