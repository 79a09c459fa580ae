#include "commands/all_commands.h"

#include "commands/app_config.h"
#include "commands/diagnostics.h"

namespace qirvo {

void register_all_commands(CommandTable& table) {
  register_app_config_commands(table);
  register_diagnostics_commands(table);
}

}  // namespace qirvo
