// The clock against virtual time: every test runs the same interleaving on every run and
// takes no real time to speak of.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/fake_platform.h"

namespace wakeup {
namespace {

using fake::at;
using fake::at_on;
using fake::minute;
using fake::second;

constexpr std::int64_t hours_per_day = 24;

// Wall times of the callback's calls, in the order made. The fake runs one participant at a
// time and hands over through its lock, so the worker's writes are seen by the test.
std::vector<std::int64_t> calls;

void record_call() {
    calls.push_back(fake::wall_ms());
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset(at(10, 0, 30));
        calls.clear();
    }

    // Lets the workers see the stop and end before the clock waits for them.
    void TearDown() override {
        clock.stop();
        fake::run_freely();
    }

    // Starts the clock at wall time `wall_ms`, with record_call as its callback, in a zone
    // `zone_offset_s` east of UTC.
    void start_at(std::int64_t wall_ms, std::int64_t zone_offset_s = 0) {
        fake::reset(wall_ms, zone_offset_s);
        clock.set_callback(record_call);
        ASSERT_FALSE(clock.start());
    }

    Clock clock;
};

TEST_F(ClockTest, FirstPollComesOneSecondAfterStart) {
    const std::int64_t start = at(10, 0, 30, 250);
    start_at(start);
    EXPECT_EQ(fake::looks(), std::vector<std::int64_t>{start}) << "the look at starting";
    fake::advance(second - 1);
    EXPECT_EQ(fake::looks().size(), 1U) << "a poll came early";
    fake::advance(1);
    EXPECT_EQ(fake::looks(), (std::vector<std::int64_t>{start, start + second}));
}

// Zones whose offset is not whole minutes: the full minutes of local time fall at UTC's
// second 30.
constexpr std::int64_t half_a_minute_east = 30;
constexpr std::int64_t half_a_minute_west = -30;

// 2016-12-31 23:59:60 UTC, as a zone that counts leap seconds numbers it: one second after
// 23:59:59. Later times read a second earlier than at_on gives them.
constexpr std::int64_t leap_second = at_on(2016, 12, 31, 23, 59, 59) / second + 1;

// Wall time in ms at `ms` after the leap second began.
constexpr std::int64_t leap_plus(std::int64_t ms) {
    return leap_second * second + ms;
}

// Polls at a steady second: one call at each full minute of local time, and only then.
struct SteadyCase {
    std::string name;
    std::int64_t start;
    std::int64_t run_for;
    std::vector<std::int64_t> calls;
    std::int64_t zone_offset_s = 0;
    std::int64_t leap_second_at = 0;  // a calendar time that reads second 60, if not 0

