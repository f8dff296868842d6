// The clock's periods against virtual time: each period (a second, a quarter of an hour, an
// hour, two hours, a day) with each form (a worker of the clock's own, a taker's loop), told in
// periods so that one row means the same with each; then the rows that only some periods have.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace wakeup {
namespace {

using fake::second;

// 2026-12-22 00:00:00 UTC, where every period of the day starts.
constexpr std::int64_t day_start = fake::at(0, 0, 0);

// What the handler heard: when (wall time, ms) and the start it was told.
struct Heard {
    std::int64_t wall_ms;
    Start start;
};

// The fake runs one participant at a time and hands over through its lock, so the worker's
// writes are seen by the test.
std::vector<Heard> heard;

void record(void* /*context*/, const Start& start) {
    heard.push_back({fake::wall_ms(), start});
}

std::vector<std::int64_t> times_heard() {
    std::vector<std::int64_t> times;
    times.reserve(heard.size());
    for (const Heard& each : heard) {
        times.push_back(each.wall_ms);
    }
    return times;
}

enum class Form { worker, loop };

// The clock under a table, in either form, with record as its handler.
class Under {
public:
    Under() = default;
    virtual ~Under() = default;
    Under(const Under&) = delete;
    Under& operator=(const Under&) = delete;
    Under(Under&&) = delete;
    Under& operator=(Under&&) = delete;

    [[nodiscard]] virtual std::error_code start() = 0;
    [[nodiscard]] virtual std::optional<Start> now() const = 0;
    virtual void stop() = 0;
};

class Worker final : public Under {
public:
    Worker(Period period, Calls calls) : clock(period, calls) {
        clock.set_handler(&record, nullptr);
    }

    [[nodiscard]] std::error_code start() override {
        return clock.start();
    }

    [[nodiscard]] std::optional<Start> now() const override {
        return clock.now();
    }

    void stop() override {
        clock.stop();
    }

private:
    Clock clock;
};

// A loop as a taker writes one: wait for the handle, dispatch, until the clock stops.
class Loop final : public Under {
public:
    Loop(Period asked, Calls told) : period(asked), calls(told) {}

    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    Loop(Loop&&) = delete;
    Loop& operator=(Loop&&) = delete;

    ~Loop() override {
        clock.stop();
        if (thread != nullptr) {
            platform::join_thread(thread);
        }
    }

    [[nodiscard]] std::error_code start() override {
        if (const std::error_code error = clock.start(period, &record, nullptr, calls)) {
            return error;
        }
        constexpr std::size_t stack_bytes = std::size_t{256} * 1024;
        return platform::start_thread(thread, &Loop::run, &clock, stack_bytes);
    }

    [[nodiscard]] std::optional<Start> now() const override {
        return clock.now();
    }

    void stop() override {
        clock.stop();
    }

private:
    static void run(void* clock) {
        LoopClock& own = *static_cast<LoopClock*>(clock);
        do {
            fake::wait_ready(own.handle());
        } while (own.dispatch());
    }

    Period period;
    Calls calls;
    LoopClock clock;
    platform::Thread* thread = nullptr;
};

std::unique_ptr<Under> made(Form form, Period period, Calls calls = Calls::at_starts) {
    if (form == Form::loop) {
        return std::make_unique<Loop>(period, calls);
    }
    return std::make_unique<Worker>(period, calls);
}

std::string name_of(Period period) {
    switch (period.seconds) {
        case 1:
            return "Second";
        case 900:
            return "QuarterHour";
        case 3600:
            return "Hour";
        case 7200:
            return "TwoHours";
        case 86'400:
            return "Day";
        default:
            return std::to_string(period.seconds) + "s";
    }
}

std::string name_of(Form form) {
    return form == Form::loop ? "InALoop" : "OnAWorker";
}

const std::vector<Period> periods = {Period::second(), Period::minutes(15), Period::hours(1),
                                     Period::hours(2), Period::day()};

// The wall time `periods` periods and `ms` milliseconds from day_start, in ms; local time
// being the zone's, `offset_s` east of UTC.
struct When {
    std::int64_t periods;
    std::int64_t ms;
};

class EachPeriod : public ::testing::TestWithParam<std::tuple<Period, Form>> {
protected:
    void SetUp() override {
        heard.clear();
    }

    void TearDown() override {
        if (clock) {
            clock->stop();
        }
        fake::run_freely();
        clock.reset();
    }

    [[nodiscard]] static Period period() {
        return std::get<0>(GetParam());
    }

    [[nodiscard]] static Form form() {
        return std::get<1>(GetParam());
    }

    [[nodiscard]] static std::int64_t length_ms() {
        return period().seconds * second;
    }

    [[nodiscard]] std::int64_t wall(When when) const {
        return day_start + when.periods * length_ms() + when.ms - offset_s * second;
    }

