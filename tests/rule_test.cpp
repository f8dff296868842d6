// The rule that every driver of the clock follows, as plain tables of readings. Each table
// takes the period as data, and runs with periods from a minute to a day, and in zones whose
// offsets are whole hours, half an hour, and half a minute; the second has a table of its own.
#include "clock/rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace wakeup::rule {
namespace {

// The conversion: the virtual platform's, a pure function of time in the zone that a test sets
// (fake::reset, change_zone_at, insert_leap_second_at).
constexpr ToLocal to_local = &platform::to_local_time;

// 2026-12-22 00:00:00 UTC, where every period of the day starts.
constexpr std::int64_t day_start = 1'798'502'400;

// A time told as periods and seconds from a start of the local day: so one row means the same
// with every period and every zone.
struct When {
    std::int64_t periods;
    std::int64_t seconds;
};

struct Setting {
    Period period;
    std::int64_t offset_s;
};

std::string name_of(const Setting& setting) {
    return std::to_string(setting.period.seconds) + "sPeriodOffset" +
           (setting.offset_s < 0 ? "Minus" : "") +
           std::to_string(setting.offset_s < 0 ? -setting.offset_s : setting.offset_s) + "s";
}

// The second has no seconds within it, which these rows are about: it has a table of its own.
const std::vector<Setting> settings = {
    {minute, 0},
    {minute, 30},
    {minute, -30},
    {minute, 5 * 3600 + 1800},
    {Period{900}, 0},
    {Period{900}, 30},
    {hour, 0},
    {hour, -3 * 3600 - 30},
    {Period{7200}, 1800},
    {day, 0},
    {day, 5 * 3600 + 1800},
    {day, -30},
};

template <class Row>
class RuleTable : public ::testing::TestWithParam<std::tuple<Row, Setting>> {
protected:
    void SetUp() override {
        fake::reset(0, setting().offset_s);
    }

    [[nodiscard]] const Row& row() const {
        return std::get<0>(this->GetParam());
    }

    [[nodiscard]] const Setting& setting() const {
        return std::get<1>(this->GetParam());
    }

    // Calendar time of `when`, local time being the zone's.
    [[nodiscard]] std::int64_t time_of(When when) const {
        return day_start + when.periods * setting().period.seconds + when.seconds -
               setting().offset_s;
    }

    [[nodiscard]] Reading reading(When when) const {
        const std::optional<Reading> read = reading_at(time_of(when), setting().period, to_local);
        EXPECT_TRUE(read);
        return read.value_or(Reading{});
    }
};

template <class Row>
auto in_every_setting(std::vector<Row> rows) {
    return ::testing::Combine(::testing::ValuesIn(std::move(rows)), ::testing::ValuesIn(settings));
}

constexpr auto row_and_setting = [](const auto& info) {
    return std::get<0>(info.param).name + name_of(std::get<1>(info.param));
};

// A look after another, or the first: whether a period began between them.
struct BeganCase {
    std::string name;
    std::optional<When> previous;
    When current;
    bool began;

