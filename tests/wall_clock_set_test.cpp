// The real platform layer, the clock and the program while the wall clock is set, on the real
// kernel: its timers are what these promises rest on, and neither the virtual platform nor a
// faked clock reaches them. The test sets the system's clock, so it runs only as root in a
// machine of its own (tests/machine.sh), which says so in WAKEUP_MAY_SET_THE_CLOCK; anywhere
// else it refuses, before it touches anything.
//
// Times are local times of a zone 5:30:30 east of UTC, whose minutes begin at UTC's second 30.
#include <gtest/gtest.h>
#include <poll.h>
#include <wakeup/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "tests/child_process.h"
#include "tests/running_clock.h"

namespace wakeup {
namespace {

using namespace std::chrono;

constexpr const char* zone = "<+053030>-05:30:30";
constexpr std::int64_t zone_offset_s = 5 * 3600 + 30 * 60 + 30;
// 2026-12-28 00:00:00 UTC
constexpr std::int64_t day_s = 1798416000;

// That day's local time h:m:s, plus `ms`, as a wall time.
nanoseconds local(int h, int m, int s, int ms = 0) {
    return seconds{day_s - zone_offset_s} + hours{h} + minutes{m} + seconds{s} + milliseconds{ms};
}

nanoseconds wall_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return seconds{now.tv_sec} + nanoseconds{now.tv_nsec};
}

void set_wall(nanoseconds to) {
    const timespec wanted{static_cast<std::time_t>(to / seconds{1}),
                          static_cast<long>((to % seconds{1}).count())};
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &wanted), 0) << "the wall clock cannot be set";
}

void shift_wall(nanoseconds by) {
    set_wall(wall_now() + by);
}

// Milliseconds from `from` to `to` of elapsed time.
std::int64_t ms_between(steady_clock::time_point from, steady_clock::time_point to) {
    return duration_cast<milliseconds>(to - from).count();
}

// How far after its time an end may come: a machine without hardware help is slow.
constexpr std::int64_t slack_ms = 150;

// ---- The platform layer's alarms, as a thread waits for them and as a loop polls ----

enum class Sleep {
    after,        // alarm_after 1000 ms, waited for by a thread
    each,         // alarm_each of 250 ms, four ticks
    until,        // alarm_until half a minute later
    alarm_until,  // the same, as a loop polls its handle
    alarm_after,  // alarm_after 1000 ms, as a loop polls its handle
};

struct SleepCase {
    std::string name;
    Sleep sleep;
    nanoseconds shift;  // of the wall clock, 200 ms into the sleep
    std::int64_t ends;  // ms after the sleep began