    // Starts the clock at `when`, asked for `calls`, once `planned` has planned what the fake
    // does meanwhile.
    void start_at(When when, Calls calls = Calls::at_starts,
                  const std::function<void()>& planned = nullptr) {
        fake::reset(wall(when), offset_s);
        if (planned) {
            planned();
        }
        clock = made(form(), period(), calls);
        ASSERT_FALSE(clock->start());
    }

    std::int64_t offset_s = 5 * 3600 + 1800;  // east of UTC, as India's
    std::unique_ptr<Under> clock;
};

// Whether `local` reads a start of `period`: a multiple of its length past midnight.
bool reads_a_start(const std::tm& local, Period period) {
    const std::int64_t into_day =
        (std::int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + local.tm_sec;
    return into_day % period.seconds == 0;
}

TEST_P(EachPeriod, EachStartCallsOnceAtItsStartAndTellsIt) {
    start_at({3, -length_ms() / 2});
    fake::advance(3 * length_ms());
    ASSERT_EQ(times_heard(), (std::vector{wall({3, 0}), wall({4, 0}), wall({5, 0})}));
    for (const Heard& each : heard) {
        EXPECT_EQ(each.start.time * second, each.wall_ms);
        EXPECT_EQ(each.start.why, Why::period_began);
        EXPECT_TRUE(reads_a_start(each.start.local, period())) << each.start.local.tm_hour;
    }
}

TEST_P(EachPeriod, ALateLookCallsOnceForTheLatestStart) {
    start_at({3, -length_ms() / 2}, Calls::at_starts, [this] {
        fake::suspend_at(wall({3, -1}), 2 * length_ms() + length_ms() / 4);
    });
    fake::advance(3 * length_ms());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().wall_ms, wall({5, length_ms() / 4 - 1}));
    EXPECT_EQ(heard.front().start.time * second, wall({5, 0}));
    EXPECT_EQ(heard.size(), 1U) << "one call for the starts slept through";
}

TEST_P(EachPeriod, TheTimeNowIsTheStartOfItsPeriod) {
    start_at({3, length_ms() / 2 + 250});
    const std::optional<Start> now = clock->now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->time * second, wall({3, 0}));
    EXPECT_EQ(now->why, Why::period_began);
    EXPECT_TRUE(reads_a_start(now->local, period()));
    EXPECT_TRUE(heard.empty()) << "the time now is no call";
}

TEST_P(EachPeriod, WallClockSetBackOverAStartCallsAtTheNextStartOnly) {
    start_at({3, length_ms() / 2});
    fake::shift_wall_at(fake::now_ms() + second / 4, -length_ms());
    fake::advance(length_ms() / 4);
    EXPECT_EQ(heard.size(), period().seconds == 1 ? 1U : 0U)
        << "a second begins at each second, however local time came there";
}

TEST_P(EachPeriod, WallClockSetBackOverAStartIsToldAtOnceToATakerWhoAsks) {
    start_at({3, length_ms() / 2}, Calls::also_when_moved);
    const std::int64_t set_at = fake::now_ms() + 100;
    fake::shift_wall_at(set_at, -length_ms());
    fake::advance(200);
    ASSERT_EQ(heard.size(), 1U);
    EXPECT_EQ(heard.front().wall_ms, set_at - length_ms());
    EXPECT_EQ(heard.front().start.why, period().seconds == 1 ? Why::period_began : Why::clock_set);
    EXPECT_EQ(heard.front().start.time * second, wall({2, 0}));
}

TEST_P(EachPeriod, ZoneChangedBackIsToldAtOnceWithTheStartNowToATakerWhoAsks) {
    offset_s = std::int64_t{9} * 3600;  // Tokyo; then UTC, where no period starts seven seconds in
    start_at({3, length_ms() / 2 + 7 * second}, Calls::also_when_moved);
    const std::int64_t changed_at = fake::now_ms() + 100;
    fake::replace_zone_at(changed_at, 0);
    fake::advance(200);
    ASSERT_FALSE(heard.empty());
    const Heard& told = heard.front();
    EXPECT_EQ(told.wall_ms, changed_at);
    EXPECT_EQ(told.start.why, period().seconds == 1 ? Why::period_began : Why::zone_changed);
    const std::optional<Start> now = clock->now();
    ASSERT_TRUE(now);
    EXPECT_EQ(told.start.time, now->time);
    EXPECT_EQ(told.start.local.tm_hour, now->local.tm_hour);
    EXPECT_EQ(told.start.local.tm_mday, now->local.tm_mday);
    // A look that finds local time where it was last told tells nothing.
    fake::shift_wall_at(fake::now_ms() + 100, 10);
    fake::advance(200);
    EXPECT_EQ(heard.size(), 1U);
}

