#include "tests/fake_platform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/output.h"
#include "platform/platform.h"

namespace wakeup {
namespace platform {

// An alarm, which a thread waits for (wait_alarm) or a loop does on its handle
// (fake::wait_ready): the wait in progress, which a wake or a setting of the wall clock may bring
// forward, and the handle's state.
struct Alarm {
    bool woken = false;
    std::pair<std::int64_t, std::uint64_t>* turn = nullptr;  // while a thread waits for it
    std::int64_t period_ms = 0;                              // of alarm_each, while it lasts
    Handle handle{};
    std::int64_t due = std::numeric_limits<std::int64_t>::max();  // in virtual time; a tick's
    bool on_the_wall_clock = false;                               // set until a wall time
    bool ready = false;  // by a set clock or a changed zone
    bool quiet = false;  // its wake for good, cleared: it is ready no more
};

struct Thread {
    std::thread thread;
};

}  // namespace platform

namespace {

using fake::time_of_day;

// A sleeper's place in line: its deadline, then the order in which it went to sleep.
using Turn = std::pair<std::int64_t, std::uint64_t>;

constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();

// What a participant did last, and when: worded only for a stuck run's message, as it changes
// at every call of the platform.
struct Deed {
    const char* what = "started";
    std::int64_t ms = -1;     // how long it slept, or went to sleep for, where it did
    std::int64_t until = -1;  // when that sleep ends
    std::string line{};       // what it wrote, where it did
    std::int64_t at = 0;
};

// A thread taking part in virtual time, as a stuck run describes it.
struct Taker {
    // cppcheck-suppress unusedStructMember ; read through a structured binding
    std::string name;
    bool awake = true;
    Deed last{};
};

struct VirtualWorld {
    std::mutex mutex;
    std::condition_variable changed;

    std::int64_t now = 0;
    std::int64_t wall_shift = 0;
    std::int64_t zone_offset_s = 0;
    std::int64_t zone_changes_at = forever;  // a calendar time; from then on, the offset below
    std::int64_t zone_offset_after_s = 0;
    std::int64_t leap_second = forever;  // a calendar time that reads second 60
    std::int64_t horizon = 0;            // sleeps that end by then may end
    std::set<Turn> asleep;
    std::uint64_t sleeps_begun = 0;
    std::uint64_t turns_given = 0;                 // orders sleepers on a tie
    std::set<platform::Alarm*> on_the_wall_clock;  // waited for, set until a wall time
    std::set<platform::Alarm*> followers;          // of the zone
    std::map<platform::Handle, platform::Alarm*> alarms;
    std::intptr_t handles_given = 100;
    int busy = 0;  // participants awake
    int live = 0;  // threads started here and not ended
    bool newcomer_settled = true;
    std::map<int, Taker> takers;  // every participant, by its number
    int takers_ever = 0;
    int threads_ever = 0;

    std::function<std::int64_t()> oversleep;
    std::set<std::int64_t> unconvertible;
    std::optional<std::errc> start_failure;
    std::function<void()> while_start_fails;
    std::optional<std::errc> open_failure;
    std::function<void()> while_opening;
    std::int64_t starter_hold_up = 0;
    std::int64_t newcomer_hold_up = 0;
    std::vector<std::string> thread_names;
    std::size_t writes = 0;
    std::size_t first_failing_write = std::numeric_limits<std::size_t>::max();
    std::vector<std::errc> write_failures;
    std::optional<std::errc> close_failure;
    bool closed = false;
    std::size_t slow_write = std::numeric_limits<std::size_t>::max();
    std::int64_t slow_write_ms = 0;
    std::int64_t suspended_from = forever;
    std::int64_t suspended_for = 0;
    std::int64_t wall_shift_due = forever;
    std::int64_t wall_shift_then = 0;
    std::int64_t zone_replaced_due = forever;
    std::int64_t zone_offset_then_s = 0;

