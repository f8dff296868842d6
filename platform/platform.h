// The few operating-system services that the minute clock needs, behind plain functions: time,
// threads and sleeps. The program's own, its standard streams, are output.h's.
//
// Everything above this layer (the clock and the program) is portable C++ that calls only
// these functions. The real implementation is one file for each system, linux.cpp or
// windows.cpp, which the clock's library holds; the tests link a virtual one in its place,
// which is why these are free functions and not an interface: the substitution happens at link
// time and the code that uses them stays plain.
//
// All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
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

// Names the calling thread `name` (at most 15 characters) where the system names threads, for
// top -H, a debugger and a crash report; nothing where it does not.
void name_this_thread(const char* name);

// A place where one thread sleeps and another can wake it: each system's own.
struct Sleeper;

// Makes a sleeper and hands it to `sleeper`. Returns the reason when it could not (no file
// descriptor or handle left, say), leaving `sleeper` as it was.
[[nodiscard]] std::error_code open_sleeper(Sleeper*& sleeper);

// Frees a sleeper that nobody sleeps in or wakes any more.
void close_sleeper(Sleeper* sleeper);

// Sleeps as sleep_ms does, but ends as soon as the sleeper is woken.
void sleep_ms(Sleeper& sleeper, int milliseconds);

// Sleeps until the next tick of a period of `milliseconds` of elapsed time, which begins at
// the first of such sleeps in a row: so the ticks keep their phase whatever the caller does
// between them, and a sleep whose tick has passed (the caller busy, the system suspended) ends
// at once, one sleep for all the ticks missed. Another kind of sleep ends the period. Ends as
// soon as the sleeper is woken. One system call a sleep, on Linux, but for the first.
void sleep_each(Sleeper& sleeper, int milliseconds);

// Sleeps until the wall clock reads calendar time `time` (see calendar_time), or ends sooner:
// when the sleeper is woken, and when the wall clock is set meanwhile, so that the caller looks
// at the time again. A sleep whose time passes while the system is suspended ends on resume.
void sleep_until(Sleeper& sleeper, std::int64_t time);

// Wakes the sleeper for good: the sleep in progress, if any, and every later one end at once.
// May be called from any thread, as long as the sleeper is open, and from a signal handler:
// it takes no lock.
void wake_for_good(Sleeper& sleeper);

}  // namespace wakeup::platform
