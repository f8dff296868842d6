// ticks: a library of another project, built on the minute clock.
#pragma once

namespace ticks {

// Prints the local time, to the minute, at each of the next `count` full minutes; returns 0,
// or 1 when the clock could not start.
int print_minutes(int count);

}  // namespace ticks
