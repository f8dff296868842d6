#include "clock/rule.h"

#include <algorithm>

namespace wakeup::rule {
namespace {

constexpr int leap_second = 60;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The seconds of local time in the order of the calendar, a leap second read as the second
// before it. Not a count of seconds: the numbers between months are never used, which is all
// the same to comparing them and to dividing them by a period that divides an hour.
std::int64_t second_of(const std::tm& local) {
    constexpr std::int64_t months = 12;
    constexpr std::int64_t days = 31;
    constexpr std::int64_t hours = 24;
    constexpr std::int64_t minutes = 60;
    constexpr std::int64_t seconds = 60;
    const std::int64_t month = std::int64_t{local.tm_year} * months + local.tm_mon;
    const std::int64_t day = month * days + (local.tm_mday - 1);
    const std::int64_t minutes_in = (day * hours + local.tm_hour) * minutes + local.tm_min;
    return minutes_in * seconds + std::min(local.tm_sec, leap_second - 1);
}

// How far into its period of the hour `local` is, in seconds, a leap second read as the second
// before it.
std::int64_t into_period(const std::tm& local, Period period) {
    constexpr std::int64_t seconds = 60;
    const std::int64_t into_hour = local.tm_min * seconds + std::min(local.tm_sec, leap_second - 1);
    return into_hour % period.seconds;
}

// Local time less calendar time: the zone's offset, as far as a reading shows it (a leap second
// counts as one more). Days from the civil date, as in Howard Hinnant's days_from_civil.
std::int64_t offset_of(const Reading& reading) {
    constexpr std::int64_t days_per_era = 146'097;
    constexpr std::int64_t years_per_era = 400;
    constexpr std::int64_t epoch_shift = 719'468;  // days from 0000-03-01 to 1970-01-01
    const std::tm& local = reading.local;
    const std::int64_t month = local.tm_mon + 1;
    const std::int64_t year = std::int64_t{local.tm_year} + 1900 - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(year, years_per_era);
    const std::int64_t year_of_era = year - era * years_per_era;
    const std::int64_t day_of_year =
        (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + local.tm_mday - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const std::int64_t days = era * days_per_era + day_of_era - epoch_shift;
    constexpr std::int64_t seconds_per_day = 86'400;
    const std::int64_t of_day =
        (std::int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + local.tm_sec;
    return days * seconds_per_day + of_day - reading.time;
}

bool at_start(const std::tm& local, Period period) {
    return local.tm_sec != leap_second && into_period(local, period) == 0;
}

}  // namespace

std::optional<Reading> reading_at(std::int64_t time, Period period, ToLocal to_local) {
    std::tm local{};
    if (!to_local(time, local)) {
        return std::nullopt;
    }
    return Reading{time, local, floor_div(second_of(local), period.seconds)};
}

bool began(const std::optional<Reading>& previous, const Reading& current, Period period) {
    if (!previous) {
        return at_start(current.local, period);
    }
    if (current.period > previous->period) {
        return true;
    }
    const bool same_first_second =
        previous->period == current.period && at_start(previous->local, period);
    return at_start(current.local, period) && !same_first_second;
}

std::int64_t next_start(const Reading& reading, Period period, ToLocal to_local) {
    // A leap second reads as the second before it.
    const std::int64_t due = reading.time + period.seconds - into_period(reading.local, period);
    const std::optional<Reading> then = reading_at(due, period, to_local);
    if (!then || (at_start(then->local, period) && offset_of(*then) == offset_of(reading))) {
        return due;
    }
    // The zone's offset changed on the way, or a leap second came. Forward: at the first second
    // that reads a start or a later period.
    for (std::int64_t time = reading.time + 1; time < due; ++time) {
        const std::optional<Reading> sooner = reading_at(time, period, to_local);
        if (sooner && (at_start(sooner->local, period) || sooner->period > reading.period)) {
            return time;
        }
    }
    if (at_start(then->local, period) || then->period > reading.period) {
        return due;
    }
    // Back, or over a leap second: at the start as the zone has it then.
    return due + period.seconds - into_period(then->local, period);
}

std::int64_t start_of(const Reading& reading, Period period) {
    return reading.time - into_period(reading.local, period) -
           (reading.local.tm_sec == leap_second ? 1 : 0);
}

}  // namespace wakeup::rule
