#pragma once
// The developer log channel: warnings with a bracketed tag ("[tray]",
// "[network]", "[forwarder]", "[cache]") on the standard error stream. It is
// never persisted; only the diagnostics log is written to disk.
#include <string>
#include <string_view>

namespace qirvo {

void dev_warn(std::string_view tag, std::string_view message);
void dev_info(std::string_view tag, std::string_view message);

}  // namespace qirvo
