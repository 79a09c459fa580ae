/*
 * Writes tagged WARN and INFO lines to stderr, one at a time under a shared mutex.
 */
#include "core/dev_log.h"

#include <cstdio>
#include <mutex>

namespace qirvo {
namespace {
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}
void write_line(const char* level, std::string_view tag, std::string_view message) {
  std::lock_guard lock(stderr_mutex());
  // The views need not end in NUL, so the precision bounds how much is read.
  std::fprintf(stderr, "%s %.*s %.*s\n", level, static_cast<int>(tag.size()), tag.data(),
               static_cast<int>(message.size()), message.data());
}
}  // namespace

void dev_warn(std::string_view tag, std::string_view message) { write_line("WARN", tag, message); }
void dev_info(std::string_view tag, std::string_view message) { write_line("INFO", tag, message); }

}  // namespace qirvo