    friend void PrintTo(const SteadyCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class SteadyPolling : public ClockTest, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(SteadyPolling, CallsOncePerFullMinute) {
    fake::reset(GetParam().start, GetParam().zone_offset_s);
    if (GetParam().leap_second_at != 0) {
        fake::insert_leap_second_at(GetParam().leap_second_at);
    }
    clock.set_callback(record_call);
    ASSERT_FALSE(clock.start());
    fake::advance(GetParam().run_for);
    EXPECT_EQ(calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, SteadyPolling,
    ::testing::Values(
        SteadyCase{"SecondZeroFires", at(10, 0, 58, 500), 3 * second, {at(10, 1, 0, 500)}},
        SteadyCase{"StartedInSecond59", at(10, 0, 59, 200), 2 * second, {at(10, 1, 0, 200)}},
        SteadyCase{"StartedEarlyInSecondZeroWaitsAMinute",
                   at(10, 1, 0, 100),
                   61 * second,
                   {at(10, 2, 0, 100)}},
        SteadyCase{"EveryMinuteOfFive",
                   at(10, 0, 10),
                   300 * second,
                   {at(10, 1, 0), at(10, 2, 0), at(10, 3, 0), at(10, 4, 0), at(10, 5, 0)}},
        SteadyCase{"NoFullMinuteNoCall", at(10, 0, 1), 58 * second, {}},
        // UTC 10:00:29.5 is local 10:00:59.5 east, 09:59:59.5 west.
        SteadyCase{"HalfAMinuteEast",
                   at(10, 0, 29, 500),
                   62 * second,
                   {at(10, 0, 30, 500), at(10, 1, 30, 500)},
                   half_a_minute_east},
        SteadyCase{"HalfAMinuteWest",
                   at(10, 0, 29, 500),
                   62 * second,
                   {at(10, 0, 30, 500), at(10, 1, 30, 500)},
                   half_a_minute_west},
        // UTC's full minute, local second 30: nothing.
        SteadyCase{"HalfAMinuteEastUtcMinuteIsNoCall",
                   at(10, 0, 58, 500),
                   20 * second,
                   {},
                   half_a_minute_east},
        // 23:59:58.5, 59.5, 60.5, then 00:00:00.5: second 60 is no full minute.
        SteadyCase{"AcrossALeapSecond",
                   leap_plus(-2 * second + 500),
                   4 * second,
                   {leap_plus(second + 500)},
                   0,
                   leap_second},
        // The first minute of a month, a day and an hour.
        SteadyCase{"MidnightAtAMonthsEnd",
                   at_on(2026, 11, 30, 23, 59, 58, 500),
                   2 * second,
                   {at_on(2026, 12, 1, 0, 0, 0, 500)}}),
    [](const auto& row) { return row.param.name; });

// Late polls, as a busy machine makes them: the minute whose second 0 no poll saw is called
// once, at the first poll after it.
struct LateCase {
    std::string name;
    std::int64_t start;
    std::vector<std::int64_t> lateness;  // added to each sleep in turn, then 0
    std::int64_t run_for;
    std::vector<std::int64_t> calls;
    std::int64_t zone_offset_s = 0;
    std::int64_t leap_second_at = 0;  // a calendar time that reads second 60, if not 0

    friend void PrintTo(const LateCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class LatePolling : public ClockTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LatePolling, SkippedSecondZeroIsCalledOnce) {
    const std::vector<std::int64_t> lateness = GetParam().lateness;
    std::size_t next = 0;
    fake::reset(GetParam().start, GetParam().zone_offset_s);
    if (GetParam().leap_second_at != 0) {
        fake::insert_leap_second_at(GetParam().leap_second_at);
    }
    fake::set_oversleep(
        [lateness, next]() mutable { return next < lateness.size() ? lateness[next++] : 0; });
    clock.set_callback(record_call);
    ASSERT_FALSE(clock.start());
    fake::advance(GetParam().run_for);
    EXPECT_EQ(calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LatePolling,
    ::testing::Values(
        // 59.4, then 01.1: second 0 stepped over.
        LateCase{"OverSecondZero", at(10, 0, 58, 400), {0, 700}, 5 * second, {at(10, 1, 1, 100)}},
        // 59.9, then 01.0: the same, from the other side of the second.
        LateCase{
            "OverSecondZeroBy100Ms", at(10, 0, 58, 900), {0, 100}, 5 * second, {at(10, 1, 1, 0)}},
        // A stall of 90 s passes a minute and a half: one call, not two.
        LateCase{"LongStall", at(10, 0, 50), {90 * second}, 100 * second, {at(10, 2, 21)}},
        // A stall of exactly a minute lands on the same second of the next minute.
        LateCase{"StallOfOneMinute", at(10, 0, 20), {59 * second}, 62 * second, {at(10, 1, 20)}},
        // Local 59.4, then 01.1, half a minute east: UTC's seconds 29 and 31.
        LateCase{"OverSecondZeroHalfAMinuteEast",
                 at(10, 0, 28, 400),
                 {0, 700},
                 5 * second,
                 {at(10, 0, 31, 100)},
                 half_a_minute_east},
        // Late, but second 0 still seen: the call comes there, and no second one after it.
        LateCase{
            "LateButInSecondZero", at(10, 0, 58, 100), {0, 800}, 4 * second, {at(10, 1, 0, 900)}},
        // Over midnight at a month's end, and at a year's end: the minute that begins is in
        // another day, month and year, and still the next one.
        LateCase{"OverMidnightAtAMonthsEnd",
                 at_on(2026, 11, 30, 23, 59, 58, 400),
                 {0, 700},
                 5 * second,
                 {at_on(2026, 12, 1, 0, 0, 1, 100)}},
        LateCase{"OverMidnightAtAYearsEnd",
                 at_on(2026, 12, 31, 23, 59, 58, 400),
                 {0, 700},
                 5 * second,
                 {at_on(2027, 1, 1, 0, 0, 1, 100)}},
        // 23:59:59.4, then over 23:59:60 and 00:00:00 to 00:00:01.1: one call.
        LateCase{"OverALeapSecondIntoTheNextMinute",
                 leap_plus(-2 * second + 400),
                 {0, 1700},
                 6 * second,
                 {leap_plus(2 * second + 100)},
                 0,
                 leap_second}),
    [](const auto& row) { return row.param.name; });

// Someone sets the wall clock between two polls.
struct JumpCase {
    std::string name;
    std::int64_t start;  // first poll a second later
    std::int64_t shift;  // applied just after the first poll
    bool calls;          // at the poll after the shift

    friend void PrintTo(const JumpCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class WallClockJump : public ClockTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(WallClockJump, CallsOnlyWhenAFullMinuteBegan) {
    start_at(GetParam().start);
    fake::advance(second);
    ASSERT_TRUE(calls.empty());
    fake::shift_wall(GetParam().shift);
    fake::advance(second);
    EXPECT_EQ(calls.size(), GetParam().calls ? 1U : 0U)
        << "poll at " << (fake::wall_ms() - at(10, 0, 0)) / second << " s after 10:00";
}

INSTANTIATE_TEST_SUITE_P(
    Clock, WallClockJump,
    ::testing::Values(
        // 10:00:31.5, then 10:00:12.5: the seconds read lower, but no minute began
        JumpCase{"BackWithinTheMinute", at(10, 0, 30, 500), -20 * second, false},
        // 10:00:31.5, then 09:59:10.5: back over a minute boundary
        JumpCase{"BackOverAMinute", at(10, 0, 30, 500), -82 * second, false},
        // 10:00:31.5, then 10:00:00.5: second 0 is second 0
        JumpCase{"BackOntoSecondZero", at(10, 0, 30, 500), -32 * second, true},
        // 10:00:11.5, then 10:00:32.5
        JumpCase{"ForwardWithinTheMinute", at(10, 0, 10, 500), 20 * second, false},
        // 10:00:51.5, then 10:01:12.5
        JumpCase{"ForwardOverAMinute", at(10, 0, 50, 500), 20 * second, true},
        // 10:00:11.5, then 10:01:11.5: the seconds read the same
        JumpCase{"ForwardAWholeMinute", at(10, 0, 10, 500), 59 * second, true},
        // 10:00:11.5, then 13:00:13.5: many minutes, one call
        JumpCase{"ForwardHours", at(10, 0, 10, 500), 180 * minute + 1 * second, true}),
    [](const auto& row) { return row.param.name; });

// The zone's offset changes while the clock runs, as at the end of summer time: local time
// steps back or forward. A step back, even one of seconds that leaves the seconds lower, begins
// no minute; a step onto second 0 or into a later minute does.
struct ZoneChangeCase {
    std::string name;
    std::int64_t start;
    std::int64_t offset_s;        // east of UTC, until
    std::int64_t changes_at;      // this wall time (UTC), from when it is
    std::int64_t offset_after_s;  // this
    std::int64_t run_for;
    std::vector<std::int64_t> calls;

    friend void PrintTo(const ZoneChangeCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class ZoneChange : public ClockTest, public ::testing::WithParamInterface<ZoneChangeCase> {};

TEST_P(ZoneChange, CallsOnlyWhenAFullMinuteOfLocalTimeBegan) {
    const ZoneChangeCase& c = GetParam();
    fake::reset(c.start, c.offset_s);
    fake::change_zone_at(c.changes_at / second, c.offset_after_s);
    clock.set_callback(record_call);
    ASSERT_FALSE(clock.start());
    fake::advance(c.run_for);
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, ZoneChange,
    ::testing::Values(
        // Summer time half a minute ahead ends: local 02:59:59.5, then 02:59:30.5.
        ZoneChangeCase{"BackHalfAMinuteWithinTheMinute",
                       at(2, 59, 28, 500),
                       30,
                       at(2, 59, 30),
                       0,
                       35 * second,
                       {at(3, 0, 0, 500)}},
        // Irish summer time 34:39 ahead of the new zone ends: local 02:59:59.5, then 02:25:21.5.
        ZoneChangeCase{"BackOverMinutesOffASecondZero",
                       at(2, 25, 19, 500),
                       34 * 60 + 39,
                       at(2, 25, 21),
                       0,
                       45 * second,
                       {at(2, 26, 0, 500)}},
        // Summer time an hour ahead ends: local 01:59:59.5, then 01:00:00.5, a full minute.
        ZoneChangeCase{"BackAnHourOntoSecondZero",
                       at(0, 59, 58, 500),
                       3600,
                       at(1, 0, 0),
                       0,
                       2 * second,
                       {at(1, 0, 0, 500)}},
        // Local 10:00:10.5, then 10:00:41.5: no minute began until 10:01:00.5.
        ZoneChangeCase{"ForwardWithinTheMinute",
                       at(10, 0, 9, 500),
                       0,
                       at(10, 0, 11),
                       30,
                       25 * second,
                       {at(10, 0, 30, 500)}},
        // Local 10:00:44.5, then 10:01:15.5: a minute began between the polls.
        ZoneChangeCase{"ForwardIntoTheNextMinute",
                       at(10, 0, 43, 500),
                       0,
                       at(10, 0, 45),
                       30,
                       3 * second,
                       {at(10, 0, 45, 500)}}),
    [](const auto& row) { return row.param.name; });

TEST_F(ClockTest, WithoutCallbackKeepsPollingUntilOneIsSet) {
    fake::reset(at(10, 0, 30));
    ASSERT_FALSE(clock.start());
    fake::advance(minute);
    EXPECT_EQ(fake::looks().size(), 61U) << "one look at starting, then one a second";
    clock.set_callback(record_call);
    fake::advance(minute);
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 2, 0)});
}

TEST_F(ClockTest, SetCallbackReplacesTheEarlierOne) {
    static std::atomic<int> replaced_calls{0};
    replaced_calls = 0;
    start_at(at(10, 0, 58));
    clock.set_callback([] { ++replaced_calls; });
    clock.set_callback(record_call);
    fake::advance(3 * second);
    EXPECT_EQ(replaced_calls, 0);
    EXPECT_EQ(calls.size(), 1U);
}

TEST_F(ClockTest, StopBeforeStartEndsTheWorkerAtOnce) {
    clock.stop();
    start_at(at(10, 0, 59, 500));
    EXPECT_EQ(fake::live_threads(), 0);
    EXPECT_EQ(fake::sleeps(), 0);
    fake::advance(2 * second);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ClockTest, StartAfterStopEndsTheNewWorkerAtOnce) {
    start_at(at(10, 0, 30));
    fake::advance(second);
    clock.stop();
    fake::advance(second);
    ASSERT_EQ(fake::live_threads(), 0);
    const int sleeps = fake::sleeps();
    ASSERT_FALSE(clock.start());
    EXPECT_EQ(fake::live_threads(), 0);
    EXPECT_EQ(fake::sleeps(), sleeps);
}

TEST_F(ClockTest, StopDuringASleepFinishesThatPass) {
    start_at(at(10, 0, 58, 500));
    fake::advance(second);  // 59.5, then asleep
    clock.stop();
    EXPECT_EQ(fake::live_threads(), 1) << "stop waited for the worker";
    fake::advance(second);  // 00.5: the pass in hand still calls
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 0, 500)});
    EXPECT_EQ(fake::live_threads(), 0);
    EXPECT_EQ(fake::sleeps(), 2) << "polled on after stop";
}

TEST_F(ClockTest, TwoWorkersEachCallFromTheirOwnReadings) {
    start_at(at(10, 0, 58, 200));
    fake::advance(500);
    ASSERT_FALSE(clock.start());  // the second worker, half a second behind
    fake::advance(2 * minute);
    EXPECT_EQ(calls, (std::vector<std::int64_t>{at(10, 1, 0, 200), at(10, 1, 0, 700),
                                                at(10, 2, 0, 200), at(10, 2, 0, 700)}));
    EXPECT_EQ(fake::live_threads(), 2);
}

TEST_F(ClockTest, FailedConversionFillsAndCallsNothing) {
    start_at(at(10, 0, 58, 500));
    fake::fail_conversion_at(at(10, 1, 0) / second);
    fake::advance(2 * second);  // 59.5, then 00.5 unreadable
    EXPECT_TRUE(calls.empty());
    fake::advance(second);  // 01.5: the minute began since the last good reading
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 1, 500)});
    fake::advance(2 * second);
    EXPECT_EQ(calls.size(), 1U);
}

// The worker's first look finds no local form: there is no baseline, and a good reading in
// the middle of a minute begins none; the next full minute does.
TEST_F(ClockTest, FirstReadingWithoutLocalFormSetsNoBaseline) {
    fake::reset(at(10, 0, 30, 500));
    fake::fail_conversion_at(at(10, 0, 30) / second);
    clock.set_callback(record_call);
    ASSERT_FALSE(clock.start());
    fake::advance(31 * second);  // 31.5 to 00.5
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 0, 500)});
}

