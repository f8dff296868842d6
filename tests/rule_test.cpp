// The rule that every driver of the clock follows, as plain tables of readings. Each table
// takes the period as data, and runs with periods of a minute, a quarter of an hour and an hour,
// and in zones whose offsets are whole hours, half an hour, and half a minute.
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

// 2026-12-22 10:00:00 UTC, where every period of the hour starts.
constexpr std::int64_t hour_start = 1'798'538'400;

// A time told as periods and seconds from a start of the local hour: so one row means the same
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

const std::vector<Setting> settings = {
    {minute, 0},      {minute, 30},      {minute, -30},     {minute, 5 * 3600 + 1800},
    {Period{900}, 0}, {Period{900}, 30}, {Period{3600}, 0}, {Period{3600}, -3 * 3600 - 30},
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
        return hour_start + when.periods * setting().period.seconds + when.seconds -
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
    std::int64_t zone_moves_s = 0;  // forward when positive

    friend void PrintTo(const NextCase& row, std::ostream* out) {
        *out << row.name;
    }
};

using NextStart = RuleTable<NextCase>;

TEST_P(NextStart, IsTheFirstSecondThatReadsAStartOrALaterPeriod) {
    if (row().zone_changes_at) {
        fake::change_zone_at(time_of(*row().zone_changes_at),
                             setting().offset_s + row().zone_moves_s);
    }
    EXPECT_EQ(next_start(reading(row().from), setting().period, to_local), time_of(row().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rule, NextStart,
    in_every_setting<NextCase>({
        {"FromAStart", {0, 0}, {1, 0}},
        {"FromWithin", {0, 7}, {1, 0}},
        {"FromTheLastSecond", {1, -1}, {1, 0}},
        // Summer time begins in the middle of the period: local time leaps an hour, into a later
        // period, at once.
        {"ZoneMovedForwardAnHour", {0, 1}, {0, 3}, When{0, 3}, 3600},
        // By seconds, forward over the start: the first second past it.
        {"ZoneMovedForwardOverTheStart", {1, -5}, {1, -2}, When{1, -2}, 4},
        // Back by seconds, before the start: the start, as the new offset has it, later.
        {"ZoneMovedBackBySeconds", {0, 1}, {1, 3}, When{0, 5}, -3},
        // Back over the start of its period: that start reads again, and begins it again.
        {"ZoneMovedBackOverAStart", {0, 1}, {0, 3}, When{0, 2}, -3},
    }),
    row_and_setting);

// The time of a period's start, from any reading within it.
TEST_P(Began, StartOfTheCurrentReadingsPeriodReadsAStart) {
    const Reading current = reading(row().current);
    const std::int64_t start = start_of(current, setting().period);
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
    EXPECT_EQ(start_of(at(leap), GetParam()), leap + 1 - 1 - GetParam().seconds);
}

std::string period_name(const ::testing::TestParamInfo<Period>& period) {
    return std::to_string(period.param.seconds) + "sPeriod";
}

INSTANTIATE_TEST_SUITE_P(Rule, LeapSecond, ::testing::Values(minute, Period{900}, Period{3600}),
                         period_name);

}  // namespace
}  // namespace wakeup::rule
