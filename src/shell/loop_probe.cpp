/*
 * Detects a held main loop with a timer that compares the clock at each run with the time of its
 * previous run and appends long gaps to a file.
 */
#include "loop_probe.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qirvo {
namespace {

struct Probe {
  int fd = -1;
  gint64 last = 0;
};

// Runs every millisecond at high priority: a late run is a held loop.
gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - probe->last;
  probe->last = now;
  // A run at 1005200 after one at 1000000 gives a gap of 5200 and the line "1005200 5200"; a gap
  // of exactly 2000 is not noted.
  if (gap > 2000) {
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(now), static_cast<long long>(gap));
    if (n > 0 && ::write(probe->fd, line, static_cast<size_t>(n)) < 0) return G_SOURCE_CONTINUE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_loop_probe_from_environment(bool automation) {
  if (!automation) return;
  const char* path = std::getenv("QIRVO_LOOP_PROBE");
  if (!path || !*path) return;
  auto* probe = new Probe;  // lives as long as the process
  probe->fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (probe->fd < 0) {
    delete probe;
    return;
  }
  // Set before the timer starts, or the first gap would be counted from zero.
  probe->last = g_get_monotonic_time();
  g_timeout_add_full(G_PRIORITY_HIGH, 1, tick, probe, nullptr);
}

}  // namespace qirvo
