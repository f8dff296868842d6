// The clock against virtual time: every test runs the same interleaving on every run and
// takes no real time to speak of.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/platform.h"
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

// The same on a steady minute, for a clock paced each minute: at the start of the second that
// a poll each second found the minute in.
std::vector<std::int64_t> on_the_second(std::vector<std::int64_t> times) {
    for (std::int64_t& time : times) {
        time -= time % second;
    }
    return times;
}

std::string name_of(Pacing pacing) {
    return pacing == Pacing::each_second ? "EachSecond" : "EachMinute";
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset(at(10, 0, 30));
        calls.clear();
    }

    // Lets the worker end before the clock waits for it.
    void TearDown() override {
        clock->stop();
        fake::run_freely();
    }

    // Starts the clock at wall time `wall_ms`, with record_call as its callback, in a zone
    // `zone_offset_s` east of UTC.
    void start_at(std::int64_t wall_ms, std::int64_t zone_offset_s = 0) {
        fake::reset(wall_ms, zone_offset_s);
        clock->set_callback(record_call);
        ASSERT_FALSE(clock->start());
    }

    // Made without a pacing, as a program built against the first release makes it.
    std::unique_ptr<Clock> clock = std::make_unique<Clock>();
};

// What drives the clock under a table: its own worker or a taker's loop (a thread of the test's
// that waits on a LoopClock's handle), for a minute as the first release asks for one (a worker
// paced each second or each minute), or for a longer period.
struct Driver {
    enum Form { each_second, worker, loop } form;
    std::int64_t period_s = 60;
};

std::string name_of(Driver driver) {
    if (driver.period_s == 60) {
        switch (driver.form) {
            case Driver::each_second:
                return "EachSecond";
            case Driver::worker:
                return "EachMinute";
            case Driver::loop:
                return "InALoop";
        }
    }
    const std::string period = driver.period_s == 900    ? "EachQuarterHour"
                               : driver.period_s == 3600 ? "EachHour"
                                                         : "EachDay";
    return driver.form == Driver::loop ? period + "InALoop" : period;
}

const std::vector<Driver> drivers = {
    {Driver::each_second},    {Driver::worker},       {Driver::loop},
    {Driver::worker, 900},    {Driver::loop, 900},     // a quarter of an hour
    {Driver::worker, 3600},   {Driver::loop, 3600},    // an hour
    {Driver::worker, 86'400}, {Driver::loop, 86'400},  // a day
};

// The clock under a table, however it is driven.
class Driven {
public:
    Driven() = default;
    virtual ~Driven() = default;
    Driven(const Driven&) = delete;
    Driven& operator=(const Driven&) = delete;
    Driven(Driven&&) = delete;
    Driven& operator=(Driven&&) = delete;

    virtual void set_callback(ClockCallback function) = 0;
    [[nodiscard]] virtual std::error_code start() = 0;
    virtual void stop() = 0;

protected:
    // The handlers of the forms that tell what began, for a callback that is told nothing.
    static void call(ClockCallback function) {
        if (function != nullptr) {
            function();
        }
    }
};

class Threaded final : public Driven {
public:
    explicit Threaded(Pacing pacing) : clock(pacing) {}

    void set_callback(ClockCallback function) override {
        clock.set_callback(function);
    }

    [[nodiscard]] std::error_code start() override {
        return clock.start();
    }

    void stop() override {
        clock.stop();
    }

private:
    Clock clock;
};

class ThreadedPeriod final : public Driven {
public:
    explicit ThreadedPeriod(Period period) : clock(period) {}

    void set_callback(ClockCallback function) override {
        callback = function;
        clock.set_handler(&ThreadedPeriod::told, this);
    }

    [[nodiscard]] std::error_code start() override {
        return clock.start();
    }

    void stop() override {
        clock.stop();
    }

private:
    static void told(void* self, const Start& /*start*/) {
        call(static_cast<ThreadedPeriod*>(self)->callback);
    }

    std::atomic<ClockCallback> callback{nullptr};
    Clock clock;
};

// A loop as a taker writes one: wait for the handle, dispatch, until the clock stops.
class Looped final : public Driven {
public:
    // A minute as the first release asks for one, without a period.
    Looped() = default;
    explicit Looped(Period asked) : period(asked) {}

    Looped(const Looped&) = delete;
    Looped& operator=(const Looped&) = delete;
    Looped(Looped&&) = delete;
    Looped& operator=(Looped&&) = delete;

    ~Looped() override {
        clock.stop();
        if (loop != nullptr) {
            platform::join_thread(loop);
        }
    }

    void set_callback(ClockCallback function) override {
        callback = function;
    }

    [[nodiscard]] std::error_code start() override {
        const std::error_code error = period ? clock.start(*period, &Looped::told, this)
                                             : clock.start(&Looped::told_a_minute, this);
        if (error) {
            return error;
        }
        constexpr std::size_t stack_bytes = std::size_t{256} * 1024;
        return platform::start_thread(loop, &Looped::run, this, stack_bytes);
    }

    void stop() override {
        clock.stop();
    }

private:
    static void told_a_minute(void* self, const Minute& /*minute*/) {
        call(static_cast<Looped*>(self)->callback);
    }

    static void told(void* self, const Start& /*start*/) {
        call(static_cast<Looped*>(self)->callback);
    }

    static void run(void* self) {
        LoopClock& clock = static_cast<Looped*>(self)->clock;
        do {
            fake::wait_ready(clock.handle());
        } while (clock.dispatch());
    }

    std::optional<Period> period;
    LoopClock clock;
    std::atomic<ClockCallback> callback{nullptr};
    platform::Thread* loop = nullptr;
};