    std::vector<fake::Message> output;
    std::string errors;
    std::vector<std::int64_t> looks;
};

VirtualWorld& world() {
    static VirtualWorld instance;
    return instance;
}

thread_local int taker_number = -1;  // this thread's, while it takes part
thread_local bool settling = false;  // a new thread on its way to its first sleep
// This thread's sleeps of no time in a row at one virtual instant, and that instant.
thread_local int sleeps_of_no_time = 0;
thread_local std::int64_t no_time_at = 0;

bool taking_part() {
    return taker_number >= 0;
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// What this thread did last, for a message should the run get stuck.
void note(VirtualWorld& w, Deed deed) {
    if (taking_part()) {
        deed.at = w.now;
        w.takers[taker_number].last = std::move(deed);
    }
}

std::string said(const Deed& deed) {
    std::string text = deed.what;
    if (deed.ms >= 0) {
        text += " " + std::to_string(deed.ms) + " ms";
    }
    if (deed.until >= 0) {
        text += ", until " + time_of_day(deed.until) + ",";
    }
    if (!deed.line.empty()) {
        text += " " + deed.line;
    }
    return text + " at " + time_of_day(deed.at);
}

[[noreturn]] void report_stuck(const VirtualWorld& w) {
    std::string text = "fake platform: virtual time is stuck at " + time_of_day(w.now) +
                       " (time may pass until " +
                       (w.horizon == forever ? std::string("any time") : time_of_day(w.horizon)) +
                       "); its participants:\n";
    for (const auto& [number, taker] : w.takers) {
        text += "  " + taker.name + ": " + (taker.awake ? "AWAKE" : "asleep") + "; last " +
                said(taker.last) + "\n";
    }
    if (w.busy > 0) {
        text +=
            "An awake participant that calls nothing of the platform is held up outside it: in a "
            "join of a thread that sleeps here, a lock, or a loop.\n";
    } else {
        text += "All sleep: the test lets no more time pass for the next of them.\n";
    }
    std::fputs(text.c_str(), stderr);
    std::abort();
}

// Waits until `ready`, aborting when virtual time has not moved for seconds of real time.
template <class Predicate>
void await(std::unique_lock<std::mutex>& lock, Predicate ready) {
    VirtualWorld& w = world();
    std::uint64_t seen = w.turns_given;
    while (!ready()) {
        if (w.changed.wait_for(lock, std::chrono::seconds(5)) == std::cv_status::timeout &&
            w.turns_given == seen && !ready()) {
            report_stuck(w);
        }
        seen = w.turns_given;
    }
}

// Enrols the calling thread as a participant, awake, under `name`.
void enrol(VirtualWorld& w, std::string name) {
    taker_number = w.takers_ever++;
    w.takers[taker_number] = Taker{std::move(name)};
    ++w.busy;
}

void leave(VirtualWorld& w) {
    w.takers.erase(taker_number);
    taker_number = -1;
    --w.busy;
    w.changed.notify_all();
}

// Whether this thread is a newcomer that now settled, for which its starter waits.
bool settle_newcomer(VirtualWorld& w) {
    if (settling) {
        settling = false;
        w.newcomer_settled = true;
        return true;
    }
    return false;
}

// Brings the wait in progress for `alarm` forward to now, if there is one.
void wake_now(VirtualWorld& w, const platform::Alarm& alarm) {
    if (alarm.turn != nullptr) {
        w.asleep.erase(*alarm.turn);
        *alarm.turn = Turn{w.now, w.turns_given++};
        w.asleep.insert(*alarm.turn);
        w.changed.notify_all();
    }
}

// The wall clock set: as the kernel ends an absolute wait, and makes an absolute timer ready.
void wall_clock_set(VirtualWorld& w) {
    for (platform::Alarm* alarm : w.on_the_wall_clock) {
        wake_now(w, *alarm);
    }
    for (auto& [handle, alarm] : w.alarms) {
        alarm->ready = alarm->ready || alarm->on_the_wall_clock;
    }
}

// The system's zone replaced: every follower is ready.
void zone_replaced(VirtualWorld& w) {
    for (platform::Alarm* follower : w.followers) {
        follower->ready = true;
        wake_now(w, *follower);
    }
}

// The first of the events that a test set for a virtual time.
std::int64_t next_event(const VirtualWorld& w) {
    return std::min(w.wall_shift_due, w.zone_replaced_due);
}

// Moves virtual time on to `to`, setting the wall clock or replacing the zone if due.
void move_time(VirtualWorld& w, std::int64_t to) {
    w.now = std::max(w.now, to);
    if (w.now >= w.wall_shift_due) {
        w.wall_shift += w.wall_shift_then;
        w.wall_shift_due = forever;
        wall_clock_set(w);
    }
    if (w.now >= w.zone_replaced_due) {
        w.zone_offset_s = w.zone_offset_then_s;
        w.zone_changes_at = forever;
        w.zone_replaced_due = forever;
        zone_replaced(w);
    }
}

// When a sleep that would end at `deadline` ends: a suspended process wakes at its resumption.
std::int64_t resumed(const VirtualWorld& w, std::int64_t deadline) {
    const bool ends_while_suspended =
        deadline >= w.suspended_from && deadline - w.suspended_from < w.suspended_for;
    return ends_while_suspended ? w.suspended_from + w.suspended_for : deadline;
}

// One participant's sleep, with the lock held throughout but while waiting; `alarm`, if
// any, may end it sooner.
void sleep_locked(std::unique_lock<std::mutex>& lock, std::int64_t ms,
                  platform::Alarm* alarm = nullptr) {
    VirtualWorld& w = world();
    if (!taking_part()) {
        std::fputs("fake platform: a thread that takes no part in virtual time slept\n", stderr);
        std::abort();
    }
    if (alarm != nullptr && alarm->woken) {
        note(w, {.what = "slept not at all, woken for good,"});
        return;
    }
    const std::int64_t extra = w.oversleep ? w.oversleep() : 0;
    // A participant that sleeps no time again and again at one instant spins: no wait for
    // virtual time sees it stuck, so it is reported here.
    constexpr int spinning = 100'000;
    if (ms + extra > 0 || w.now != no_time_at) {
        sleeps_of_no_time = 0;
        no_time_at = w.now;
    } else if (++sleeps_of_no_time == spinning) {
        const Taker& spinner = w.takers[taker_number];
        std::fputs(("fake platform: " + spinner.name + " sleeps no time again and again at " +
                    time_of_day(w.now) + "; it last " + said(spinner.last) + "\n")
                       .c_str(),
                   stderr);
        std::abort();
    }
    Turn turn{resumed(w, w.now + ms + extra), w.turns_given++};
    ++w.sleeps_begun;
    w.asleep.insert(turn);
    if (alarm != nullptr) {
        // cppcheck-suppress autoVariables ; cleared below, before the sleep returns
        alarm->turn = &turn;
    }
    --w.busy;
    w.takers[taker_number].awake = false;
    note(w, {.what = "went to sleep for", .ms = ms, .until = turn.first});
    // A sleep that is the next to end, and may end now, goes on at once, and no other waiter
    // can: waking them all for nothing would cost a switch of threads at every sleep.
    const bool settled = settle_newcomer(w);
    const bool goes_on = w.busy == 0 && *w.asleep.begin() == turn && turn.first <= w.horizon &&
                         next_event(w) >= turn.first;
    if (settled || !goes_on) {
        w.changed.notify_all();
    }
    for (;;) {
        await(lock,
              [&] { return w.busy == 0 && *w.asleep.begin() == turn && turn.first <= w.horizon; });
        if (next_event(w) >= turn.first) {
            break;
        }
        move_time(w, next_event(w));  // the event first, which may end other sleeps
    }
    w.asleep.erase(w.asleep.begin());
    if (alarm != nullptr) {
        alarm->turn = nullptr;
    }
    move_time(w, turn.first);
    ++w.busy;
    w.takers[taker_number].awake = true;
    note(w, {.what = "woke from a sleep of", .ms = ms});
}

// Waits, as a participant, until `alarm` is ready: its time has come, the wall clock was set (for
// an alarm until a wall time), the zone changed, or it was woken.
void wait_locked(std::unique_lock<std::mutex>& lock, platform::Alarm& alarm) {
    VirtualWorld& w = world();
    while ((!alarm.woken || alarm.quiet) && !alarm.ready && alarm.due > w.now) {
        if (alarm.on_the_wall_clock) {
            w.on_the_wall_clock.insert(&alarm);
        }
        sleep_locked(lock, alarm.due == forever ? forever / 4 : alarm.due - w.now, &alarm);
        w.on_the_wall_clock.erase(&alarm);
    }
    note(w, {.what = "found its alarm ready"});
}

}  // namespace

namespace platform {

void sleep_ms(int milliseconds) {
    std::unique_lock lock(world().mutex);
    sleep_locked(lock, milliseconds);
}

std::int64_t calendar_time() {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.looks.push_back(w.now + w.wall_shift);
    note(w, {.what = "read the time"});
    return floor_div(w.now + w.wall_shift, 1000);
}

// The zone is a function of the world's state, which each conversion reads.
void refresh_zone() {}

bool to_local_time(std::int64_t time, std::tm& local) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    if (w.unconvertible.contains(time)) {
        return false;
    }
    const std::int64_t offset = time < w.zone_changes_at ? w.zone_offset_s : w.zone_offset_after_s;
    // From the leap second on, the calendar counts one second more than the clock's face.
    const bool in_leap_second = time == w.leap_second;
    const std::int64_t face_time = time >= w.leap_second ? time - 1 : time;
    using namespace std::chrono;
    const sys_seconds instant{seconds{face_time + offset}};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss clock_time{instant - day};
    std::tm result{};
    constexpr int leap_second_reads = 60;
    result.tm_sec =
        in_leap_second ? leap_second_reads : static_cast<int>(clock_time.seconds().count());
    result.tm_min = static_cast<int>(clock_time.minutes().count());
    result.tm_hour = static_cast<int>(clock_time.hours().count());
    result.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    result.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    result.tm_year = static_cast<int>(date.year()) - 1900;
    result.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    result.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    local = result;
    return true;
}

std::error_code start_thread(Thread*& thread, ThreadRoutine routine, void* argument,
                             std::size_t /*stack_bytes*/) {
    VirtualWorld& w = world();
    std::unique_lock lock(w.mutex);
    if (w.start_failure) {
        const std::errc failure = *w.start_failure;
        w.start_failure.reset();
        const std::function<void()> meanwhile = std::exchange(w.while_start_fails, nullptr);
        if (meanwhile) {
            lock.unlock();
            meanwhile();
        }
        return std::make_error_code(failure);
    }
    note(w, {.what = "started a thread"});
    ++w.live;
    ++w.busy;  // the newcomer's, until it enrols
    w.newcomer_settled = false;
    const std::string name = "thread " + std::to_string(++w.threads_ever) + " of start_thread";
    lock.unlock();
    auto made = std::make_unique<Thread>();
    try {
        made->thread = std::thread([routine, argument, name] {
            {
                VirtualWorld& world_now = world();
                const std::lock_guard start_lock(world_now.mutex);
                --world_now.busy;
                enrol(world_now, name);
            }
            settling = true;
            {
                std::unique_lock hold_lock(world().mutex);
                if (world().newcomer_hold_up > 0) {
                    sleep_locked(hold_lock, world().newcomer_hold_up);  // before its first step
                }
            }
            routine(argument);
            VirtualWorld& world_then = world();
            const std::lock_guard end_lock(world_then.mutex);
            --world_then.live;
            leave(world_then);
            settle_newcomer(world_then);
        });
    } catch (const std::system_error& failure) {
        lock.lock();
        --w.live;
        --w.busy;
        w.newcomer_settled = true;
        return failure.code();
    }
    thread = made.release();
    lock.lock();
    // The new thread runs to its first sleep (or its end) before its starter goes on, so that
    // the two never race.
    await(lock, [&] { return w.newcomer_settled; });
    if (w.starter_hold_up > 0 && taking_part()) {
        sleep_locked(lock, w.starter_hold_up);
    }
    return {};
}

void join_thread(Thread* thread) {
    thread->thread.join();
    delete thread;  // NOLINT(cppcoreguidelines-owning-memory): made by start_thread
}

void name_this_thread(const char* name) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.thread_names.emplace_back(name);
}

std::error_code open_alarm(Alarm*& alarm, bool follows_zone, Handle* handle) {
    VirtualWorld& w = world();
    std::unique_lock lock(w.mutex);
    if (const std::function<void()> meanwhile = std::exchange(w.while_opening, nullptr)) {
        lock.unlock();
        meanwhile();
        lock.lock();
    }
    if (w.open_failure) {
        const std::errc failure = *w.open_failure;
        w.open_failure.reset();
        return std::make_error_code(failure);
    }
    auto* made = new Alarm;  // NOLINT(cppcoreguidelines-owning-memory): freed by close_alarm
    if (follows_zone) {
        w.followers.insert(made);
    }
    // A number of its own, as the system's handles are.
#ifdef _WIN32
    made->handle =
        reinterpret_cast<Handle>(w.handles_given++);  // NOLINT(performance-no-int-to-ptr)
#else
    made->handle = static_cast<Handle>(w.handles_given++);
#endif
    w.alarms[made->handle] = made;
    if (handle != nullptr) {
        *handle = made->handle;
    }
    alarm = made;
    return {};
}

void close_alarm(Alarm* alarm) {
    VirtualWorld& w = world();
    {
        const std::lock_guard lock(w.mutex);
        w.followers.erase(alarm);
        w.alarms.erase(alarm->handle);
    }
    delete alarm;  // NOLINT(cppcoreguidelines-owning-memory): made by open_alarm
}

void alarm_until(Alarm& alarm, std::int64_t time) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    alarm.period_ms = 0;
    alarm.due = std::max(time * 1000 - w.wall_shift, w.now);
    alarm.on_the_wall_clock = true;
}

