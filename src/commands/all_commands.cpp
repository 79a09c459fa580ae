#include "commands/all_commands.h"

namespace qirvo {

void register_all_commands(CommandTable& table) {
  (void)table;
}

}  // namespace qirvo