std::unique_ptr<Driven> driven(Driver driver) {
    if (driver.period_s != 60) {
        const Period period{driver.period_s};
        if (driver.form == Driver::loop) {
            return std::make_unique<Looped>(period);
        }
        return std::make_unique<ThreadedPeriod>(period);
    }
    if (driver.form == Driver::loop) {
        return std::make_unique<Looped>();
    }
    return std::make_unique<Threaded>(driver.form == Driver::each_second ? Pacing::each_second
                                                                         : Pacing::each_minute);
}

// Whether a row holds only for a minute: one whose leap second, a second of its own, stretches
// into no longer period.
template <class Row>
bool minutes_only(const Row& row) {
    if constexpr (requires { row.leap_second_at; }) {
        return row.leap_second_at != 0;
    } else {
        return false;
    }
}

// A table's row, with each driver. A row is told as a clock of a minute sees it; a longer
// period sees it stretched by its length over a minute's (every time from the start of the
// period that holds the row's first minute, every span, the zone's offsets), and as its rule
// reads only which period local time is in, the row means the same: "an hour back" is sixty
// periods back, "second 0" the period's first seconds.
template <class Row>
class Paced : public ::testing::TestWithParam<std::tuple<Row, Driver>> {
protected:
    void SetUp() override {
        fake::reset(at(10, 0, 30));
        calls.clear();
        clock = driven(driver());
    }

    // Lets the worker or the loop end before the clock waits for it.
    void TearDown() override {
        clock->stop();
        fake::run_freely();
    }

    // Resets the virtual platform to the row's wall time `wall_ms` (and the stretch to the
    // minute it is in), in a zone `zone_offset_s` east of UTC.
    void reset_at(std::int64_t wall_ms, std::int64_t zone_offset_s = 0) {
        row_origin = wall_ms - floor_mod(wall_ms, minute);
        origin = row_origin - floor_mod(row_origin, driver().period_s * second);
        fake::reset(when(wall_ms), offset(zone_offset_s));
    }

    // The same, then starts the clock with record_call as its callback.
    void start_at(std::int64_t wall_ms, std::int64_t zone_offset_s = 0) {
        reset_at(wall_ms, zone_offset_s);
        start_clock();
    }

    void start_clock() {
        clock->set_callback(record_call);
        ASSERT_FALSE(clock->start());
    }

    [[nodiscard]] const Row& row() const {
        return std::get<0>(this->GetParam());
    }

    [[nodiscard]] Driver driver() const {
        return std::get<1>(this->GetParam());
    }

    // Whether the clock looks each second; else it aims at each period's start.
    [[nodiscard]] bool looks_each_second() const {
        return driver().form == Driver::each_second;
    }

    // A row's span of time, time, zone offset and calls, for this driver's period.
    [[nodiscard]] std::int64_t span(std::int64_t ms) const {
        return ms * stretch();
    }

    [[nodiscard]] std::int64_t when(std::int64_t wall_ms) const {
        return origin + span(wall_ms - row_origin);
    }

    [[nodiscard]] std::int64_t offset(std::int64_t zone_offset_s) const {
        return zone_offset_s * stretch();
    }

    [[nodiscard]] std::vector<std::int64_t> when(std::vector<std::int64_t> times) const {
        for (std::int64_t& time : times) {
            time = when(time);
        }
        return times;
    }

    std::unique_ptr<Driven> clock;

private:
    [[nodiscard]] std::int64_t stretch() const {
        return driver().period_s / 60;
    }

    static std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) {
        const std::int64_t rest = value % divisor;
        return rest < 0 ? rest + divisor : rest;
    }

    std::int64_t row_origin = 0;
    std::int64_t origin = 0;
};

// Names a row of table `rows` with each driver that it holds for.
template <class Row>
auto with_each_driver(const std::vector<Row>& rows) {
    std::vector<std::tuple<Row, Driver>> runs;
    for (const Row& row : rows) {
        for (const Driver driver : drivers) {
            if (driver.period_s == 60 || !minutes_only(row)) {
                runs.emplace_back(row, driver);
            }
        }
    }
    return ::testing::ValuesIn(runs);
}

constexpr auto row_and_driver = [](const auto& info) {
    return std::get<0>(info.param).name + name_of(std::get<1>(info.param));
};

// Stop wakes the taker's loop: it ends in no time, with no look and no call more.
TEST(LoopClockTest, StopWakesTheLoopWhichEndsAtOnce) {
    fake::reset(at(10, 0, 59, 500));
    calls.clear();
    Looped looped;
    looped.set_callback(record_call);
    ASSERT_FALSE(looped.start());
    fake::advance(200);
    const std::size_t looks = fake::looks().size();
    looped.stop();
    fake::advance(0);
    EXPECT_EQ(fake::live_threads(), 0) << "the loop waits on after stop";
    EXPECT_EQ(fake::looks().size(), looks);
    fake::advance(2 * second);
    EXPECT_TRUE(calls.empty());
}

// Where a loop clock's stop comes from, and what the loop sees of it: what start or dispatch
// returns, the handle ready until the dispatch that says so, and quiet from then on, through a
// change of the zone, a set clock and later starts.
enum class StopFrom { before_a_dispatch, the_handler, another_thread_in_the_handler, start };

struct StopCase {
    std::string name;
    StopFrom from;

    friend void PrintTo(const StopCase& row, std::ostream* out) {
        *out << row.name;
    }
};

// Each stop with each period, a minute as the first release asks for one.
class LoopStop : public ::testing::TestWithParam<std::tuple<StopCase, std::int64_t>> {
protected:
    static StopFrom from() {
        return std::get<0>(GetParam()).from;
    }

    static std::int64_t period_ms() {
        return std::get<1>(GetParam()) * second;
    }