void alarm_after(Alarm& alarm, int milliseconds) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    alarm.period_ms = 0;
    alarm.due = w.now + std::max(milliseconds, 1);
    alarm.on_the_wall_clock = false;
}

// As a periodic timer: the ticks fall at the period's start and whole periods after it, however
// late each wait ends, and a tick that passed makes it ready at once, for all the ticks passed.
void alarm_each(Alarm& alarm, int milliseconds) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    if (milliseconds <= 0 || alarm.period_ms == milliseconds) {
        return;
    }
    alarm.period_ms = milliseconds;
    alarm.due = w.now + milliseconds;
    alarm.on_the_wall_clock = false;
}

void clear_alarm(Alarm& alarm) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    alarm.ready = false;
    if (alarm.woken) {  // quiet for good, as the system's alarm goes
        alarm.quiet = true;
        alarm.due = forever;
        alarm.period_ms = 0;
        alarm.on_the_wall_clock = false;
        w.followers.erase(&alarm);
        return;
    }
    if (alarm.due <= w.now) {
        if (alarm.period_ms != 0) {  // the next tick to come
            alarm.due += ((w.now - alarm.due) / alarm.period_ms + 1) * alarm.period_ms;
        } else {
            alarm.due = forever;  // a one-shot timer, read
            alarm.on_the_wall_clock = false;
        }
    }
}