    friend void PrintTo(const BeganCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using Began = RuleTable<BeganCase>;

TEST_P(Began, AsTheRuleSays) {
    const std::optional<Reading> previous =
        row().previous ? std::optional(reading(*row().previous)) : std::nullopt;
    EXPECT_EQ(began(previous, reading(row().current), setting().period), row().began);
}

INSTANTIATE_TEST_SUITE_P(Rule, Began,
                         in_every_setting<BeganCase>({
                             {"FirstLookAtAStart", std::nullopt, {1, 0}, true},
                             {"FirstLookAfterAStart", std::nullopt, {1, 1}, false},
                             {"FirstLookBeforeAStart", std::nullopt, {1, -1}, false},
                             {"StartSeen", When{0, 5}, {1, 0}, true},
                             {"StartSeenFromItsLastSecond", When{1, -1}, {1, 0}, true},
                             {"StartSteppedOver", When{1, -1}, {1, 1}, true},
                             {"ManyStartsSteppedOver", When{0, 1}, {100, 1}, true},
                             {"WithinAPeriod", When{0, 1}, {0, 2}, false},
                             {"AStartLookedAtTwice", When{1, 0}, {1, 0}, false},
                             {"SetBackWithinAPeriod", When{0, 5}, {0, 2}, false},
                             {"SetBackOverAStart", When{1, 2}, {0, 5}, false},
                             {"SetBackOverManyStarts", When{10, 2}, {0, 5}, false},
                             {"SetBackOntoAnEarlierStart", When{1, 0}, {0, 0}, true},
                             {"SetBackOntoTheStartOfItsPeriod", When{1, 3}, {1, 0}, true},
                         }),
                         row_and_setting);

// The next start after a reading, as the zone has it on the way.
struct NextCase {
    std::string name;
    When from;
    When expected;
    std::optional<When> zone_changes_at = std::nullopt;
    When zone_moves = {0, 0};  // forward when positive

    friend void PrintTo(const NextCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using NextStart = RuleTable<NextCase>;

TEST_P(NextStart, IsTheFirstSecondThatReadsAStartOrALaterPeriod) {
    if (row().zone_changes_at) {
        fake::change_zone_at(time_of(*row().zone_changes_at),
                             setting().offset_s +
                                 row().zone_moves.periods * setting().period.seconds +
                                 row().zone_moves.seconds);
    }
    EXPECT_EQ(next_start(reading(row().from), setting().period, to_local), time_of(row().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rule, NextStart,
    in_every_setting<NextCase>({
        {"FromAStart", {0, 0}, {1, 0}},
        {"FromWithin", {0, 7}, {1, 0}},
        {"FromTheLastSecond", {1, -1}, {1, 0}},
        // Forward by a whole period in the middle of one (summer time begins, for a period of an
        // hour or less): into a later period, at once.
        {"ZoneMovedForwardAPeriod", {0, 1}, {0, 3}, When{0, 3}, {1, 0}},
        // By seconds, forward over the start: the first second past it.
        {"ZoneMovedForwardOverTheStart", {1, -5}, {1, -2}, When{1, -2}, {0, 4}},
        // Back by seconds, before the start: the start, as the new offset has it, later.
        {"ZoneMovedBackBySeconds", {0, 1}, {1, 3}, When{0, 5}, {0, -3}},
        // Back over the start of its period: that start reads again, and begins it again.
        {"ZoneMovedBackOverAStart", {0, 1}, {0, 3}, When{0, 2}, {0, -3}},
    }),
    row_and_setting);

// The time of a period's start, from any reading within it.
TEST_P(Began, StartOfTheCurrentReadingsPeriodReadsAStart) {
    const Reading current = reading(row().current);
    const std::int64_t start = start_of(current, setting().period, to_local);
    EXPECT_LE(start, current.time);
    EXPECT_LT(current.time - start, setting().period.seconds);
    const std::optional<Reading> there = reading_at(start, setting().period, to_local);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->period, current.period);
    EXPECT_TRUE(began(std::nullopt, *there, setting().period)) << "not a start";
}

// The leap second, 23:59:60 UTC: no start, and its period's start 60 seconds before it.
class LeapSecond : public ::testing::TestWithParam<Period> {
protected:
    void SetUp() override {
        fake::reset(0);
        fake::insert_leap_second_at(leap);
    }

    static constexpr std::int64_t leap = 1'483'228'800;  // 2017-01-01 00:00:00 on the face

    [[nodiscard]] static Reading at(std::int64_t time) {
        return reading_at(time, GetParam(), to_local).value_or(Reading{});
    }
};

TEST_P(LeapSecond, IsNoStartAndTheSecondAfterIs) {
    EXPECT_EQ(at(leap).local.tm_sec, 60);
    EXPECT_FALSE(began(at(leap - 1), at(leap), GetParam()));
    EXPECT_FALSE(began(std::nullopt, at(leap), GetParam()));
    EXPECT_TRUE(began(at(leap), at(leap + 1), GetParam()));
    EXPECT_TRUE(began(at(leap - 1), at(leap + 2), GetParam()));
}

TEST_P(LeapSecond, CountsInItsPeriod) {
    EXPECT_EQ(next_start(at(leap), GetParam(), to_local), leap + 1);
    EXPECT_EQ(next_start(at(leap - 30), GetParam(), to_local), leap + 1);
    EXPECT_EQ(start_of(at(leap), GetParam(), to_local), leap + 1 - 1 - GetParam().seconds);
}

std::string period_name(const ::testing::TestParamInfo<Period>& period) {
    return std::to_string(period.param.seconds) + "sPeriod";
}

INSTANTIATE_TEST_SUITE_P(Rule, LeapSecond, ::testing::Values(minute, Period{900}, hour, day),
                         period_name);

// The period of a second: each second begins one, a leap second too, but a second looked at
// twice.
TEST(SecondPeriod, EachSecondBeginsOneButALookAtTheSameSecond) {
    fake::reset(0, 30);
    const auto at = [](std::int64_t time) {
        return reading_at(time, second, to_local).value_or(Reading{});
    };
    constexpr std::int64_t time = day_start + 17;
    EXPECT_TRUE(began(std::nullopt, at(time), second));
    EXPECT_TRUE(began(at(time), at(time + 1), second));
    EXPECT_TRUE(began(at(time), at(time + 100), second));
    EXPECT_FALSE(began(at(time), at(time), second));
    EXPECT_TRUE(began(at(time), at(time - 5), second)) << "set back: a start all the same";
    EXPECT_EQ(next_start(at(time), second, to_local), time + 1);
    EXPECT_EQ(start_of(at(time), second, to_local), time);
}

TEST(SecondPeriod, ALeapSecondIsOneOfItsOwn) {
    fake::reset(0);
    constexpr std::int64_t leap = 1'483'228'800;
    fake::insert_leap_second_at(leap);
    const auto at = [](std::int64_t time) {
        return reading_at(time, second, to_local).value_or(Reading{});
    };
    ASSERT_EQ(at(leap).local.tm_sec, 60);
    EXPECT_TRUE(began(at(leap - 1), at(leap), second));
    EXPECT_TRUE(began(at(leap), at(leap + 1), second));
    EXPECT_FALSE(began(at(leap), at(leap), second));
    EXPECT_EQ(next_start(at(leap - 1), second, to_local), leap);
    EXPECT_EQ(next_start(at(leap), second, to_local), leap + 1);
    EXPECT_EQ(start_of(at(leap), second, to_local), leap);
}

// The periods that the rule takes: those that divide a day, from a second, in whole minutes
// up to an hour and in whole hours beyond it.
TEST(Periods, AreThoseThatDivideADayInWholeMinutesOrHours) {
    for (const std::int64_t seconds : {1, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 10'800,
                                       14'400, 21'600, 28'800, 43'200, 86'400}) {
        EXPECT_TRUE(is_period(seconds)) << seconds;
    }
    for (const std::int64_t seconds :
         {-60, 0, 2, 30, 59, 61, 420, 2400, 5400, 18'000, 25'200, 172'800, 86'401}) {
        EXPECT_FALSE(is_period(seconds)) << seconds;
    }
}

}  // namespace
}  // namespace wakeup::rule