    static void handle(void* self, const Start& /*start*/) {
        auto& test = *static_cast<LoopStop*>(self);
        ++test.handled;
        if (from() == StopFrom::the_handler) {
            test.clock.stop();
        } else if (from() == StopFrom::another_thread_in_the_handler) {
            std::thread([&test] { test.clock.stop(); }).join();
        }
    }

    static void handle_a_minute(void* self, const Minute& /*minute*/) {
        handle(self, Start{});
    }

    [[nodiscard]] std::error_code start() {
        if (period_ms() == minute) {
            return clock.start(&LoopStop::handle_a_minute, this);
        }
        return clock.start(Period{std::get<1>(GetParam())}, &LoopStop::handle, this);
    }

    LoopClock clock;
    int handled = 0;
};

TEST_P(LoopStop, IsSaidOnceAndTheHandleStaysQuiet) {
    // Half a second before a start of each period.
    fake::reset(at(0, 0, 0) + period_ms() - 500);
    if (from() == StopFrom::start) {
        fake::while_next_opens([this] { clock.stop(); });
        EXPECT_EQ(start(), ClockError::stopped);
    } else {
        ASSERT_FALSE(start());
    }
    if (from() == StopFrom::before_a_dispatch) {
        clock.stop();
    }
    fake::advance(second);  // past the period's start
    ASSERT_TRUE(fake::is_ready(clock.handle())) << "the loop would not see the stop";
    EXPECT_FALSE(clock.dispatch());
    const bool called =
        from() == StopFrom::the_handler || from() == StopFrom::another_thread_in_the_handler;
    EXPECT_EQ(handled, called ? 1 : 0);
    EXPECT_FALSE(fake::is_ready(clock.handle())) << "ready after the dispatch that said so";
    fake::replace_zone_at(fake::now_ms() + 100, 3600);
    fake::advance(200);
    EXPECT_FALSE(fake::is_ready(clock.handle())) << "ready at a change of the zone";
    fake::shift_wall(-5 * second);
    EXPECT_FALSE(fake::is_ready(clock.handle())) << "ready at a set clock";
    fake::advance(2 * period_ms());
    EXPECT_FALSE(fake::is_ready(clock.handle())) << "ready at a later start";
    EXPECT_FALSE(clock.dispatch());
    EXPECT_EQ(handled, called ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    LoopClockTest, LoopStop,
    ::testing::Combine(::testing::Values(StopCase{"BeforeADispatch", StopFrom::before_a_dispatch},
                                         StopCase{"FromTheHandler", StopFrom::the_handler},
                                         StopCase{"FromAnotherThreadInTheHandler",
                                                  StopFrom::another_thread_in_the_handler},
                                         StopCase{"DuringStart", StopFrom::start}),
                       ::testing::Values(60, 900, 3600, 86'400)),
    [](const auto& row) {
        const std::int64_t period_s = std::get<1>(row.param);
        return std::get<0>(row.param).name + (period_s == 60     ? ""
                                              : period_s == 900  ? "EachQuarterHour"
                                              : period_s == 3600 ? "EachHour"
                                                                 : "EachDay");
    });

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

using SteadyPolling = Paced<SteadyCase>;

TEST_P(SteadyPolling, CallsOncePerFullMinute) {
    reset_at(row().start, row().zone_offset_s);
    if (row().leap_second_at != 0) {
        fake::insert_leap_second_at(row().leap_second_at);
    }
    start_clock();
    fake::advance(span(row().run_for));
    EXPECT_EQ(calls, looks_each_second() ? row().calls : when(on_the_second(row().calls)));
}

INSTANTIATE_TEST_SUITE_P(
    Clock, SteadyPolling,
    with_each_driver<SteadyCase>(
        {SteadyCase{"SecondZeroFires", at(10, 0, 58, 500), 3 * second, {at(10, 1, 0, 500)}},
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
                    {at_on(2026, 12, 1, 0, 0, 0, 500)}}}),
    row_and_driver);

// Late polls, as a busy machine makes them: the minute whose second 0 no poll saw is called
// once, at the first poll after it.
struct LateCase {
    std::string name;
    std::int64_t start;
    std::vector<std::int64_t> lateness;  // added to each sleep in turn, then 0
    std::int64_t run_for;
    std::vector<std::int64_t> calls;
    std::vector<std::int64_t> minute_calls;  // paced each minute, whose first sleep ends on it
    std::int64_t zone_offset_s = 0;
    std::int64_t leap_second_at = 0;  // a calendar time that reads second 60, if not 0

    friend void PrintTo(const LateCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using LatePolling = Paced<LateCase>;

TEST_P(LatePolling, SkippedSecondZeroIsCalledOnce) {
    std::vector<std::int64_t> lateness = row().lateness;
    for (std::int64_t& late : lateness) {
        late = span(late);
    }
    std::size_t next = 0;
    reset_at(row().start, row().zone_offset_s);
    if (row().leap_second_at != 0) {
        fake::insert_leap_second_at(row().leap_second_at);
    }
    fake::set_oversleep(
        [lateness, next]() mutable { return next < lateness.size() ? lateness[next++] : 0; });
    start_clock();
    fake::advance(span(row().run_for));
    EXPECT_EQ(calls, looks_each_second() ? row().calls : when(row().minute_calls));
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LatePolling,
    with_each_driver<LateCase>(
        {// 59.4, then 01.1: second 0 stepped over. Each minute: 00.0, then 01.1 (a minute late).
         LateCase{"OverSecondZero",
                  at(10, 0, 58, 400),
                  {0, 700},
                  5 * second,
                  {at(10, 1, 1, 100)},
                  {at(10, 1, 0)}},
         // The first sleep 1.1 s late: over second 0 either way.
         LateCase{"WokenOverSecondZero",
                  at(10, 0, 58, 900),
                  {1100},
                  5 * second,
                  {at(10, 1, 1, 0)},
                  {at(10, 1, 1, 100)}},
         // 59.9, then 01.0: the same, from the other side of the second.
         LateCase{"OverSecondZeroBy100Ms",
                  at(10, 0, 58, 900),
                  {0, 100},
                  5 * second,
                  {at(10, 1, 1, 0)},
                  {at(10, 1, 0)}},
         // A stall of 90 s passes a minute and a half: one call, not two.
         LateCase{"LongStall",
                  at(10, 0, 50),
                  {90 * second},
                  100 * second,
                  {at(10, 2, 21)},
                  {at(10, 2, 30)}},
         // A stall of exactly a minute lands on the same second of the next minute.
         LateCase{"StallOfOneMinute",
                  at(10, 0, 20),
                  {59 * second},
                  99 * second,
                  {at(10, 1, 20)},
                  {at(10, 1, 59)}},
         // Local 59.4, then 01.1, half a minute east: UTC's seconds 29 and 31.
         LateCase{"OverSecondZeroHalfAMinuteEast",
                  at(10, 0, 28, 400),
                  {0, 700},
                  5 * second,
                  {at(10, 0, 31, 100)},
                  {at(10, 0, 30)},
                  half_a_minute_east},
         LateCase{"WokenOverSecondZeroHalfAMinuteEast",
                  at(10, 0, 28, 900),
                  {1100},
                  5 * second,
                  {at(10, 0, 31, 0)},
                  {at(10, 0, 31, 100)},
                  half_a_minute_east},
         // Late, but second 0 still seen: the call comes there, and no second one after it.
         LateCase{"LateButInSecondZero",
                  at(10, 0, 58, 100),
                  {0, 800},
                  4 * second,
                  {at(10, 1, 0, 900)},
                  {at(10, 1, 0)}},
         LateCase{"WokenLateInSecondZero",
                  at(10, 0, 58, 100),
                  {900},
                  4 * second,
                  {at(10, 1, 0)},
                  {at(10, 1, 0, 900)}},
         // Over midnight at a month's end, and at a year's end: the minute that begins is in
         // another day, month and year, and still the next one.
         LateCase{"OverMidnightAtAMonthsEnd",
                  at_on(2026, 11, 30, 23, 59, 58, 400),
                  {0, 700},
                  5 * second,
                  {at_on(2026, 12, 1, 0, 0, 1, 100)},
                  {at_on(2026, 12, 1, 0, 0, 0)}},
         LateCase{"WokenOverMidnightAtAYearsEnd",
                  at_on(2026, 12, 31, 23, 59, 58, 400),
                  {1700},
                  5 * second,
                  {at_on(2027, 1, 1, 0, 0, 1, 100)},
                  {at_on(2027, 1, 1, 0, 0, 1, 700)}},
         // 23:59:59.4, then over 23:59:60 and 00:00:00 to 00:00:01.1: one call. Each minute:
         // 00:00:00.0, the leap second counted in the minute's length.
         LateCase{"OverALeapSecondIntoTheNextMinute",
                  leap_plus(-2 * second + 400),
                  {0, 1700},
                  6 * second,
                  {leap_plus(2 * second + 100)},
                  {leap_plus(second)},
                  0,
                  leap_second}}),
    row_and_driver);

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

using WallClockJump = Paced<JumpCase>;

// Paced each minute, the worker wakes as the wall clock is set, and then at its next second 0.
TEST_P(WallClockJump, CallsOnlyWhenAFullMinuteBegan) {
    start_at(row().start);
    fake::advance(span(second));
    ASSERT_TRUE(calls.empty());
    fake::shift_wall(span(row().shift));
    fake::advance(span(second));
    EXPECT_EQ(calls.size(), row().calls ? 1U : 0U) << "at " << fake::time_of_day(fake::wall_ms());
}

INSTANTIATE_TEST_SUITE_P(
    Clock, WallClockJump,
    with_each_driver<JumpCase>(
        {// 10:00:31.5, then 10:00:12.5: the seconds read lower, but no minute began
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
         JumpCase{"ForwardHours", at(10, 0, 10, 500), 180 * minute + 1 * second, true}}),
    row_and_driver);

// Someone sets the wall clock in second 0, just after the call: by a little either way, by
// nothing (a sleep until a wall time ends all the same), or back by less than a second. Second
// 0 reads again, but the minute began once.
struct SecondZeroSetCase {
    std::string name;
    std::int64_t shift;

    friend void PrintTo(const SecondZeroSetCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using WallClockSetInSecondZero = Paced<SecondZeroSetCase>;

TEST_P(WallClockSetInSecondZero, CallsForTheMinuteOnce) {
    start_at(at(10, 0, 59, 400));
    fake::advance(span(1200));  // 10:01:00.6, after the call with either pacing
    ASSERT_EQ(calls.size(), 1U);
    fake::shift_wall(span(row().shift));
    fake::advance(span(second));
    EXPECT_EQ(calls.size(), 1U) << "called again at " << fake::time_of_day(calls.back());
    fake::advance(span(minute));  // over the next minute's second 0
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls.back() / span(minute), when(at(10, 2, 0)) / span(minute))
        << "the next call at " << fake::time_of_day(calls.back());
}

// Someone sets the wall clock back, and the next look comes late, past the second 0 of a minute
// that then begins (the process suspended, the worker held off the processor): that minute
// brings its call, though a later minute was read before the setting.
struct BackThenLateCase {
    std::string name;
    std::int64_t shift;        // at 10:00:30.5
    std::int64_t late_over;    // the wall time that the late look passes over
    std::int64_t minute_told;  // the call's minute

    friend void PrintTo(const BackThenLateCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using WallClockSetBackThenLate = Paced<BackThenLateCase>;

TEST_P(WallClockSetBackThenLate, TheMinuteThatBeginsCalls) {
    start_at(at(10, 0, 29, 500));
    fake::advance(span(second));  // 10:00:30.5, the first look
    // Held off from just before the second 0 to well after it: set before the wall clock, so
    // that each sleep begun after the setting, in any thread, is held off.
    const std::int64_t late_over = when(row().late_over);
    const std::int64_t wall_then = fake::wall_ms() + span(row().shift);
    fake::suspend_at(fake::now_ms() + (late_over - span(300) - wall_then), span(2 * second));
    fake::shift_wall(span(row().shift));
    fake::advance(late_over - fake::wall_ms() + span(3 * second));
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls.front() / span(minute), when(row().minute_told) / span(minute))
        << "called at " << fake::time_of_day(calls.front());
    EXPECT_GE(calls.front(), late_over + span(1500)) << "not late: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Clock, WallClockSetBackThenLate,
                         with_each_driver<BackThenLateCase>(
                             {// 09:59:50.5, then late over 10:00:00
                              {"OverAMinuteBack", -40 * second, at(10, 0, 0), at(10, 0, 0)},
                              // 10:00:10.5, then late over 10:01:00
                              {"WithinTheMinute", -20 * second, at(10, 1, 0), at(10, 1, 0)},
                              // 09:00:30.5, an hour back, then late over 09:01:00
                              {"AnHourBack", -60 * minute, at(9, 1, 0), at(9, 1, 0)}}),
                         row_and_driver);

// The virtual platform sets the wall clock when its time comes, ending a long wait for an alarm
// until a wall time there, as the kernel does; not when that wait would have ended.
TEST(FakePlatform, WallClockSetAtItsTimeEndsALongWait) {
    fake::reset(at(11, 0, 0));
    fake::shift_wall_at(at(11, 15, 0), 5 * minute);
    fake::run_freely();
    const fake::Participant waiting;
    platform::Alarm* alarm = nullptr;
    ASSERT_FALSE(platform::open_alarm(alarm, false));
    platform::alarm_until(*alarm, at(12, 0, 0) / second);
    platform::wait_alarm(*alarm);
    EXPECT_EQ(fake::time_of_day(fake::now_ms()), fake::time_of_day(at(11, 15, 0)));
    EXPECT_EQ(fake::wall_ms(), at(11, 20, 0));
    platform::close_alarm(alarm);
}

INSTANTIATE_TEST_SUITE_P(Clock, WallClockSetInSecondZero,
                         with_each_driver<SecondZeroSetCase>({{"ForwardTenMilliseconds", 10},
                                                              {"ToTheSameTime", 0},
                                                              {"BackTenMilliseconds", -10},
                                                              {"BackHalfASecond", -500}}),
                         row_and_driver);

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

using ZoneChange = Paced<ZoneChangeCase>;

// Paced each minute, the worker aims at the zone's next second 0 as the zone will have it.
TEST_P(ZoneChange, CallsOnlyWhenAFullMinuteOfLocalTimeBegan) {
    const ZoneChangeCase& c = row();
    reset_at(c.start, c.offset_s);
    fake::change_zone_at(when(c.changes_at) / second, offset(c.offset_after_s));
    start_clock();
    fake::advance(span(c.run_for));
    EXPECT_EQ(calls, looks_each_second() ? c.calls : when(on_the_second(c.calls)));
}

INSTANTIATE_TEST_SUITE_P(
    Clock, ZoneChange,
    with_each_driver<ZoneChangeCase>(
        {// Summer time half a minute ahead ends: local 02:59:59.5, then 02:59:30.5.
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
                        {at(10, 0, 45, 500)}},
         // The same a second after the look: each_minute's aim is that very second.
         ZoneChangeCase{"ForwardIntoTheNextMinuteASecondAfterTheLook",
                        at(10, 0, 43, 500),
                        0,
                        at(10, 0, 44),
                        30,
                        3 * second,
                        {at(10, 0, 44, 500)}},
         // Local 10:00:29.5, then 10:00:00.5: back onto the same minute's second 0, which the
         // zone brings on the way to the minute's end.
         ZoneChangeCase{"BackOntoTheSameMinutesSecondZero",
                        at(10, 0, 28, 500),
                        0,
                        at(10, 0, 30),
                        -30,
                        3 * second,
                        {at(10, 0, 30, 500)}}}),
    row_and_driver);

// The system's zone replaced while the clock runs (a new /etc/localtime, as timedatectl writes
// it), from UTC to another, in the middle of a minute. Local time moved forward brings a call
// at once, when it is replaced, as a wall clock set forward does, whatever the pacing. Moved
// back, it brings none until second 0, which a clock looking each second sees at its look.
struct ZoneReplacedCase {
    std::string name;
    std::int64_t start;
    std::int64_t replaced_at;
    std::int64_t offset_after_s;
    std::int64_t run_for;
    std::vector<std::int64_t> calls;        // looking each second
    std::vector<std::int64_t> aimed_calls;  // aiming at each minute

    friend void PrintTo(const ZoneReplacedCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using ZoneReplaced = Paced<ZoneReplacedCase>;

TEST_P(ZoneReplaced, IsFollowedAtOnceWhereTheRuleSays) {
    reset_at(row().start);
    fake::replace_zone_at(when(row().replaced_at), offset(row().offset_after_s));
    start_clock();
    fake::advance(span(row().run_for));
    EXPECT_EQ(calls, looks_each_second() ? row().calls : when(row().aimed_calls));
}

constexpr std::int64_t nine_hours_s = std::int64_t{9} * 3600;

INSTANTIATE_TEST_SUITE_P(
    Clock, ZoneReplaced,
    with_each_driver<ZoneReplacedCase>(
        {// Local 10:00:20, then 19:00:20.
         ZoneReplacedCase{"ForwardHours",
                          at(10, 0, 10, 500),
                          at(10, 0, 20),
                          nine_hours_s,
                          15 * second,
                          {at(10, 0, 20)},
                          {at(10, 0, 20)}},
         // Local 10:00:20, then 01:00:20: the next call at the next second 0.
         ZoneReplacedCase{"BackHours",
                          at(10, 0, 10, 500),
                          at(10, 0, 20),
                          -nine_hours_s,
                          55 * second,
                          {at(10, 1, 0, 500)},
                          {at(10, 1, 0)}},
         // Local 10:00:50, then 10:01:05: a minute began.
         ZoneReplacedCase{"ForwardSecondsIntoTheNextMinute",
                          at(10, 0, 40, 500),
                          at(10, 0, 50),
                          15,
                          15 * second,
                          {at(10, 0, 50)},
                          {at(10, 0, 50)}},
         // Local 10:00:20, then 10:00:35: the minute begins 25 s later, not 40.
         ZoneReplacedCase{"ForwardSecondsWithinTheMinute",
                          at(10, 0, 10, 500),
                          at(10, 0, 20),
                          15,
                          40 * second,
                          {at(10, 0, 45, 500)},
                          {at(10, 0, 45)}},
         // Local 10:00:05, then 09:59:50: second 0 again 15 s later, which begins the minute
         // anew, as a wall clock set back onto it does.
         ZoneReplacedCase{"BackSecondsOverSecondZero",
                          at(10, 0, 2, 500),
                          at(10, 0, 5),
                          -15,
                          20 * second,
                          {at(10, 0, 15, 500)},
                          {at(10, 0, 15)}},
         // Half a minute west: local 10:00:20, then 09:59:50.
         ZoneReplacedCase{"BackHalfAMinuteOverSecondZero",
                          at(10, 0, 10, 500),
                          at(10, 0, 20),
                          -30,
                          25 * second,
                          {at(10, 0, 30, 500)},
                          {at(10, 0, 30)}}}),
    row_and_driver);

TEST_F(ClockTest, WithoutCallbackKeepsPollingUntilOneIsSet) {
    fake::reset(at(10, 0, 30));
    ASSERT_FALSE(clock->start());
    fake::advance(minute);
    EXPECT_EQ(fake::looks().size(), 61U) << "one look at starting, then one a second";
    clock->set_callback(record_call);
    fake::advance(minute);
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 2, 0)});
}

TEST_F(ClockTest, SetCallbackReplacesTheEarlierOne) {
    static std::atomic<int> replaced_calls{0};
    replaced_calls = 0;
    start_at(at(10, 0, 58));
    clock->set_callback([] { ++replaced_calls; });
    clock->set_callback(record_call);
    fake::advance(3 * second);
    EXPECT_EQ(replaced_calls, 0);
    EXPECT_EQ(calls.size(), 1U);
}

// A clock runs once: what start would do after stop, or on a running clock, is an error, and
// no thread is left behind.
TEST_F(ClockTest, StopBeforeStartMakesStartAnError) {
    clock->stop();
    fake::reset(at(10, 0, 59, 500));
    clock->set_callback(record_call);
    EXPECT_EQ(clock->start(), std::errc::operation_canceled);
    EXPECT_EQ(fake::live_threads(), 0);
    fake::advance(2 * second);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ClockTest, StartAfterStopIsAnError) {
    start_at(at(10, 0, 30));
    fake::advance(second);
    clock->stop();
    fake::advance(0);
    ASSERT_EQ(fake::live_threads(), 0);
    const int sleeps = fake::sleeps();
    EXPECT_EQ(clock->start(), std::errc::operation_canceled);
    EXPECT_EQ(fake::live_threads(), 0);
    EXPECT_EQ(fake::sleeps(), sleeps);
}

TEST_F(ClockTest, SecondStartIsAnErrorAndAMinuteBringsOneCall) {
    start_at(at(10, 0, 58, 200));
    fake::advance(500);
    EXPECT_EQ(clock->start(), std::errc::connection_already_in_progress);
    EXPECT_EQ(fake::live_threads(), 1);
    fake::advance(2 * minute);
    EXPECT_EQ(calls, (std::vector<std::int64_t>{at(10, 1, 0, 200), at(10, 2, 0, 200)}));
}

// A clock made with each pacing.
class EachPacing : public ClockTest, public ::testing::WithParamInterface<Pacing> {};

// Stop wakes the worker: it ends in no time, with no look and no call more.
TEST_P(EachPacing, WakesTheWorkerWhichEndsAtOnce) {
    fake::reset(at(10, 0, 59, 500));
    clock = std::make_unique<Clock>(GetParam());
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(200);
    const std::size_t looks = fake::looks().size();
    clock->stop();
    fake::advance(0);
    EXPECT_EQ(fake::live_threads(), 0) << "the worker sleeps on after stop";
    EXPECT_EQ(fake::looks().size(), looks);
    fake::advance(2 * second);
    EXPECT_TRUE(calls.empty());
}

// Destruction stops the clock and waits for the worker, which ends at once: no virtual time
// needs to pass, or the fake reports a stuck run.
TEST_P(EachPacing, DestructionWithoutStopEndsTheSleepingWorker) {
    auto doomed = std::make_unique<Clock>(GetParam());
    doomed->set_callback(record_call);
    ASSERT_FALSE(doomed->start());
    ASSERT_EQ(fake::sleeps(), 1);
    doomed.reset();
    EXPECT_EQ(fake::live_threads(), 0);
    EXPECT_EQ(fake::now_ms(), at(10, 0, 30));
}

// "Call me for the next three minutes": stop from inside the callback.
TEST_P(EachPacing, FromTheCallbackEndsTheClock) {
    static Clock* stopping = nullptr;
    fake::reset(at(10, 0, 30));
    clock = std::make_unique<Clock>(GetParam());
    stopping = clock.get();
    clock->set_callback([] {
        record_call();
        if (calls.size() == 3) {
            stopping->stop();
        }
    });
    ASSERT_FALSE(clock->start());
    fake::advance(10 * minute);
    EXPECT_EQ(calls, (std::vector<std::int64_t>{at(10, 1, 0), at(10, 2, 0), at(10, 3, 0)}));
    EXPECT_EQ(fake::live_threads(), 0);
}

// The scheduler holds the new worker off its processor for a second and a half, over the next
// minute's start: that minute still brings its call, as start took the baseline.
TEST_P(EachPacing, AWorkerHeldOffOverTheMinuteStillCallsForIt) {
    fake::reset(at(10, 0, 59, 500));
    fake::hold_up_new_thread(1500);
    clock = std::make_unique<Clock>(GetParam());
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(3 * second);
    // At once as it runs: each second, its first tick (a second after start) has passed; each
    // minute, the minute is due.
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 1)});
}

// Set back from one second 0 onto an earlier minute's: that second 0 begins its minute again.
TEST_P(EachPacing, SetBackFromSecondZeroOntoAnEarlierOneCalls) {
    fake::reset(at(10, 0, 59, 400));
    clock = std::make_unique<Clock>(GetParam());
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(1200);  // 10:01:00.6, after the call
    ASSERT_EQ(calls.size(), 1U);
    fake::shift_wall(-(minute + 500));  // 10:00:00.1
    fake::advance(second);
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls.back() / minute, at(10, 0, 0) / minute)
        << "called at " << fake::time_of_day(calls.back());
}