void wake_for_good(Alarm& alarm) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    note(w, {.what = "woke an alarm for good"});
    alarm.woken = true;
    alarm.quiet = false;
    wake_now(w, alarm);
}

void wait_alarm(Alarm& alarm) {
    std::unique_lock lock(world().mutex);
    wait_locked(lock, alarm);
}

std::error_code write_out(std::string_view text) {
    VirtualWorld& w = world();
    std::unique_lock lock(w.mutex);
    const std::size_t index = w.writes++;
    const std::string line(text.substr(0, text.find('\n')));
    note(w, {.what = "began writing", .line = line});
    if (index == w.slow_write) {
        sleep_locked(lock, w.slow_write_ms);
    }
    note(w, {.what = "wrote", .line = line});
    if (w.closed) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (index >= w.first_failing_write) {
        const std::size_t k = std::min(index - w.first_failing_write, w.write_failures.size() - 1);
        return std::make_error_code(w.write_failures[k]);
    }
    w.output.push_back({w.now + w.wall_shift, std::string(text)});
    return {};
}

std::error_code close_out() {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    note(w, {.what = "closed standard output"});
    w.closed = true;
    if (w.close_failure) {
        return std::make_error_code(*w.close_failure);
    }
    return {};
}

void write_err(std::string_view text) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.errors.append(text);
}

}  // namespace platform