    friend void PrintTo(const SleepCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class SleepWhileSet : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SleepWhileSet, EndsOnItsOwnTime) {
    const SleepCase& c = GetParam();
    set_wall(local(10, 0, 20));
    platform::Alarm* sleeper = nullptr;
    platform::Handle handle{};
    const bool alarm = c.sleep == Sleep::alarm_until || c.sleep == Sleep::alarm_after;
    ASSERT_FALSE(platform::open_alarm(sleeper, alarm, alarm ? &handle : nullptr));
    const auto began = steady_clock::now();
    std::atomic<bool> ended{false};
    steady_clock::time_point ended_at;
    std::thread sleeping;
    const std::int64_t half_a_minute_on = wall_now() / seconds{1} + 30;
    switch (c.sleep) {
        case Sleep::alarm_until:
            platform::alarm_until(*sleeper, half_a_minute_on);
            break;
        case Sleep::alarm_after:
            platform::alarm_after(*sleeper, 1000);
            break;
        default:
            sleeping = std::thread([&] {
                if (c.sleep == Sleep::after) {
                    platform::alarm_after(*sleeper, 1000);
                    platform::wait_alarm(*sleeper);
                } else if (c.sleep == Sleep::each) {
                    for (int tick = 0; tick < 4; ++tick) {
                        platform::alarm_each(*sleeper, 250);
                        platform::wait_alarm(*sleeper);
                        platform::clear_alarm(*sleeper);
                    }
                } else {
                    platform::alarm_until(*sleeper, half_a_minute_on);
                    platform::wait_alarm(*sleeper);
                }
                ended_at = steady_clock::now();
                ended = true;
            });
    }
    std::this_thread::sleep_until(began + milliseconds{200});
    shift_wall(c.shift);
    const auto given_up = began + milliseconds{c.ends + 2000};
    if (alarm) {
        pollfd ready{handle, POLLIN, 0};
        const auto left = static_cast<int>(ms_between(steady_clock::now(), given_up));
        if (poll(&ready, 1, left) == 1) {
            ended_at = steady_clock::now();
            ended = true;
        }
    } else {
        while (!ended && steady_clock::now() < given_up) {
            std::this_thread::sleep_for(milliseconds{5});
        }
        platform::wake_for_good(*sleeper);  // so that a sleep that has not ended does now
        sleeping.join();
    }
    platform::close_alarm(sleeper);
    ASSERT_TRUE(ended) << "still asleep " << c.ends + 2000 << " ms in";
    const std::int64_t took = ms_between(began, ended_at);
    EXPECT_GE(took, c.ends - 1);
    EXPECT_LE(took, c.ends + slack_ms);
}

constexpr nanoseconds hour = hours{1};

INSTANTIATE_TEST_SUITE_P(
    Platform, SleepWhileSet,
    ::testing::Values(
        // Of elapsed time: a set neither stretches nor shortens them.
        SleepCase{"SleepSetBackAnHour", Sleep::after, -hour, 1000},
        SleepCase{"SleepSetForwardAnHour", Sleep::after, hour, 1000},
        SleepCase{"PeriodSetBackAnHour", Sleep::each, -hour, 1000},
        SleepCase{"PeriodSetForwardAnHour", Sleep::each, hour, 1000},
        SleepCase{"AlarmAfterSetBackAnHour", Sleep::alarm_after, -hour, 1000},
        // Until a wall time: the kernel ends them at any set (ECANCELED), so the caller looks.
        SleepCase{"UntilSetBackAnHour", Sleep::until, -hour, 200},
        SleepCase{"UntilSetForwardSeconds", Sleep::until, seconds{5}, 200},
        SleepCase{"UntilSetToTheSameTime", Sleep::until, nanoseconds{0}, 200},
        SleepCase{"AlarmUntilSetBackAnHour", Sleep::alarm_until, -hour, 200},
        SleepCase{"AlarmUntilSetForwardSeconds", Sleep::alarm_until, seconds{5}, 200}),
    [](const auto& row) { return row.param.name; });

// ---- The clock, by each pacing and in a loop ----

using testing::Calls;
using testing::Driver;
using testing::driver_name;
using testing::RunningClock;

// A call that the rule asks for after the set: of the local minute `hour`:`minute`, at once
// (the set began it), or when its second 0 comes.
struct Expected {
    int hour;
    int minute;
    bool at_once;
};

struct SetCase {
    std::string name;
    nanoseconds start;  // the wall clock as the clock starts; set 300 ms later
    nanoseconds shift;
    std::vector<Expected> calls;