// The worker names itself, so that a thread list tells it from its taker's.
TEST_P(EachPacing, WorkerIsNamed) {
    clock = std::make_unique<Clock>(GetParam());
    ASSERT_FALSE(clock->start());
    EXPECT_EQ(fake::thread_names(), std::vector<std::string>{"wakeup clock"});
}

INSTANTIATE_TEST_SUITE_P(Clock, EachPacing,
                         ::testing::Values(Pacing::each_second, Pacing::each_minute),
                         [](const auto& row) { return name_of(row.param); });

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
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(31 * second);  // 31.5 to 00.5
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 0, 500)});
}

// The first good reading comes at second 0, after readings without a local form (start's and
// the first look's): it has no baseline to compare with, and second 0 begins its minute.
TEST_F(ClockTest, FirstGoodReadingAtSecondZeroCalls) {
    fake::reset(at(10, 0, 58, 500));
    fake::fail_conversion_at(at(10, 0, 58) / second);
    fake::fail_conversion_at(at(10, 0, 59) / second);
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(2 * second);
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 0, 500)});
}

// Paced each minute, a look without a local form gives no aim: the worker looks a second
// later, and the minute that began since the last good reading brings its call then.
TEST_F(ClockTest, EachMinuteLooksASecondAfterALookThatToldNothing) {
    fake::reset(at(10, 0, 30, 500));
    fake::fail_conversion_at(at(10, 1, 0) / second);
    clock = std::make_unique<Clock>(Pacing::each_minute);
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(32 * second);
    EXPECT_EQ(fake::looks(),
              (std::vector<std::int64_t>{at(10, 0, 30, 500), at(10, 1, 0), at(10, 1, 1)}));
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 1)});
}