namespace fake {

std::string time_of_day(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds{ms}};
    const hh_mm_ss clock_time{instant - floor<days>(instant)};
    const auto padded = [](auto count, std::size_t width) {
        const std::string digits = std::to_string(count);
        return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
    };
    return padded(clock_time.hours().count(), 2) + ":" + padded(clock_time.minutes().count(), 2) +
           ":" + padded(clock_time.seconds().count(), 2) + "." +
           padded(clock_time.subseconds().count(), 3) + " UTC";
}

void reset(std::int64_t wall_ms, std::int64_t zone_offset_s) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    if (w.live != 0 || w.busy != 0) {
        std::fputs("fake platform: reset while threads still take part\n", stderr);
        std::abort();
    }
    w.now = wall_ms;
    w.wall_shift = 0;
    w.zone_offset_s = zone_offset_s;
    w.zone_changes_at = forever;
    w.leap_second = forever;
    w.horizon = wall_ms;
    w.asleep.clear();
    w.sleeps_begun = 0;
    w.turns_given = 0;
    w.on_the_wall_clock.clear();
    w.newcomer_settled = true;
    w.threads_ever = 0;
    w.oversleep = nullptr;
    w.unconvertible.clear();
    w.start_failure.reset();
    w.while_start_fails = nullptr;
    w.open_failure.reset();
    w.starter_hold_up = 0;
    w.newcomer_hold_up = 0;
    w.thread_names.clear();
    w.writes = 0;
    w.first_failing_write = std::numeric_limits<std::size_t>::max();
    w.write_failures.clear();
    w.close_failure.reset();
    w.closed = false;
    w.slow_write = std::numeric_limits<std::size_t>::max();
    w.slow_write_ms = 0;
    w.suspended_from = forever;
    w.suspended_for = 0;
    w.wall_shift_due = forever;
    w.wall_shift_then = 0;
    w.zone_replaced_due = forever;
    w.zone_offset_then_s = 0;
    w.followers.clear();
    w.alarms.clear();
    w.output.clear();
    w.errors.clear();
    w.looks.clear();
}

