// The few operating-system services that the clock needs, behind plain functions: time,
// threads and alarms. The program's own, its standard streams, are output.h's.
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

// What a taker's loop waits on: a file descriptor on Linux, a HANDLE on Windows.
#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif

// An alarm: a timer that a thread waits for (wait_alarm), or a taker's loop does on its handle,
// and that another thread can wake for good. It is set for one time at a time, by one of three
// kinds, each of which ends the one before: until a wall time (alarm_until), after an elapsed
// time (alarm_after), or on a period of elapsed time (alarm_each). Each system's own.
struct Alarm;

// Makes an alarm and hands it to `alarm`; with `handle`, one that a taker's loop waits on, and
// hands that over too. Returns the reason when it could not (no file descriptor or handle left,
// say), leaving both as they were. An alarm that `follows_zone` is ready when the system's zone
// changes, too, where the system tells of that (on Linux, with TZ unset, as long as the process
// may watch /etc: one watch for all its alarms; on Windows, to a wait_alarm alone, as the
// setting's notice is a handle of its own); elsewhere the caller sees the change at its next
// look. Closed by close_alarm, with its handle.
[[nodiscard]] std::error_code open_alarm(Alarm*& alarm, bool follows_zone,
                                         Handle* handle = nullptr);

// Frees an alarm that nobody waits for or wakes any more.
void close_alarm(Alarm* alarm);

// Makes the alarm ready when the wall clock reads calendar time `time` (see calendar_time), or
// sooner: when the wall clock is set meanwhile, and when the zone changes (for an alarm that
// follows it) since it was last cleared, so that the caller looks at the time again. A time that
// passes while the system is suspended makes it ready on resume. Where the system cannot tell a
// loop's handle of a set clock (Windows), the handle is ready when the elapsed time left till
// then has passed; a wait_alarm there ends at either.
void alarm_until(Alarm& alarm, std::int64_t time);

// Makes the alarm ready once `milliseconds` of elapsed time have passed, whatever the wall clock
// does meanwhile: set back or forward, it neither stretches nor shortens the wait.
void alarm_after(Alarm& alarm, int milliseconds);

// Makes the alarm ready at each tick of a period of `milliseconds` of elapsed time, which begins
// at the first such call in a row (a later one with the same period keeps it): so the ticks keep
// their phase whatever the caller does between them, and a tick that passed while nobody waited
// (the caller busy, the system suspended) makes it ready at once, once for all the ticks missed.
void alarm_each(Alarm& alarm, int milliseconds);

// Waits until the alarm is ready: its time came, the wall clock was set or the zone changed (as
// alarm_until says), or it was woken. It stays ready until clear_alarm.
void wait_alarm(Alarm& alarm);

// Takes what made the alarm ready, without waiting: it is not ready again until its next time
// (or tick) is due, or the next set clock or change of the zone.
void clear_alarm(Alarm& alarm);

// Wakes the alarm for good: it is ready, once, whenever the wake comes (during an alarm's
// setting too), and a wait_alarm in progress ends; clear_alarm quiets it for good, a change of
// the zone included, and later settings set nothing. May be called from any thread, as long as
// the alarm is open, and from a signal handler: it takes no lock.
void wake_for_good(Alarm& alarm);

}  // namespace wakeup::platform
