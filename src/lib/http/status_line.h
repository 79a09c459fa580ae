#pragma once
// The head lines libcurl hands a header callback: a status line starts each
// answer (an interim one, a proxy's, then the real one), header lines follow.
#include <optional>
#include <string_view>

namespace qirvo {

// The status code of a status line ("HTTP/1.1 200 OK" gives 200; a line
// without its three digits gives 0), or nothing for any other line.
inline std::optional<int> status_line_code(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  int status = 0;
  const auto sp = line.find(' ');
  if (sp != std::string_view::npos)
    for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
      status = status * 10 + (line[i] - '0');
  return status;
}

}  // namespace qirvo