void change_zone_at(std::int64_t time, std::int64_t zone_offset_s) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.zone_changes_at = time;
    w.zone_offset_after_s = zone_offset_s;
}

void replace_zone_at(std::int64_t when, std::int64_t zone_offset_s) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.zone_replaced_due = when;
    w.zone_offset_then_s = zone_offset_s;
}

void wait_ready(platform::Handle handle) {
    VirtualWorld& w = world();
    std::unique_lock lock(w.mutex);
    const auto found = w.alarms.find(handle);
    if (found == w.alarms.end()) {
        std::fputs("fake platform: a wait for a handle that is no alarm's\n", stderr);
        std::abort();
    }
    wait_locked(lock, *found->second);
}

bool is_ready(platform::Handle handle) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    const auto found = w.alarms.find(handle);
    if (found == w.alarms.end()) {
        return false;
    }
    const platform::Alarm& alarm = *found->second;
    return (alarm.woken && !alarm.quiet) || alarm.ready || alarm.due <= w.now;
}

void insert_leap_second_at(std::int64_t time) {
    const std::lock_guard lock(world().mutex);
    world().leap_second = time;
}

void advance(std::int64_t ms) {
    VirtualWorld& w = world();
    std::unique_lock lock(w.mutex);
    w.horizon = w.now + ms;
    w.changed.notify_all();
    for (;;) {
        await(lock, [&] {
            return w.busy == 0 && (w.asleep.empty() || w.asleep.begin()->first > w.horizon);
        });
        if (next_event(w) > w.horizon) {
            break;
        }
        move_time(w, next_event(w));  // which may end sleeps on the wall clock, due now
    }
    move_time(w, w.horizon);
}

