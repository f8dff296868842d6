// A time zone as a TZif file describes it (the format of the system's time zone database, RFC
// 8536), and the conversion of calendar time to local time in it, as the GNU C library converts.
//
// The Linux platform layer reads the system's zone file itself, so that it knows what it read
// and when: the C library knows its file by inode and by modification time in whole seconds, so
// it takes a file rewritten twice within a second for the first, and a file that is missing for
// a moment for UTC.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

namespace wakeup::platform {

class ZoneFile {
public:
    // The zone that `data` describes; empty when it is no whole TZif file (one that a writer has
    // not finished, say).
    static std::optional<ZoneFile> parse(std::string_view data);

    // UTC, the zone of a system that has none.
    static ZoneFile utc();

    // Converts `time` to local time in this zone into `local`; false, leaving it untouched, when
    // the time has no local form (its year would not fit).
    [[nodiscard]] bool to_local_time(std::int64_t time, std::tm& local) const;

    // A local time type: its offset east of UTC, whether it is summer time, its abbreviation
    // (a string that lives as long as the process, as a std::tm's tm_zone must).
    struct Type {
        std::int32_t offset = 0;
        bool summer = false;
        const char* abbreviation = "";
    };

    // The rule of a TZif file's footer, for the times past its last transition: the POSIX form
    // of the TZ variable ("CET-1CEST,M3.5.0,M10.5.0/3").
    struct Rule {
        // A day of the year on which the rule changes: Jn (1 to 365, no 29 February), n (0 to
        // 365) or Mm.w.d (day d of week w of month m, week 5 the last), at `time` seconds past
        // local midnight.
        struct Change {
            enum class Kind { julian, day_of_year, month_week_day } kind = Kind::day_of_year;
            int day = 0;
            int week = 0;
            int month = 0;
            std::int32_t time = 0;
        };
        Type standard;
        Type summer;  // the standard type where the rule has no summer time
        Change begins;
        Change ends;
    };

    // The rule that `text` says, as the GNU C library reads it; empty when it says none.
    static std::optional<Rule> parse_rule(std::string_view text);

private:
    struct Leap {
        std::int64_t time;
        std::int64_t correction;
    };

    [[nodiscard]] Type type_at(std::int64_t time) const;

    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> transition_types;
    std::vector<Type> types;
    std::vector<Leap> leaps;
    std::optional<Rule> rule;
};

}  // namespace wakeup::platform
