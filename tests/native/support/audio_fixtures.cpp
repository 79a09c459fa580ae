/*
 * Generates short tagged audio files with the ffmpeg command line and reads tags, streams and
 * audio hashes back for comparison. make_audio picks the arguments by format name, runs ffmpeg,
 * and then adds by other means the tags ffmpeg does not write as needed. Commands pass through a
 * shell in run_command, so paths and tag keys go through shell_quote first. A command that fails
 * throws, which stops a test early instead of leaving it with empty output.
 */
#include "support/audio_fixtures.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qirvo::testing {

namespace fs = std::filesystem;

// Inside single quotes only the quote itself is special, so each one closes the text, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  // release() takes the pipe from the smart pointer, so pclose runs once and its exit status can
  // be read. If reading throws earlier, the deleter still closes the pipe.
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

void make_audio(const std::string& format, const fs::path& path, double seconds) {
  // Made once per folder and reused by later calls for the same folder.
  const fs::path cover = path.parent_path() / ".fixture-cover.jpg";
  if (!fs::exists(cover))
    run_command("ffmpeg -v error -y -f lavfi -i color=red:s=32x32 -frames:v 1 " + shell_quote(cover));
  const std::string tone = "-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds);
  const std::string tags =
      " -metadata title='Title 1' -metadata artist='Artist 1' -metadata album='Album 1' -metadata track='3/12' "
      "-metadata disc='2/2'";
  const std::string lyric = " -metadata lyrics='Embedded lyric'";
  // Has to follow tone on the command line: the two -map options count inputs in order, the tone
  // as 0 and the cover as 1.
  const std::string with_cover = " -i " + shell_quote(cover) + " -map 0 -map 1 -c:v copy -disposition:v attached_pic";
  std::string args;
  if (format == "mp3") args = tone + with_cover + " -c:a libmp3lame -id3v2_version 3" + tags + lyric;
  else if (format == "mp3-id3v1") args = tone + " -c:a libmp3lame -id3v2_version 0";
  else if (format == "flac") args = tone + with_cover + " -c:a flac" + tags + lyric;
  else if (format == "ogg") args = tone + " -c:a libvorbis" + tags + lyric;
  else if (format == "opus") args = tone + " -c:a libopus" + tags + lyric;
  else if (format == "m4a") args = tone + with_cover + " -c:a aac" + tags + lyric;
  else if (format == "wav") args = tone + " -c:a pcm_s16le" + tags;
  else if (format == "aac") args = tone + " -c:a aac -f adts -write_id3v2 1" + tags + lyric;
  else if (format == "wma") args = tone + " -c:a wmav2" + tags + lyric;
  else if (format == "m4s")
    args = tone + " -c:a aac -f mp4 -movflags frag_keyframe+empty_moov+default_base_moof" + tags;
  else throw std::runtime_error("unknown fixture format " + format);
  run_command("ffmpeg -v error -y " + args + " " + shell_quote(path));
  if (format == "mp3" || format == "aac") {
    // ffmpeg writes a "lyrics" item as a TXXX frame; players store a USLT one.
    TagLib::MPEG::File file(path.c_str(), false);
    auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    frame->setText("Embedded lyric");
    // The tag takes ownership of the frame, so it is not deleted here; true creates the tag if the
    // file has none.
    file.ID3v2Tag(true)->addFrame(frame);
    file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate);
  } else if (format == "mp3-id3v1") {
    // ffmpeg writes no ID3v1 tag without an ID3v2 one: the 128 bytes by hand.
    std::string tag(128, '\0');
    // Replaces as many bytes as it writes, so the block keeps its 128 bytes and unused field ends
    // stay zero.
    auto put = [&](size_t at, const std::string& text) { tag.replace(at, text.size(), text); };
    put(0, "TAG");
    put(3, "Title 1");
    put(33, "Artist 1");
    put(63, "Album 1");
    tag[126] = 3;  // ID3v1.1: the track number after a zero byte
    // 255 marks the genre as unset.
    tag[127] = static_cast<char>(255);
    std::ofstream(path, std::ios::binary | std::ios::app) << tag;
  }
}

// Hashes the decoded audio alone, so changed tags or covers leave the result the same.
std::string audio_md5(const fs::path& path) {
  return run_command("ffmpeg -v error -i " + shell_quote(path) + " -map 0:a -f md5 -");
}

std::string probe_tag(const fs::path& path, const std::string& key) {
  // Ogg and Opus keep their comments on the stream, the others on the file.
  std::string out = run_command("ffprobe -v error -show_entries format_tags=" + shell_quote(key) +
                                " -of default=nw=1:nk=1 " + shell_quote(path));
  if (out.empty())
    out = run_command("ffprobe -v error -select_streams a:0 -show_entries stream_tags=" + shell_quote(key) +
                      " -of default=nw=1:nk=1 " + shell_quote(path));
  // Keeps the first line only; a tag found in neither place gives an empty text.
  return out.substr(0, out.find('\n'));
}

// ffprobe prints one type per line, so occurrences are counted. An attached cover counts as
// "video".
int probe_stream_count(const fs::path& path, const std::string& type) {
  const std::string out =
      run_command("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + shell_quote(path));
  int count = 0;
  for (size_t at = out.find(type); at != std::string::npos; at = out.find(type, at + 1)) ++count;
  return count;
}

}  // namespace qirvo::testing
