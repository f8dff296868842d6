// A platform for tests, linked in place of the real one: virtual time that moves only when a
// test lets it, a record of what the code under test did, and failures on demand.
//
// Virtual time is a discrete-event simulation. The threads that take part in it (every thread
// started through start_thread, and a test thread holding a Participant) run one at a time: a
// sleeper wakes only when every other participant sleeps as well, its deadline is the earliest
// (the earlier sleep first on a tie), and the time allowed to pass reaches it. A wake of its
// sleeper makes its deadline the present. So a test sees
// the same interleaving on every run, and a simulated day takes milliseconds.
//
// Local time is UTC, or an offset from it that a test sets, and may change once; a leap second
// may be inserted, as zones that count them do. Waits for virtual time abort the test binary if
// nothing moves for several seconds of real time, and so does a participant that sleeps no time
// again and again at one instant, so that a fault shows as a failure and not a hang; the message
// names each participant, whether it is awake, and what it last did in the platform, so that the
// one stuck outside (in a join, say) shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace wakeup::fake {

constexpr std::int64_t second = 1000;
constexpr std::int64_t minute = 60 * second;

// Wall time in ms at the given UTC date and time.
constexpr std::int64_t at_on(int year, unsigned month, unsigned day, int hour, int min, int sec,
                             int ms = 0) {
    using namespace std::chrono;
    const sys_time<milliseconds> instant =
        sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
        hours{hour} + minutes{min} + seconds{sec} + milliseconds{ms};
    return instant.time_since_epoch().count();
}

// Wall time in ms at the given UTC time on a fixed day.
constexpr std::int64_t at(int hour, int min, int sec, int ms = 0) {
    constexpr int year = 2026;
    constexpr unsigned december = 12;
    constexpr unsigned day = 22;
    return at_on(year, december, day, hour, min, sec, ms);
}

// Wall time `ms` as a time of day, as the fake's messages give it: 10:01:00.500 UTC.
std::string time_of_day(std::int64_t ms);

// Starts afresh at wall time `wall_ms` (milliseconds since 1970 UTC), in a zone
// `zone_offset_s` seconds east of UTC: nothing recorded, no failure planned, no sleep added.
// Every thread started earlier must have ended.
void reset(std::int64_t wall_ms, std::int64_t zone_offset_s = 0);

// Makes the zone `zone_offset_s` east of UTC from calendar time `time` (seconds since 1970)
// on, as a change of daylight saving time or of a country's zone does.
void change_zone_at(std::int64_t time, std::int64_t zone_offset_s);

// Replaces the system's zone at virtual time `when` (in ms) with one `zone_offset_s` east of
// UTC at every time, as a new /etc/localtime does: from then on, conversions read it, and the
// sleepers that follow the zone see it at once (a sleep until a wall time ends, or the next one
// ends at once; an alarm's handle is ready).
void replace_zone_at(std::int64_t when, std::int64_t zone_offset_s);

// Waits, as a taker's loop does, until alarm `handle` is ready: its time has come, the wall
// clock was set (for an alarm until a wall time), the zone changed, or it was woken. From a
// participant.
void wait_ready(platform::Handle handle);

// Whether alarm `handle` is ready now, as a loop's wait of no time finds it; false for a
// handle that is no alarm's.
bool is_ready(platform::Handle handle);

// Makes calendar time `time` (seconds since 1970) a leap second, as a zone that counts leap
// seconds has it: `time` reads second 60 of the local minute that `time - 1` is in, and every
// later time reads as a second earlier would without it.
void insert_leap_second_at(std::int64_t time);

// Lets `ms` of virtual time pass, from a test thread that does not take part: the sleeps that
// end by then end in order, and this returns when every participant sleeps again or has ended.
void advance(std::int64_t ms);

// Lets virtual time pass, without waiting for it, until `ms` from now or without end: each
// sleep ends as soon as it is its turn.
void run_freely(std::int64_t ms = std::numeric_limits<std::int64_t>::max());

// Virtual time in milliseconds since 1970 UTC: the time that sleeps measure, and the wall time
// that calendar_time reads (the same until shift_wall moves the wall clock).
std::int64_t now_ms();
std::int64_t wall_ms();

// Sets the wall clock forward (or back, when negative) by `ms`, as a user might; sleeps of
// elapsed time are not affected, and sleeps until a wall time end at once, as the kernel ends
// them, so that the sleeper looks again.
void shift_wall(std::int64_t ms);

// Makes every later sleep last `extra()` ms longer: the lateness of a real scheduler and the
// work of a pass. `extra` is called once per sleep, one participant at a time.
void set_oversleep(std::function<std::int64_t()> extra);

// Makes to_local_time fail for calendar time `time`.
void fail_conversion_at(std::int64_t time);

// Makes the next start_thread fail with `error`, after calling `meanwhile`, if any, as another
// thread that runs while the start fails.
void fail_next_start(std::errc error, std::function<void()> meanwhile = nullptr);

// Makes the next open_alarm call `meanwhile` as it opens, as a signal
// handler that runs then.
void while_next_opens(std::function<void()> meanwhile);

// Makes the next open_alarm fail with `error`.
void fail_next_open(std::errc error);

// Makes the caller of start_thread, once the new thread sleeps, sleep `ms` itself before it
// goes on: a thread held up by the scheduler right after starting another.
void hold_up_starter(std::int64_t ms);

// Makes each thread that start_thread starts from now on sleep `ms` before its first step: a
// thread that the scheduler holds off its processor right after its start.
void hold_up_new_thread(std::int64_t ms);

// The names that threads gave themselves (name_this_thread), in order.
std::vector<std::string> thread_names();

// Makes write_out fail from its `first`-th call on (counting from 0): the k-th failing call
// with `errors[k]`, and every call after the last of them with the last.
void fail_writes_from(std::size_t first, std::vector<std::errc> errors);

// Makes close_out fail with `error`.
void fail_close(std::errc error);

// Makes write_out's `index`-th call (counting from 0) take `ms` of virtual time, during which
// the other participants run; its text is on the output when the call returns.
void slow_write(std::size_t index, std::int64_t ms);

// Suspends the whole process at virtual time `when` for `ms`, as SIGSTOP and SIGCONT would:
// no participant runs in between, and the sleeps that end meanwhile end at once afterwards,
// in their order. Applies to the sleeps begun after this call.
void suspend_at(std::int64_t when, std::int64_t ms);

// Sets the wall clock by `ms` (see shift_wall) when virtual time reaches `when`, before any
// sleep that ends later ends, as a user might in the middle of a run.
void shift_wall_at(std::int64_t when, std::int64_t ms);

struct Message {
    std::int64_t wall_ms;
    std::string text;
    bool operator==(const Message&) const = default;
};

// What reached standard output, message by message; what went to standard error; whether
// standard output was closed (a write after that fails, and is not recorded).
std::vector<Message> output();
std::string errors();
bool output_closed();

// The wall time of every call of calendar_time, in milliseconds.
std::vector<std::int64_t> looks();

// How often sleep_ms was called, and how many threads started by start_thread have not ended.
int sleeps();
int live_threads();

// While it lives, the thread that made it takes part in virtual time: its sleeps are
// scheduled with those of the threads it starts. `name` names it in a message.
class Participant {
public:
    explicit Participant(std::string name = "the test's thread");
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;
    Participant(Participant&&) = delete;
    Participant& operator=(Participant&&) = delete;
};

}  // namespace wakeup::fake
