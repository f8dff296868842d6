// How the platform layer names the reason of a failed stream call; apart from platform.h so
// that it can be tested on every system, with the values each system gives.
#pragma once

namespace wakeup::platform {

// The errno value to report for a stream call that failed with `errno_value` and, on
// Windows, the system's own error `system_error` (_doserrno; 0 elsewhere): EIO when the C
// library set no errno, EPIPE for a Windows pipe whose reader is gone.
int failure_reason(int errno_value, unsigned long system_error);

}  // namespace wakeup::platform
