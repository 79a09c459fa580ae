#pragma once
// The format adapters, one per folder. Each takes the path to open and
// answers an opened file or nullptr when TagLib cannot read it.
#include <memory>
#include <string>

#include "media_tags/toolkit.h"

namespace qirvo::media_tags {

std::unique_ptr<AudioFile> open_mpeg(const std::string& path);    // .mp3
std::unique_ptr<AudioFile> open_adts(const std::string& path);    // .aac
std::unique_ptr<AudioFile> open_flac(const std::string& path);    // .flac
std::unique_ptr<AudioFile> open_vorbis(const std::string& path);  // .ogg
std::unique_ptr<AudioFile> open_opus(const std::string& path);    // .opus
std::unique_ptr<AudioFile> open_mp4(const std::string& path);     // .m4a .mp4 .m4s
std::unique_ptr<AudioFile> open_wav(const std::string& path);     // .wav
std::unique_ptr<AudioFile> open_asf(const std::string& path);     // .wma
std::unique_ptr<AudioFile> open_ape(const std::string& path);     // .ape

}  // namespace qirvo::media_tags
