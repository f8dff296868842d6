// The wakeup program: says it falls asleep, wakes at the next full minute of local time, says
// so, and goes to work.
#pragma once

namespace wakeup {

// Runs the program once, from "zzz..." to "go to work...", on the calling thread and one clock
// worker, and returns its exit status: 0, or 1 after a diagnostic on standard error when a
// message could not be written (or kept: standard output is closed at the end, where a late
// write error shows) or the clock could not start.
int run_program();

}  // namespace wakeup
