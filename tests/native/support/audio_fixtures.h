#pragma once
// Audio files made at test time with ffmpeg, and ffmpeg/ffprobe as the
// independent reader of what a test wrote.
#include <filesystem>
#include <string>

namespace qirvo::testing {

// Runs a shell command; its standard output, or throws when it fails.
std::string run_command(const std::string& command);
std::string shell_quote(const std::string& text);

// A 2-second tone in `format` ("mp3", "mp3-id3v1", "flac", "ogg", "opus",
// "m4a", "wav", "aac", "wma", "m4s") at `path`, tagged title "Title 1",
// artist "Artist 1", album "Album 1" and, where the format carries them, the
// lyric "Embedded lyric" and a 32×32 JPEG front cover.
void make_audio(const std::string& format, const std::filesystem::path& path, double seconds = 2.0);

// The MD5 of the decoded audio stream (`ffmpeg -map 0:a -f md5`).
std::string audio_md5(const std::filesystem::path& path);
// A format tag as ffprobe reads it ("" when absent); `key` as ffprobe names it.
std::string probe_tag(const std::filesystem::path& path, const std::string& key);
// The number of streams ffprobe sees of `type` ("audio", "video").
int probe_stream_count(const std::filesystem::path& path, const std::string& type);

}  // namespace qirvo::testing