// Each second keeps the phase of its start however late each look ends (the scheduler, or the
// look's own work): the period is the timer's, not the sum of the sleeps.
TEST_F(ClockTest, EachSecondKeepsItsPhaseHoweverLateItsLooks) {
    constexpr std::int64_t late = 120;
    const std::int64_t start = at(10, 0, 30, 250);
    fake::reset(start);
    fake::set_oversleep([] { return late; });
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
    fake::advance(3 * minute);
    const std::vector<std::int64_t> looks = fake::looks();
    ASSERT_GT(looks.size(), 170U);
    for (std::size_t k = 1; k < looks.size(); ++k) {
        ASSERT_EQ(looks[k], start + static_cast<std::int64_t>(k) * second + late)
            << "look " << k << " at " << fake::time_of_day(looks[k]);
    }
    EXPECT_EQ(calls,
              (std::vector<std::int64_t>{at(10, 1, 0, 370), at(10, 2, 0, 370), at(10, 3, 0, 370)}));
}

// A clock made without a pacing and stopped stays stopped when a handler with a context makes
// its state.
TEST_F(ClockTest, StoppedBeforeAHandlerWithAContextStaysStopped) {
    clock->stop();
    clock->set_callback([](void*, const std::tm&) {}, nullptr);
    EXPECT_EQ(clock->start(), ClockError::stopped);
    EXPECT_EQ(fake::live_threads(), 0);
}

