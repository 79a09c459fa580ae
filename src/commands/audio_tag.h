#pragma once
// `write_audio_meta`: a lyric and a cover fetched by address written into an
// audio file's tag, safely (media_tags/tag_writer.h).
#include "dispatch/command.h"

namespace qirvo {

void register_audio_tag_commands(CommandTable& table);

}  // namespace qirvo
