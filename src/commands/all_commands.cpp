#include "commands/all_commands.h"

#include "commands/app_config.h"
#include "commands/audio_tag.h"
#include "commands/desktop_media.h"
#include "commands/diagnostics.h"
#include "commands/download.h"
#include "commands/dialog.h"
#include "commands/forwarder.h"
#include "commands/http_proxy.h"
#include "commands/local_meta.h"
#include "commands/system_util.h"

namespace qirvo {

void register_all_commands(CommandTable& table) {
  register_app_config_commands(table);
  register_diagnostics_commands(table);
  register_dialog_commands(table);
  register_system_util_commands(table);
  register_forwarder_commands(table);
  register_http_proxy_commands(table);
  register_download_commands(table);
  register_local_meta_commands(table);
  register_audio_tag_commands(table);
  register_desktop_media_commands(table);
}

}  // namespace qirvo