void run_freely(std::int64_t ms) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.horizon = ms > forever - w.now ? forever : w.now + ms;
    w.changed.notify_all();
}

std::int64_t now_ms() {
    const std::lock_guard lock(world().mutex);
    return world().now;
}

std::int64_t wall_ms() {
    const std::lock_guard lock(world().mutex);
    return world().now + world().wall_shift;
}

void shift_wall(std::int64_t ms) {
    VirtualWorld& w = world();
    const std::lock_guard lock(w.mutex);
    w.wall_shift += ms;
    wall_clock_set(w);
}

void set_oversleep(std::function<std::int64_t()> extra) {
    const std::lock_guard lock(world().mutex);
    world().oversleep = std::move(extra);
}

void fail_conversion_at(std::int64_t time) {
    const std::lock_guard lock(world().mutex);
    world().unconvertible.insert(time);
}

void fail_next_start(std::errc error, std::function<void()> meanwhile) {
    const std::lock_guard lock(world().mutex);
    world().start_failure = error;
    world().while_start_fails = std::move(meanwhile);
}

void while_next_opens(std::function<void()> meanwhile) {
    const std::lock_guard lock(world().mutex);
    world().while_opening = std::move(meanwhile);
}

void fail_next_open(std::errc error) {
    const std::lock_guard lock(world().mutex);
    world().open_failure = error;
}

void hold_up_starter(std::int64_t ms) {
    const std::lock_guard lock(world().mutex);
    world().starter_hold_up = ms;
}

void hold_up_new_thread(std::int64_t ms) {
    const std::lock_guard lock(world().mutex);
    world().newcomer_hold_up = ms;
}

std::vector<std::string> thread_names() {
    const std::lock_guard lock(world().mutex);
    return world().thread_names;
}

void fail_writes_from(std::size_t first, std::vector<std::errc> errors) {
    if (errors.empty()) {
        std::fputs("fake platform: writes to fail, but no error to fail them with\n", stderr);
        std::abort();
    }
    const std::lock_guard lock(world().mutex);
    world().first_failing_write = first;
    world().write_failures = std::move(errors);
}

void fail_close(std::errc error) {
    const std::lock_guard lock(world().mutex);
    world().close_failure = error;
}

void slow_write(std::size_t index, std::int64_t ms) {
    const std::lock_guard lock(world().mutex);
    world().slow_write = index;
    world().slow_write_ms = ms;
}

void suspend_at(std::int64_t when, std::int64_t ms) {
    const std::lock_guard lock(world().mutex);
    world().suspended_from = when;
    world().suspended_for = ms;
}

void shift_wall_at(std::int64_t when, std::int64_t ms) {
    const std::lock_guard lock(world().mutex);
    world().wall_shift_due = when;
    world().wall_shift_then = ms;
}

std::vector<Message> output() {
    const std::lock_guard lock(world().mutex);
    return world().output;
}

std::string errors() {
    const std::lock_guard lock(world().mutex);
    return world().errors;
}

bool output_closed() {
    const std::lock_guard lock(world().mutex);
    return world().closed;
}

std::vector<std::int64_t> looks() {
    const std::lock_guard lock(world().mutex);
    return world().looks;
}

int sleeps() {
    const std::lock_guard lock(world().mutex);
    return static_cast<int>(world().sleeps_begun);
}

int live_threads() {
    const std::lock_guard lock(world().mutex);
    return world().live;
}

Participant::Participant(std::string name) {
    const std::lock_guard lock(world().mutex);
    enrol(world(), std::move(name));
}

Participant::~Participant() {
    const std::lock_guard lock(world().mutex);
    leave(world());
}

}  // namespace fake
}  // namespace wakeup
