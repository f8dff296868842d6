// The few operating-system services that wakeup needs, behind plain functions.
//
// Everything above this layer (the clock and the program) is portable C++ that calls only
// these functions. The real implementation is one file for each system, linux.cpp or
// windows.cpp, with output.cpp for the standard streams that both share; the tests link a
// virtual one in its place, which is why these are free functions and not an interface: the
// substitution happens at link time and the code that uses them stays plain.
//
// All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <system_error>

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

// A thread that its starter owns: each system's own.
struct Thread;

// Starts a thread that runs `routine(argument)` on a stack of `stack_bytes` (or the system's
// least, if that is more) and hands it to `thread`; the caller must join it. On failure
// `thread` is left as it was and the reason is returned.
[[nodiscard]] std::error_code start_thread(Thread*& thread, ThreadRoutine routine, void* argument,
                                           std::size_t stack_bytes);

// Waits until `thread` has ended, and frees it.
void join_thread(Thread* thread);

// A place where one thread sleeps and another can wake it: each system's own.
struct Sleeper;

// Makes a sleeper and hands it to `sleeper`. Returns the reason when it could not (no file
// descriptor or handle left, say), leaving `sleeper` as it was.
[[nodiscard]] std::error_code open_sleeper(Sleeper*& sleeper);

// Frees a sleeper that nobody sleeps in or wakes any more.
void close_sleeper(Sleeper* sleeper);

// Sleeps as sleep_ms does, but ends as soon as the sleeper is woken.
void sleep_ms(Sleeper& sleeper, int milliseconds);

// Sleeps until the wall clock reads calendar time `time` (see calendar_time), or ends sooner:
// when the sleeper is woken, and when the wall clock is set meanwhile, so that the caller looks
// at the time again. A sleep whose time passes while the system is suspended ends on resume.
void sleep_until(Sleeper& sleeper, std::int64_t time);

// Wakes the sleeper for good: the sleep in progress, if any, and every later one end at once.
// May be called from any thread, as long as the sleeper is open.
void wake_for_good(Sleeper& sleeper);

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
