// When the clock calls: a plain function of its readings of the time, with no platform and no
// thread. Each driver of the clock (its own worker, a taker's loop) reads the time, asks this
// whether to call, and asks it when to look next; so every driver calls by the same rule.
//
// The rule is written for a period of local time that divides a day: each begins at a multiple
// of its length past local midnight (the minute: at each second 0; the day: at midnight).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace wakeup::rule {

// Converts calendar time to local time, as the platform does: false when it cannot.
using ToLocal = bool (*)(std::int64_t time, std::tm& local);

// A period of local time, `seconds` long, that divides a day. A period of one second holds a
// leap second, 23:59:60, as a second of its own; a longer one counts it in the period before.
struct Period {
    int seconds;
};

inline constexpr Period second{1};
inline constexpr Period minute{60};
inline constexpr Period hour{3600};
inline constexpr Period day{86'400};

// Whether `seconds` is a period of local time that the rule takes: a second, a number of
// minutes that divides an hour, or a number of hours that divides a day.
bool is_period(std::int64_t seconds);

// One look at the time: when it was, its local time, and the period of local time it falls
// in, as a number that grows with the local date and time.
struct Reading {
    std::int64_t time;
    std::tm local;
    std::int64_t period;
};

// The reading at calendar time `time`; empty when the time has no local form, a look that
// tells nothing.
std::optional<Reading> reading_at(std::int64_t time, Period period, ToLocal to_local);

// Whether a period of local time began since `previous` (empty: since no look at all, which
// only its start can tell): seen at its start (for a period longer than a second, never in a
// leap second, 60), or stepped over by a late look, which shows as a later period of local
// time. A clock or a zone that sets local time back, even by seconds, counts at a start only. A
// second look at the same second of a period's start begins nothing: a clock set then, by
// however little, ends a sleep until a wall time at once, and one set back brings a look there
// again. A start that local time reads again at a later second (the hour repeated as summer
// time ends) begins its period again.
bool began(const std::optional<Reading>& previous, const Reading& current, Period period);

// The calendar time of the next start of a period after `reading`, as the zone has it then:
// the first second that reads a start or a later period, should the zone change its offset on
// the way (summer time begins, say), or a leap second come. One more conversion, as a rule; a
// few dozen where the zone changes on the way.
std::int64_t next_start(const Reading& reading, Period period, ToLocal to_local);

// Local time less calendar time at `reading`: the zone's offset, as far as a reading shows it (a
// leap second counts as one more).
std::int64_t offset_of(const Reading& reading);

// The calendar time at which the period that `reading` falls in began, as the zone had it then:
// the last second up to the reading that read a start or a later period than the second before
// it. One conversion, as a rule; a few dozen where the zone changed within the period.
std::int64_t start_of(const Reading& reading, Period period, ToLocal to_local);

}  // namespace wakeup::rule
