// What each system's file tells output.cpp: how to learn why a stream call failed.
#pragma once

namespace wakeup::platform {

// Clears what says why the next stream call fails.
void clear_reasons();

// Why the stream call that just failed did: an errno value.
int reason_now();

}  // namespace wakeup::platform
