#pragma once
// A measuring aid for the benchmarks: with QIRVO_LOOP_PROBE naming a file,
// the GTK main loop notes every gap longer than 2 ms between two of its
// iterations there, one line "<end of the gap> <length>" in microseconds of
// the monotonic clock, so that a benchmark can see from the host's own side
// how long a call held the loop. Off unless the variable is set, and honoured
// only under --automation (`automation`), like every other test variable.
namespace qirvo {

void start_loop_probe_from_environment(bool automation);

}  // namespace qirvo
