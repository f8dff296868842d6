// The few operating-system services that wakeup needs, behind plain functions.
//
// Everything above this layer (the clock and the program) is portable C++ that calls only
// these functions. The real implementation is platform.cpp; the tests link a virtual one in
// its place, which is why these are free functions and not an interface: the substitution
// happens at link time and the code that uses them stays plain.
//
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>

namespace wakeup::platform {

// Suspends the calling thread for at least `milliseconds` of elapsed time, whatever the wall
// clock does meanwhile: set back or forward, it neither stretches nor shortens the sleep.
void sleep_ms(int milliseconds);

// The current calendar time: whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t calendar_time();

// Converts `time` to broken-down local time in `local`, which belongs to the caller. Returns
// false, leaving `local` untouched, when the time cannot be represented as local time.
[[nodiscard]] bool to_local_time(std::int64_t time, std::tm& local);

using ThreadRoutine = void (*)(void* argument);

// Starts a thread that runs `routine(argument)` and hands it to `thread`, which must not hold
// one; the caller owns the thread and must join it. On failure `thread` is left empty and the
// reason is returned.
[[nodiscard]] std::error_code start_thread(std::thread& thread, ThreadRoutine routine,
                                           void* argument);

// Writes `text` whole to standard output and flushes it, so that it is there when this
// returns. Returns the reason, an errno value in std::generic_category(), when it could not.
[[nodiscard]] std::error_code write_out(std::string_view text);

// Closes standard output; a write_out after that fails with EBADF. Returns the reason when
// what was written could not be kept: some file systems report a failed delayed write only
// at the close.
[[nodiscard]] std::error_code close_out();

// Writes `text` to standard error. Nothing can be done about a failure there.
void write_err(std::string_view text);

}  // namespace wakeup::platform
