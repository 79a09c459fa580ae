#include "commands/all_commands.h"

#include <stdexcept>

#include "commands/app_config.h"
#include "commands/app_update.h"
#include "commands/audio_tag.h"
#include "commands/command_list.h"
#include "commands/desktop_media.h"
#include "commands/diagnostics.h"
#include "commands/dialog.h"
#include "commands/download.h"
#include "commands/forwarder.h"
#include "commands/http_proxy.h"
#include "commands/local_meta.h"
#include "commands/lyric_window.h"
#include "commands/radio.h"
#include "commands/system_util.h"
#include "commands/webdav.h"

namespace qirvo {

void register_all_commands(CommandTable& table) {
  register_app_config_commands(table);
  register_diagnostics_commands(table);
  register_dialog_commands(table);
  register_system_util_commands(table);
  register_forwarder_commands(table);
  register_http_proxy_commands(table);
  register_lyric_window_commands(table);
  register_desktop_media_commands(table);
  register_download_commands(table);
  register_local_meta_commands(table);
  register_audio_tag_commands(table);
  register_webdav_commands(table);
  register_app_update_commands(table);
  register_radio_commands(table);
  // A body the command list lacks, or a listed body missing, is a build
  // fault: the program refuses to start rather than serve a different set of
  // commands than the pages were typed against.
  auto problems = command_list_mismatches(table);
  if (!problems.empty()) {
    std::string text = "command table differs from the command list:";
    for (const auto& p : problems) text += "\n  " + p;
    throw std::logic_error(text);
  }
}

}  // namespace qirvo