TEST_P(EachPeriod, ZoneChangedBackCallsNothingUntilAStartUnlessAsked) {
    offset_s = std::int64_t{9} * 3600;
    start_at({3, length_ms() / 2 + 7 * second});
    fake::replace_zone_at(fake::now_ms() + 100, 0);
    fake::advance(200);
    EXPECT_EQ(heard.size(), period().seconds == 1 ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Clock, EachPeriod,
                         ::testing::Combine(::testing::ValuesIn(periods),
                                            ::testing::Values(Form::worker, Form::loop)),
                         [](const auto& row) {
                             return name_of(std::get<0>(row.param)) +
                                    name_of(std::get<1>(row.param));
                         });

// A day costs one look a day, and one for each set of the clock and each change of the zone.
class DayLooks : public ::testing::TestWithParam<Form> {};

TEST_P(DayLooks, OneADayAndOneForEachChange) {
    heard.clear();
    fake::reset(fake::at(10, 0, 0), 3600);
    fake::shift_wall_at(fake::at(10, 0, 0) + std::int64_t{30} * 3600 * second, -5 * fake::minute);
    fake::replace_zone_at(fake::at(10, 0, 0) + std::int64_t{50} * 3600 * second,
                          std::int64_t{2} * 3600);
    std::unique_ptr<Under> clock = made(GetParam(), Period::day());
    ASSERT_FALSE(clock->start());
    const std::size_t at_start = fake::looks().size();
    fake::advance(std::int64_t{3} * 86'400 * second);
    clock->stop();
    fake::run_freely();
    EXPECT_EQ(heard.size(), 3U) << "three midnights";
    EXPECT_EQ(fake::looks().size() - at_start, 3U + 2U)
        << "a look a midnight, one for the set, one for the zone; the stop makes none";
}

INSTANTIATE_TEST_SUITE_P(Clock, DayLooks, ::testing::Values(Form::worker, Form::loop),
                         [](const auto& row) { return name_of(row.param); });

// A zone that skips a start, or reads one twice, with each form.
class ZoneAtAStart : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        heard.clear();
    }

    void TearDown() override {
        clock->stop();
        fake::run_freely();
    }

    std::unique_ptr<Under> clock;
};

// Summer time that begins at midnight: the day begins at 01:00, its first second.
TEST_P(ZoneAtAStart, SkippedTheDayBeginsAtItsFirstSecond) {
    fake::reset(fake::at(0, 59, 0), -3600);  // 23:59:00 local
    fake::change_zone_at(fake::at(1, 0, 0) / second, 0);
    clock = made(GetParam(), Period::day());
    ASSERT_FALSE(clock->start());
    fake::advance(2 * fake::minute);
    ASSERT_EQ(times_heard(), std::vector{fake::at(1, 0, 0)});
    const std::tm& local = heard.front().start.local;
    EXPECT_EQ(heard.front().start.time * second, fake::at(1, 0, 0));
    EXPECT_EQ(std::tuple(local.tm_hour, local.tm_min, local.tm_sec), std::tuple(1, 0, 0));
}

// Summer time that ends at 02:00, back to 01:00: the hour from 01:00 begins twice.
TEST_P(ZoneAtAStart, ReadTwiceTheHourBeginsTwice) {
    fake::reset(fake::at(23, 59, 0) - 86'400 * second, 3600);  // 00:59:00 local
    fake::change_zone_at(fake::at(1, 0, 0) / second, 0);
    clock = made(GetParam(), Period::hours(1));
    ASSERT_FALSE(clock->start());
    fake::advance(std::int64_t{7200} * second + 2 * fake::minute);
    ASSERT_EQ(times_heard(),
              (std::vector{fake::at(0, 0, 0), fake::at(1, 0, 0), fake::at(2, 0, 0)}));
    EXPECT_EQ(heard[0].start.local.tm_hour, 1);
    EXPECT_EQ(heard[1].start.local.tm_hour, 1) << "the same hour again, a later calendar time";
    EXPECT_EQ(heard[2].start.local.tm_hour, 2);
}

INSTANTIATE_TEST_SUITE_P(Clock, ZoneAtAStart, ::testing::Values(Form::worker, Form::loop),
                         [](const auto& row) { return name_of(row.param); });

// A period that divides no day, as a Period says, is refused at start, by each form.
class RefusedPeriod : public ::testing::TestWithParam<std::tuple<std::int64_t, Form>> {};

TEST_P(RefusedPeriod, AtStartWithAClearError) {
    fake::reset(fake::at(10, 0, 30));
    heard.clear();
    std::unique_ptr<Under> clock = made(std::get<1>(GetParam()), Period{std::get<0>(GetParam())});
    const std::error_code error = clock->start();
    EXPECT_EQ(error, ClockError::period);
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_NE(error.message().find("divides no day"), std::string::npos) << error.message();
    fake::run_freely();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(fake::live_threads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clock, RefusedPeriod,
                         ::testing::Combine(::testing::Values(0, -60, 2, 30, 420, 5400, 18'000,
                                                              172'800),
                                            ::testing::Values(Form::worker, Form::loop)),
                         [](const auto& row) {
                             const std::int64_t seconds = std::get<0>(row.param);
                             return (seconds < 0 ? "Minus" + std::to_string(-seconds)
                                                 : std::to_string(seconds)) +
                                    "s" + name_of(std::get<1>(row.param));
                         });

}  // namespace
}  // namespace wakeup
