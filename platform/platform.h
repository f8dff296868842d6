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

// Reads the system's zone again, where it may have changed since the last reading: on Linux,
// with TZ unset, /etc/localtime replaced or rewritten, which costs one stat; on Windows, the
// zone's setting. A zone that TZ names holds.
void refresh_zone();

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
// descriptor or handle left, say), leaving `sleeper` as it was. A sleeper that `follows_zone`
// ends a sleep_until when the system's zone changes, too, where the system tells of that (on
// Linux, with TZ unset, as long as the process may watch /etc: one watch for all its
// sleepers); elsewhere the caller sees the change at its next look.
[[nodiscard]] std::error_code open_sleeper(Sleeper*& sleeper, bool follows_zone = false);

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
// when the sleeper is woken, when the wall clock is set meanwhile, and when the zone changes
// (for a sleeper that follows it) since the previous such sleep ended, so that the caller looks
// at the time again. A sleep whose time passes while the system is suspended ends on resume.
void sleep_until(Sleeper& sleeper, std::int64_t time);

// Wakes the sleeper for good: the sleep in progress, if any, and every later one end at once.
// For an alarm, it makes the handle ready, once, whenever it comes (during an alarm's setting
// too): clear_alarm quiets it for good, a change of the zone included, and later alarms are
// not set. May be called from any thread, as long as the sleeper is open, and from a signal
// handler: it takes no lock.
void wake_for_good(Sleeper& sleeper);

// What a taker's loop waits on: a file descriptor on Linux, a HANDLE on Windows.
#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif

// Makes an alarm: a sleeper whose sleeps nobody sleeps, but a loop waits for, on `handle`,
// which is ready when the sleep would end, and stays so until clear_alarm. It follows the zone
// (see open_sleeper). Hands both over, or returns the reason and leaves them as they were.
// Closed by close_sleeper, with its handle.
[[nodiscard]] std::error_code open_alarm(Sleeper*& alarm, Handle& handle);

// Makes the handle ready when the wall clock reads `time`, or sooner, as sleep_until would end.
// Where the system cannot tell of a set clock on the handle (Windows), it is ready when the
// elapsed time left till then has passed.
void alarm_until(Sleeper& alarm, std::int64_t time);

// Makes the handle ready once `milliseconds` of elapsed time have passed.
void alarm_after(Sleeper& alarm, int milliseconds);

// Takes what made the handle ready, without waiting: it is not ready again until the next
// alarm is due.
void clear_alarm(Sleeper& alarm);

}  // namespace wakeup::platform
