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
    const std::int64_t day_of = month * days + (local.tm_mday - 1);
    const std::int64_t minutes_in = (day_of * hours + local.tm_hour) * minutes + local.tm_min;
    return minutes_in * seconds + std::min(local.tm_sec, leap_second - 1);
}

// How far into its period of the day `local` is, in seconds, a leap second read as the second
// before it.
std::int64_t into_period(const std::tm& local, Period period) {
    constexpr std::int64_t seconds = 60;
    const std::int64_t into_day = (std::int64_t{local.tm_hour} * seconds + local.tm_min) * seconds +
                                  std::min(local.tm_sec, leap_second - 1);
    return into_day % period.seconds;
}

}  // namespace

// Days from the civil date, as in Howard Hinnant's days_from_civil.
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

namespace {

bool at_start(const std::tm& local, Period period) {
    if (period.seconds == 1) {
        return true;  // every second, a leap second too
    }
    return local.tm_sec != leap_second && into_period(local, period) == 0;
}

// Whether a look at `later` would begin a period after one at `earlier`, so that its second is
// the next start after `earlier`.
bool starts_after(const Reading& earlier, const Reading& later, Period period) {
    return at_start(later.local, period) || later.period > earlier.period;
}

// The first second after `from`, up to `to`, whose offset is not `from`'s, where `to`'s is not:
// by halves, as the zone changes its offset once on the way.
std::int64_t first_change(const Reading& from, std::int64_t to, Period period, ToLocal to_local) {
    const std::int64_t offset = offset_of(from);
    std::int64_t low = from.time;
    std::int64_t high = to;
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::optional<Reading> there = reading_at(middle, period, to_local);
        (there && offset_of(*there) == offset ? low : high) = middle;
    }
    return high;
}

// The last second after `from`, up to `to`, that has `to`'s offset where the second before has
// another, where `from`'s is not `to`'s.
std::int64_t last_change(std::int64_t from, const Reading& to, Period period, ToLocal to_local) {
    const std::int64_t offset = offset_of(to);
    std::int64_t low = from;
    std::int64_t high = to.time;
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::optional<Reading> there = reading_at(middle, period, to_local);
        (there && offset_of(*there) == offset ? high : low) = middle;
    }
    return high;
}

// How many times the zone may change its offset within a period before the search gives up
// and aims by the offset it has: more than any zone has (summer time and a leap second in one
// day, say).
constexpr int most_changes = 8;

}  // namespace

bool is_period(std::int64_t seconds) {
    constexpr std::int64_t minute_s = 60;
    constexpr std::int64_t hour_s = 3600;
    constexpr std::int64_t day_s = 86'400;
    if (seconds == 1) {
        return true;
    }
    if (seconds <= 0 || seconds % minute_s != 0) {
        return false;
    }
    return seconds <= hour_s ? hour_s % seconds == 0
                             : seconds % hour_s == 0 && day_s % seconds == 0;
}

std::optional<Reading> reading_at(std::int64_t time, Period period, ToLocal to_local) {
    std::tm local{};
    if (!to_local(time, local)) {
        return std::nullopt;
    }
    const std::int64_t seconds = second_of(local);
    if (period.seconds == 1) {
        // A leap second is a period of its own, between the second before it and the next.
        return Reading{time, local, seconds * 2 + (local.tm_sec == leap_second ? 1 : 0)};
    }
    return Reading{time, local, floor_div(seconds, period.seconds)};
}

bool began(const std::optional<Reading>& previous, const Reading& current, Period period) {
    if (!previous) {
        return at_start(current.local, period);
    }
    if (current.period > previous->period) {
        return true;
    }
    // The same start read at another calendar time (the hour repeated as summer time ends) is
    // a start again.
    const bool same_first_second = previous->period == current.period &&
                                   previous->time == current.time &&
                                   at_start(previous->local, period);
    return at_start(current.local, period) && !same_first_second;
}

std::int64_t next_start(const Reading& reading, Period period, ToLocal to_local) {
    Reading from = reading;
    std::int64_t due = 0;
    for (int change = 0; change < most_changes; ++change) {
        // The next start as `from`'s offset has it; a leap second reads as the second before it.
        due = from.time + period.seconds - into_period(from.local, period);
        const std::optional<Reading> then = reading_at(due, period, to_local);
        if (!then) {
            return due;
        }
        if (offset_of(*then) == offset_of(from)) {
            if (starts_after(reading, *then, period)) {
                return due;
            }
            from = *then;  // a leap second, where no longer period starts
            continue;
        }
        // The offset changed on the way: the first second with the new one may read a start or
        // a later period (the zone moved forward over it), or else the start is later.
        const std::int64_t changed = first_change(from, due, period, to_local);
        const std::optional<Reading> there = reading_at(changed, period, to_local);
        if (!there || starts_after(reading, *there, period)) {
            return changed;
        }
        from = *there;
    }
    return due;
}

std::int64_t start_of(const Reading& reading, Period period, ToLocal to_local) {
    Reading at = reading;
    std::int64_t aligned = 0;
    for (int change = 0; change < most_changes; ++change) {
        // The start as `at`'s offset has it; a leap second counts in its period.
        const bool leap = at.local.tm_sec == leap_second && period.seconds > 1;
        aligned = at.time - into_period(at.local, period) - (leap ? 1 : 0);
        if (aligned == at.time) {
            return aligned;
        }
        const std::optional<Reading> there = reading_at(aligned, period, to_local);
        if (!there || (offset_of(*there) == offset_of(at) && there->period == at.period)) {
            return aligned;
        }
        // The offset changed within the period: the first second with `at`'s may be its start
        // (the zone moved forward over the start), or else it began before.
        const std::int64_t changed = last_change(aligned, at, period, to_local);
        const std::optional<Reading> first = reading_at(changed, period, to_local);
        const std::optional<Reading> before = reading_at(changed - 1, period, to_local);
        if (!first || !before || starts_after(*before, *first, period)) {
            return changed;
        }
        at = *before;
    }
    return aligned;
}

}  // namespace wakeup::rule
