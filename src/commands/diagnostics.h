#pragma once
#include "dispatch/command.h"

namespace qirvo {

// log_entry (any window), get_diagnostic_logs and clear_diagnostic_logs
// (main window only). Their file work runs on the blocking pool.
void register_diagnostics_commands(CommandTable& table);

}  // namespace qirvo