// A stop from another thread while the worker fails to start wins: the clock stays stopped.
TEST_F(ClockTest, StopDuringAFailedStartStaysAStop) {
    fake::reset(at(10, 0, 58, 500));
    Clock* racing = clock.get();
    fake::fail_next_start(std::errc::resource_unavailable_try_again, [racing] { racing->stop(); });
    EXPECT_EQ(clock->start(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(clock->start(), ClockError::stopped);
    EXPECT_EQ(fake::live_threads(), 0);
}

TEST_F(ClockTest, FailedStartIsReportedAndLeavesTheClockAsItWas) {
    fake::reset(at(10, 0, 58, 500));
    clock->set_callback(record_call);
    fake::fail_next_start(std::errc::resource_unavailable_try_again);
    EXPECT_EQ(clock->start(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(fake::live_threads(), 0);
    fake::fail_next_open(std::errc::too_many_files_open);
    EXPECT_EQ(std::make_unique<Clock>(Pacing::each_minute)->start(),
              std::errc::too_many_files_open);
    ASSERT_FALSE(clock->start());
    fake::advance(2 * second);
    EXPECT_EQ(calls.size(), 1U);
}

// What a handler was called with, and when.
struct HandlerCall {
    std::int64_t wall_ms;
    const void* context;
    std::tm minute;
};

std::vector<HandlerCall> handler_calls;

void record_handler_call(void* context, const std::tm& local_minute) {
    handler_calls.push_back({fake::wall_ms(), context, local_minute});
}

// The local time of a handler's minute, as hh:mm:ss.
std::string clock_face(const std::tm& face) {
    const auto two = [](int value) {
        return std::string(value < 10 ? "0" : "") + std::to_string(value);
    };
    return two(face.tm_hour) + ":" + two(face.tm_min) + ":" + two(face.tm_sec);
}

// The handler gets its context and the local minute, at second 0, also in a zone whose offset
// is not whole minutes; a call that comes late (after a long call) is for the latest minute.
TEST_P(EachPacing, HandlerGetsItsContextAndTheMinute) {
    handler_calls.clear();
    fake::reset(at(10, 0, 50), half_a_minute_east);  // local 10:01:20
    clock = std::make_unique<Clock>(GetParam());
    int context = 0;
    clock->set_callback(record_handler_call, &context);
    ASSERT_FALSE(clock->start());
    fake::advance(minute);
    ASSERT_EQ(handler_calls.size(), 1U);
    EXPECT_EQ(handler_calls[0].context, &context);
    EXPECT_EQ(clock_face(handler_calls[0].minute), "10:02:00");
    EXPECT_EQ(handler_calls[0].minute.tm_mday, 22);
    EXPECT_EQ(handler_calls[0].minute.tm_mon, 11);
    EXPECT_EQ(handler_calls[0].minute.tm_year, 126);
    EXPECT_EQ(handler_calls[0].minute.tm_wday, 2);
}

TEST_P(EachPacing, LateCallIsForTheLatestMinute) {
    handler_calls.clear();
    fake::reset(at(10, 0, 30));
    clock = std::make_unique<Clock>(GetParam());
    clock->set_callback(
        [](void* context, const std::tm& local_minute) {
            record_handler_call(context, local_minute);
            if (handler_calls.size() == 1) {
                platform::sleep_ms(70 * second);  // a long call: past 10:02:00
            }
        },
        nullptr);
    ASSERT_FALSE(clock->start());
    fake::advance(3 * minute);
    ASSERT_EQ(handler_calls.size(), 3U);
    EXPECT_EQ(clock_face(handler_calls[0].minute), "10:01:00");
    EXPECT_EQ(clock_face(handler_calls[1].minute), "10:02:00");
    EXPECT_GE(handler_calls[1].wall_ms, at(10, 2, 10)) << "the call for 10:02 came on time";
    EXPECT_EQ(clock_face(handler_calls[2].minute), "10:03:00");
}

// Either form replaces the other, also from inside the callback, whose next call is the new one.
TEST_P(EachPacing, SetCallbackFromTheCallbackTakesTheNextCall) {
    static Clock* replacing = nullptr;
    handler_calls.clear();
    fake::reset(at(10, 0, 30));
    clock = std::make_unique<Clock>(GetParam());
    replacing = clock.get();
    clock->set_callback([] {
        record_call();
        replacing->set_callback(record_handler_call, nullptr);
    });
    ASSERT_FALSE(clock->start());
    fake::advance(2 * minute);
    EXPECT_EQ(calls, std::vector<std::int64_t>{at(10, 1, 0)});
    ASSERT_EQ(handler_calls.size(), 1U);
    EXPECT_EQ(handler_calls[0].wall_ms, at(10, 2, 0));
    clock->set_callback(record_call);
    fake::advance(minute);
    EXPECT_EQ(calls, (std::vector<std::int64_t>{at(10, 1, 0), at(10, 3, 0)}));
    EXPECT_EQ(handler_calls.size(), 1U);
}

// set_callback from another thread returns only once the call in progress has: after it, the
// old function is never running, and its code may go.
TEST_F(ClockTest, SetCallbackWaitsForTheCallInProgress) {
    static std::atomic<bool> in_call{false};
    static std::atomic<bool> may_return{false};
    in_call = false;
    may_return = false;
    fake::reset(at(10, 0, 59, 500));
    clock->set_callback([] {
        in_call = true;
        while (!may_return) {
            std::this_thread::yield();
        }
        in_call = false;
    });
    ASSERT_FALSE(clock->start());
    std::thread time_passes([] { fake::advance(second); });
    while (!in_call) {
        std::this_thread::yield();
    }
    std::atomic<bool> replaced{false};
    std::atomic<bool> in_call_as_replaced{true};
    std::thread replacer([&] {
        clock->set_callback(record_call);
        in_call_as_replaced = in_call.load();
        replaced = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced) << "set_callback returned while the old callback ran";
    may_return = true;
    replacer.join();
    time_passes.join();
    EXPECT_FALSE(in_call_as_replaced);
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
    clock->set_callback(record_call);
    ASSERT_FALSE(clock->start());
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