    friend void PrintTo(const SetCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class ClockWhileSet : public ::testing::TestWithParam<std::tuple<SetCase, Driver>> {};

TEST_P(ClockWhileSet, CallsAsTheRuleSays) {
    const SetCase& c = std::get<0>(GetParam());
    const Driver driver = std::get<1>(GetParam());
    // Paced each second, the clock sees a set at its next look; the others, at once.
    const std::int64_t look_ms = driver == Driver::each_second ? 1000 + slack_ms : slack_ms;
    Calls calls;
    set_wall(c.start);
    std::optional<RunningClock> clock;
    clock.emplace(driver, calls);
    ASSERT_FALSE(clock->error) << clock->error.message();
    std::this_thread::sleep_for(milliseconds{300});
    const auto set_at = steady_clock::now();
    shift_wall(c.shift);
    const nanoseconds new_wall = wall_now();
    // When each expected call is due, in elapsed time from the set.
    std::vector<std::int64_t> due;
    for (const Expected& call : c.calls) {
        const nanoseconds minute_starts = local(call.hour, call.minute, 0);
        due.push_back(call.at_once ? 0
                                   : duration_cast<milliseconds>(minute_starts - new_wall).count());
    }
    ASSERT_LT(due.back(), 5000) << "the set landed far from the row's minute";
    std::this_thread::sleep_until(set_at + milliseconds{due.back() + look_ms + 400});
    clock.reset();
    const std::lock_guard lock(calls.mutex);
    ASSERT_EQ(calls.made.size(), c.calls.size()) << "calls after the set";
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        const auto& [at, minute] = calls.made[i];
        EXPECT_EQ(minute.local.tm_hour, c.calls[i].hour) << "call " << i;
        EXPECT_EQ(minute.local.tm_min, c.calls[i].minute) << "call " << i;
        EXPECT_EQ(minute.local.tm_sec, 0) << "call " << i;
        const std::int64_t after = ms_between(set_at, at);
        EXPECT_GE(after, due[i] - 2) << "call " << i << ", due " << due[i] << " ms after the set";
        EXPECT_LE(after, due[i] + look_ms)
            << "call " << i << ", due " << due[i] << " ms after the set";
    }
}

// Each set lands 1.2 s before a second 0, or past one.
INSTANTIATE_TEST_SUITE_P(
    Clock, ClockWhileSet,
    ::testing::Combine(
        ::testing::Values(
            // 10:00:30.3 to 09:00:58.8: no minute began; the next is 09:01
            SetCase{"BackAnHour", local(10, 0, 30), -hour + milliseconds{28'500}, {{9, 1, false}}},
            // 10:00:30.3 to 09:59:58.8
            SetCase{"BackOverAMinute", local(10, 0, 30), -milliseconds{31'500}, {{10, 0, false}}},
            // 10:00:59.3 to 10:00:58.8
            SetCase{"BackWithinTheMinute", local(10, 0, 59), -milliseconds{500}, {{10, 1, false}}},
            // 10:00:20.3 to 10:00:58.8
            SetCase{
                "ForwardWithinTheMinute", local(10, 0, 20), milliseconds{38'500}, {{10, 1, false}}},
            // 10:00:30.3 to 11:00:58.8: 11:00 began, and then 11:01 begins
            SetCase{"ForwardAnHour",
                    local(10, 0, 30),
                    hour + milliseconds{28'500},
                    {{11, 0, true}, {11, 1, false}}}),
        ::testing::Values(Driver::each_second, Driver::each_minute, Driver::loop)),
    [](const auto& row) {
        return std::get<0>(row.param).name + driver_name(std::get<1>(row.param));
    });

// ---- A period of an hour and of a day, in either form ----

using testing::Form;
using testing::form_name;
using testing::RunningPeriod;
using testing::Starts;

// A start told after the set: of local `day` (of December) and `hour`, at once or when it comes,
// and why.
struct ExpectedStart {
    int day;
    int hour;
    bool at_once;
    Why why;
};

struct PeriodSetCase {
    std::string name;
    Period period;
    wakeup::Calls calls;
    nanoseconds start;  // the wall clock as the clock starts; set 300 ms later
    nanoseconds shift;
    std::vector<ExpectedStart> told;

    friend void PrintTo(const PeriodSetCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class PeriodWhileSet : public ::testing::TestWithParam<std::tuple<PeriodSetCase, Form>> {};

TEST_P(PeriodWhileSet, TellsAsTheRuleSays) {
    const PeriodSetCase& c = std::get<0>(GetParam());
    Starts starts;
    set_wall(c.start);
    std::optional<RunningPeriod> clock;
    clock.emplace(std::get<1>(GetParam()), c.period, c.calls, starts);
    ASSERT_FALSE(clock->error) << clock->error.message();
    std::this_thread::sleep_for(milliseconds{300});
    const auto set_at = steady_clock::now();
    shift_wall(c.shift);
    const nanoseconds new_wall = wall_now();
    std::vector<std::int64_t> due;
    for (const ExpectedStart& start : c.told) {
        const nanoseconds begins = local(0, 0, 0) + hours{24 * (start.day - 28) + start.hour};
        due.push_back(start.at_once ? 0 : duration_cast<milliseconds>(begins - new_wall).count());
    }
    ASSERT_LT(due.back(), 5000) << "the set landed far from the row's start";
    std::this_thread::sleep_until(set_at + milliseconds{due.back() + slack_ms + 400});
    clock.reset();
    const std::lock_guard lock(starts.mutex);
    ASSERT_EQ(starts.told.size(), c.told.size()) << "starts told after the set";
    for (std::size_t i = 0; i < c.told.size(); ++i) {
        const auto& [at, start] = starts.told[i];
        EXPECT_EQ(start.local.tm_mday, c.told[i].day) << "start " << i;
        EXPECT_EQ(start.local.tm_hour, c.told[i].hour) << "start " << i;
        EXPECT_EQ(std::tuple(start.local.tm_min, start.local.tm_sec), std::tuple(0, 0))
            << "start " << i;
        EXPECT_EQ(start.why, c.told[i].why) << "start " << i;
        const std::int64_t after = ms_between(set_at, at);
        EXPECT_GE(after, due[i] - 2) << "start " << i << ", due " << due[i] << " ms after the set";
        EXPECT_LE(after, due[i] + slack_ms)
            << "start " << i << ", due " << due[i] << " ms after the set";
    }
}

// Each set lands 1.2 s before a start, or past one.
INSTANTIATE_TEST_SUITE_P(
    Period, PeriodWhileSet,
    ::testing::Combine(
        ::testing::Values(
            // 10:30:00.3 to 10:59:58.8: 11:00 comes
            PeriodSetCase{"HourForwardOntoItsEnd",
                          Period::hours(1),
                          wakeup::Calls::at_starts,
                          local(10, 30, 0),
                          milliseconds{1'798'500},
                          {{28, 11, false, Why::period_began}}},
            // 10:30:00.3 to 11:30:00.3: 11:00 began
            PeriodSetCase{"HourForwardOverItsStart",
                          Period::hours(1),
                          wakeup::Calls::at_starts,
                          local(10, 30, 0),
                          hour,
                          {{28, 11, true, Why::period_began}}},
            // 11:00:30.3 to 10:59:58.8: told 10:00 at once, then 11:00 comes again
            PeriodSetCase{"HourBackOverItsStartIsTold",
                          Period::hours(1),
                          wakeup::Calls::also_when_moved,
                          local(11, 0, 30),
                          -milliseconds{31'500},
                          {{28, 10, true, Why::clock_set}, {28, 11, false, Why::period_began}}},
            // 23:30:00.3 to 23:59:58.8: midnight comes
            PeriodSetCase{"DayForwardOntoMidnight",
                          Period::day(),
                          wakeup::Calls::at_starts,
                          local(23, 30, 0),
                          milliseconds{1'798'500},
                          {{29, 0, false, Why::period_began}}},
            // 23:59:00.3 to 00:01:00.3: the day began
            PeriodSetCase{"DayForwardOverMidnight",
                          Period::day(),
                          wakeup::Calls::at_starts,
                          local(23, 59, 0),
                          minutes{2},
                          {{29, 0, true, Why::period_began}}},
            // 00:00:30.3 to 23:59:58.8: told the 28th at once, then the 29th comes again
            PeriodSetCase{"DayBackOverMidnightIsTold",
                          Period::day(),
                          wakeup::Calls::also_when_moved,
                          local(24, 0, 30),
                          -milliseconds{31'500},
                          {{28, 0, true, Why::clock_set}, {29, 0, false, Why::period_began}}}),
        ::testing::Values(Form::worker, Form::loop)),
    [](const auto& row) {
        return std::get<0>(row.param).name + form_name(std::get<1>(row.param));
    });

// ---- The program ----

struct ProgramCase {
    std::string name;
    nanoseconds start;
    std::size_t set_after_lines;  // the set comes 300 ms after this many lines
    nanoseconds shift;
    // Whether "wake up!!!" is due at the program's next look (a minute began), or at the next
    // second 0 of the new time.
    bool at_once;

    friend void PrintTo(const ProgramCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class ProgramWhileSet : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramWhileSet, WakesOnceAtTheNewTimesFullMinute) {
    const ProgramCase& c = GetParam();
    set_wall(c.start);
    std::vector<steady_clock::time_point> arrived;
    steady_clock::time_point set_at;
    std::int64_t wakes = 0;  // ms after the set
    testing::ChildOptions options;
    options.program = WAKEUP_PROGRAM;
    options.environment = {std::string("TZ=") + zone};
    options.on_lines = [&](std::size_t lines, pid_t /*child*/) {
        while (arrived.size() < lines) {
            arrived.push_back(steady_clock::now());
        }
        if (lines == c.set_after_lines) {
            std::this_thread::sleep_for(milliseconds{300});
            set_at = steady_clock::now();
            shift_wall(c.shift);
            // From where the set landed, which a slow start of the program moves.
            const nanoseconds into_minute = (wall_now() + seconds{zone_offset_s}) % minutes{1};
            wakes = c.at_once ? 0 : duration_cast<milliseconds>(minutes{1} - into_minute).count();
        }
    };
    const testing::ChildResult result = testing::run_child(options);
    ASSERT_EQ(result.output(), "zzz...\nwake up!!!\ngo to work...\n") << result.error_output;
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(arrived.size(), 3U);
    const std::int64_t woke = ms_between(set_at, arrived[1]);
    if (c.set_after_lines == 1) {
        EXPECT_GE(woke, wakes - 2);
        EXPECT_LE(woke, wakes + 1000 + slack_ms);
    }
    // Then it goes to work at its next look, a sleep of elapsed time that no set changes.
    EXPECT_LE(ms_between(arrived[1], arrived[2]), 1000 + slack_ms);
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramWhileSet,
                         ::testing::Values(
                             // 10:00:30.3 to 09:00:58.8
                             ProgramCase{"BackAnHourWhileAsleep", local(10, 0, 30), 1,
                                         -hour + milliseconds{28'500}, false},
                             // 10:00:59.3 to 10:00:58.8
                             ProgramCase{"BackWithinTheMinuteWhileAsleep", local(10, 0, 59), 1,
                                         -milliseconds{500}, false},
                             // 10:00:20.3 to 10:00:58.8
                             ProgramCase{"ForwardWithinTheMinuteWhileAsleep", local(10, 0, 20), 1,
                                         milliseconds{38'500}, false},
                             // 10:00:30.3 to 11:00:58.8: 11:00 began
                             ProgramCase{"ForwardAnHourWhileAsleep", local(10, 0, 30), 1,
                                         hour + milliseconds{28'500}, true},
                             // Woken at 10:01:00, then set back an hour before it goes to work
                             ProgramCase{"BackAnHourAfterTheWakeUp", local(10, 0, 59), 2, -hour,
                                         true}),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace wakeup

int main(int argc, char** argv) {
    // NOLINTBEGIN(concurrency-mt-unsafe): before any thread
    const char* may = std::getenv("WAKEUP_MAY_SET_THE_CLOCK");
    if (may == nullptr || std::string(may) != "1") {
        std::cerr << "wall_clock_set_test: sets the system's wall clock, so it runs only in a "
                     "machine of its own: tests/machine.sh\n";
        return 2;
    }
    setenv("TZ", wakeup::zone, 1);
    tzset();
    // NOLINTEND(concurrency-mt-unsafe)
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
