// The player's state for the desktop's media controls. On Linux the shell's
// MPRIS player takes it (src/shell/mpris.cpp); where no controls are
// installed the state is accepted and dropped.
#include "commands/desktop_media.h"

#include "media/system_media.h"

namespace qirvo {

void register_desktop_media_commands(CommandTable& table) {
  table.add("desktop_media_update", Runs::Ui, [](CallContext& ctx) {
    auto state = ctx.args.record<MediaState>("state", false, [](const Json& v) { return read_media_state(v); });
    if (auto refused = require_main_window(ctx, guard_text::kMediaState)) return *refused;
    if (auto* media = ctx.app.states().try_get<SystemMediaState>()) {
      std::function<void(const MediaState&)> sink;
      {
        std::lock_guard lock(media->mutex);
        sink = media->sink;
      }
      if (sink) sink(*state);
    }
    return Reply::null();
  });
}

}  // namespace qirvo