TEST_F(ClockTest, FailedStartIsReportedAndLeavesTheClockAsItWas) {
    fake::reset(at(10, 0, 58, 500));
    clock.set_callback(record_call);
    fake::fail_next_start(std::errc::resource_unavailable_try_again);
    EXPECT_EQ(clock.start(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(fake::live_threads(), 0);
    ASSERT_FALSE(clock.start());
    fake::advance(2 * second);
    EXPECT_EQ(calls.size(), 1U);
}

TEST_F(ClockTest, DestructionWaitsForASleepingWorkerWithoutStop) {
    auto doomed = std::make_unique<Clock>();
    doomed->set_callback(record_call);
    ASSERT_FALSE(doomed->start());
    ASSERT_EQ(fake::sleeps(), 1);

    std::atomic<bool> destroyed{false};
    int alive_after_destruction = -1;
    std::thread destroyer([&] {
        doomed.reset();
        alive_after_destruction = fake::live_threads();
        destroyed = true;
    });
    // The worker sleeps in virtual time; move it on until the destructor has it back.
    while (!destroyed) {
        fake::advance(second);
        std::this_thread::yield();
    }
    destroyer.join();
    EXPECT_EQ(alive_after_destruction, 0);
}

// A day of polling with a real scheduler's lateness: each sleep ends 0 to 16 ms late, and now
// and then a pass is held up for seconds. Drift makes polls step over second 0 many times a
// day; still every full minute is called exactly once, at the first poll in it.
TEST_F(ClockTest, ADayOfJitteryPollingCallsEveryMinuteOnce) {
    fake::reset(at(13, 37, 42, 123));
    fake::set_oversleep([random = std::mt19937(20261222)]() mutable -> std::int64_t {
        std::uniform_int_distribution<std::int64_t> lateness(0, 16);
        std::uniform_int_distribution<int> hiccup(0, 999);
        std::uniform_int_distribution<std::int64_t> stall(100, 4000);
        return lateness(random) + (hiccup(random) == 0 ? stall(random) : 0);
    });
    clock.set_callback(record_call);
    ASSERT_FALSE(clock.start());
    fake::advance(hours_per_day * 60 * minute);

    const std::vector<std::int64_t> looks = fake::looks();
    const std::int64_t first_minute = looks.front() / minute;
    const std::int64_t last_minute = looks.back() / minute;
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(last_minute - first_minute));
    EXPECT_NEAR(static_cast<double>(calls.size()), 24.0 * 60, 1.0);

    int stepped_over = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i] / minute, first_minute + static_cast<std::int64_t>(i) + 1);
        if (calls[i] % minute >= second) {
            ++stepped_over;
        }
    }
    EXPECT_GT(stepped_over, 0) << "no poll stepped over second 0: the day shows nothing";
}

}  // namespace
}  // namespace wakeup
