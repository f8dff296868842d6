// A TZif file's zone, and its local time, computed as the GNU C library computes it (its
// tzfile.c and tzset.c), so that the system's zone reads the same here as in a taker's own
// localtime: the same type before the first transition, the footer's rule past the last, with
// the year of its changes taken from UTC, and a leap second as second 60.
#include "platform/zone_file.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <set>
#include <string>

namespace wakeup::platform {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::int64_t seconds_per_hour = 3'600;

// An abbreviation that lives as long as the process, one copy of each: a std::tm that a clock
// handed out keeps pointing at it after the zone is read anew.
const char* lasting(std::string_view abbreviation) {
    static std::mutex mutex;
    // Never freed: a tm_zone may be read until the process ends.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
    static auto* kept = new std::set<std::string, std::less<>>;
    const std::lock_guard lock(mutex);
    auto found = kept->find(abbreviation);
    if (found == kept->end()) {
        found = kept->emplace(abbreviation).first;
    }
    return found->c_str();
}

// Reads big-endian numbers off the front of a file's bytes.
class Bytes {
public:
    explicit Bytes(std::string_view data) : rest(data) {}

    bool skip(std::size_t count) {
        if (rest.size() < count) {
            return false;
        }
        rest.remove_prefix(count);
        return true;
    }

    // A signed number of `size` bytes (4 or 8), or an unsigned one of 1.
    bool number(std::size_t size, std::int64_t& value) {
        if (rest.size() < size) {
            return false;
        }
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < size; ++i) {
            bits = (bits << 8U) | static_cast<unsigned char>(rest[i]);
        }
        rest.remove_prefix(size);
        value = size == 4 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))
                          : static_cast<std::int64_t>(bits);
        return true;
    }

    [[nodiscard]] std::string_view left() const {
        return rest;
    }

private:
    std::string_view rest;
};

struct Counts {
    std::int64_t utc_flags = 0;
    std::int64_t standard_flags = 0;
    std::int64_t leaps = 0;
    std::int64_t transitions = 0;
    std::int64_t types = 0;
    std::int64_t characters = 0;

    // The bytes of a data block that follows these counts, with times of `time_size` bytes.
    [[nodiscard]] std::size_t block(std::size_t time_size) const {
        const auto count = [](std::int64_t n) { return static_cast<std::size_t>(n); };
        return count(transitions) * (time_size + 1) + count(types) * 6 + count(characters) +
               count(leaps) * (time_size + 4) + count(standard_flags) + count(utc_flags);
    }
};

// A header: the magic, the version ('\0', '2', '3', '4'), and the counts.
bool header(Bytes& in, char& version, Counts& counts) {
    const std::string_view magic = "TZif";
    if (in.left().substr(0, magic.size()) != magic || in.left().size() < 5) {
        return false;
    }
    version = in.left()[4];
    in.skip(20);  // the magic, the version, 15 bytes reserved
    for (std::int64_t* count : {&counts.utc_flags, &counts.standard_flags, &counts.leaps,
                                &counts.transitions, &counts.types, &counts.characters}) {
        if (!in.number(4, *count) || *count < 0) {
            return false;
        }
    }
    return counts.types >= 1 && counts.characters >= 1;
}

// Days since 1970-01-01 of a civil date (a proleptic Gregorian one), and back.
constexpr std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

constexpr bool is_leap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Broken-down time of `time` moved by `offset` seconds, as the C library's __offtime: false
// when its year does not fit a std::tm.
bool broken_down(std::int64_t time, std::int64_t offset, std::tm& out) {
    std::int64_t days = time / seconds_per_day;
    std::int64_t rest = time % seconds_per_day + offset;
    while (rest < 0) {
        rest += seconds_per_day;
        --days;
    }
    while (rest >= seconds_per_day) {
        rest -= seconds_per_day;
        ++days;
    }
    // From Howard Hinnant's civil_from_days.
    const std::int64_t shifted = days + 719'468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
    const std::int64_t day_of_era = shifted - era * 146'097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    if (year - 1900 < std::numeric_limits<int>::min() ||
        year - 1900 > std::numeric_limits<int>::max()) {
        return false;
    }
    std::tm result{};
    result.tm_year = static_cast<int>(year - 1900);
    result.tm_mon = static_cast<int>(month - 1);
    result.tm_mday = static_cast<int>(day);
    result.tm_hour = static_cast<int>(rest / seconds_per_hour);
    result.tm_min = static_cast<int>(rest % seconds_per_hour / 60);
    result.tm_sec = static_cast<int>(rest % 60);
    result.tm_wday = static_cast<int>(((4 + days) % 7 + 7) % 7);
    result.tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1));
    out = result;
    return true;
}

// The calendar time of a rule's change in `year`, by the local time of `offset` (as the C
// library's compute_change, January 1st of a year before 1971 taken as 1970's too).
std::int64_t change_in(const ZoneFile::Rule::Change& change, std::int64_t year,
                       std::int32_t offset) {
    using Kind = ZoneFile::Rule::Change::Kind;
    std::int64_t time = year > 1970 ? days_from_civil(year, 1, 1) * seconds_per_day : 0;
    switch (change.kind) {
        case Kind::julian:
            time += (change.day - 1) * seconds_per_day;
            if (change.day >= 60 && is_leap(year)) {
                time += seconds_per_day;
            }
            break;
        case Kind::day_of_year:
            time += change.day * seconds_per_day;
            break;
        case Kind::month_week_day: {
            const std::int64_t first = days_from_civil(year, change.month, 1);
            const std::int64_t length =
                days_from_civil(change.month == 12 ? year + 1 : year, change.month % 12 + 1, 1) -
                first;
            time += (first - days_from_civil(year, 1, 1)) * seconds_per_day;
            const int weekday_of_first = static_cast<int>(((4 + first) % 7 + 7) % 7);
            int day = (change.day - weekday_of_first + 7) % 7;
            for (int week = 1; week < change.week && day + 7 < length; ++week) {
                day += 7;
            }
            time += day * seconds_per_day;
            break;
        }
    }
    return time - offset + change.time;
}

// The pieces of a rule, read off the front of `text` as the C library's tzset reads them.
class RuleText {
public:
    explicit RuleText(std::string_view text) : rest(text) {}

    [[nodiscard]] bool empty() const {
        return rest.empty();
    }

    // An abbreviation: three letters or more, or three or more of letters, digits, + and -
    // between < and >.
    bool name(const char*& abbreviation) {
        std::size_t letters = 0;
        while (letters < rest.size() && is_letter(rest[letters])) {
            ++letters;
        }
        if (letters >= 3) {
            abbreviation = lasting(rest.substr(0, letters));
            rest.remove_prefix(letters);
            return true;
        }
        if (rest.empty() || rest[0] != '<') {
            return false;
        }
        std::size_t end = 1;
        while (end < rest.size() && (is_letter(rest[end]) || is_digit(rest[end]) ||
                                     rest[end] == '+' || rest[end] == '-')) {
            ++end;
        }
        if (end >= rest.size() || rest[end] != '>' || end - 1 < 3) {
            return false;
        }
        abbreviation = lasting(rest.substr(1, end - 1));
        rest.remove_prefix(end + 1);
        return true;
    }

    // An offset west of UTC, [+-]hh[:mm[:ss]], as seconds east; false when no hour is there.
    bool offset(std::int32_t& east) {
        std::int32_t sign = -1;
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
            sign = rest[0] == '-' ? 1 : -1;
            rest.remove_prefix(1);
        }
        std::int64_t hours = 0;
        std::int64_t minutes = 0;
        std::int64_t seconds = 0;
        if (!clock_time(hours, minutes, seconds)) {
            return false;
        }
        east = sign * static_cast<std::int32_t>(std::min<std::int64_t>(seconds, 59) +
                                                std::min<std::int64_t>(minutes, 59) * 60 +
                                                std::min<std::int64_t>(hours, 24) * 3600);
        return true;
    }

    // A change: ,Jn or ,n or ,Mm.w.d, then /time (2:00 if none); with nothing left, the
    // United States' rule, as the C library takes it. Its grammar's cases, one after another.
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    bool change(ZoneFile::Rule::Change& out, bool begins) {
        using Kind = ZoneFile::Rule::Change::Kind;
        if (!rest.empty() && rest[0] == ',') {
            rest.remove_prefix(1);
        }
        ZoneFile::Rule::Change read;
        if (rest.empty()) {
            read = {Kind::month_week_day, 0, begins ? 2 : 1, begins ? 3 : 11, 0};
        } else if (rest[0] == 'J' || is_digit(rest[0])) {
            read.kind = rest[0] == 'J' ? Kind::julian : Kind::day_of_year;
            if (rest[0] == 'J') {
                rest.remove_prefix(1);
            }
            std::int64_t day = 0;
            if (!digits(day) || day > 365 || (read.kind == Kind::julian && day == 0)) {
                return false;
            }
            read.day = static_cast<int>(day);
        } else if (rest[0] == 'M') {
            rest.remove_prefix(1);
            read.kind = Kind::month_week_day;
            std::int64_t month = 0;
            std::int64_t week = 0;
            std::int64_t day = 0;
            if (!digits(month) || !dot() || !digits(week) || !dot() || !digits(day) || month < 1 ||
                month > 12 || week < 1 || week > 5 || day > 6) {
                return false;
            }
            read.month = static_cast<int>(month);
            read.week = static_cast<int>(week);
            read.day = static_cast<int>(day);
        } else {
            return false;
        }
        read.time = 2 * 3600;
        if (!rest.empty() && rest[0] == '/') {
            rest.remove_prefix(1);
            std::int32_t sign = 1;
            if (!rest.empty() && rest[0] == '-') {
                sign = -1;
                rest.remove_prefix(1);
            }
            std::int64_t hours = 2;
            std::int64_t minutes = 0;
            std::int64_t seconds = 0;
            if (rest.empty()) {
                return false;
            }
            static_cast<void>(clock_time(hours, minutes, seconds));
            read.time = sign * static_cast<std::int32_t>(hours * 3600 + minutes * 60 + seconds);
        } else if (!rest.empty() && rest[0] != ',') {
            return false;
        }
        out = read;
        return true;
    }

private:
    static bool is_letter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    static bool is_digit(char c) {
        return c >= '0' && c <= '9';
    }

    bool dot() {
        if (rest.empty() || rest[0] != '.') {
            return false;
        }
        rest.remove_prefix(1);
        return true;
    }

    // A number of at most five digits, as the C library's unsigned short takes one.
    bool digits(std::int64_t& value) {
        std::size_t count = 0;
        std::int64_t read = 0;
        while (count < rest.size() && is_digit(rest[count])) {
            read = std::min<std::int64_t>(read * 10 + (rest[count] - '0'), 1'000'000);
            ++count;
        }
        if (count == 0) {
            return false;
        }
        value = std::min<std::int64_t>(read, std::numeric_limits<unsigned short>::max());
        rest.remove_prefix(count);
        return true;
    }

    // hh[:mm[:ss]], each part there only when its digits are.
    bool clock_time(std::int64_t& hours, std::int64_t& minutes, std::int64_t& seconds) {
        if (!digits(hours)) {
            return false;
        }
        for (std::int64_t* part : {&minutes, &seconds}) {
            if (rest.size() < 2 || rest[0] != ':' || !is_digit(rest[1])) {
                break;
            }
            rest.remove_prefix(1);
            static_cast<void>(digits(*part));
        }
        return true;
    }

    std::string_view rest;
};

}  // namespace

std::optional<ZoneFile::Rule> ZoneFile::parse_rule(std::string_view text) {
    RuleText in(text);
    Rule rule;
    if (!in.name(rule.standard.abbreviation) || !in.offset(rule.standard.offset)) {
        return std::nullopt;
    }
    rule.summer = rule.standard;
    if (in.empty()) {
        return rule;
    }
    if (!in.name(rule.summer.abbreviation)) {
        return std::nullopt;
    }
    rule.summer.summer = true;
    if (!in.offset(rule.summer.offset)) {
        rule.summer.offset = rule.standard.offset + 3600;  // summer time an hour ahead
    }
    if (!in.change(rule.begins, true) || !in.change(rule.ends, false)) {
        return std::nullopt;
    }
    return rule;
}

// The file's parts, one after another, each checked as it is read.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::optional<ZoneFile> ZoneFile::parse(std::string_view data) {
    Bytes in(data);
    char version = 0;
    Counts counts;
    if (!header(in, version, counts)) {
        return std::nullopt;
    }
    std::size_t time_size = 4;
    if (version != '\0') {
        // Version 2 and later repeat the data with 64-bit times, which is what counts.
        if (!in.skip(counts.block(4)) || !header(in, version, counts)) {
            return std::nullopt;
        }
        time_size = 8;
    }
    if (in.left().size() < counts.block(time_size)) {
        return std::nullopt;
    }
    ZoneFile zone;
    const auto count = [](std::int64_t n) { return static_cast<std::size_t>(n); };
    zone.transitions.resize(count(counts.transitions));
    for (std::int64_t& time : zone.transitions) {
        static_cast<void>(in.number(time_size, time));
    }
    if (!std::is_sorted(zone.transitions.begin(), zone.transitions.end())) {
        return std::nullopt;
    }
    zone.transition_types.resize(count(counts.transitions));
    for (std::uint8_t& type : zone.transition_types) {
        std::int64_t index = 0;
        static_cast<void>(in.number(1, index));
        if (index >= counts.types) {
            return std::nullopt;
        }
        type = static_cast<std::uint8_t>(index);
    }
    struct Raw {
        std::int64_t offset;
        std::int64_t summer;
        std::int64_t name;
    };
    std::vector<Raw> raw(count(counts.types));
    for (Raw& type : raw) {
        static_cast<void>(in.number(4, type.offset) && in.number(1, type.summer) &&
                          in.number(1, type.name));
        if (type.name >= counts.characters || type.summer > 1) {
            return std::nullopt;
        }
    }
    const std::string_view names = in.left().substr(0, count(counts.characters));
    in.skip(count(counts.characters));
    for (const Raw& type : raw) {
        const std::string_view from = names.substr(count(type.name));
        const std::size_t end = from.find('\0');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        zone.types.push_back({static_cast<std::int32_t>(type.offset), type.summer == 1,
                              lasting(from.substr(0, end))});
    }
    zone.leaps.resize(count(counts.leaps));
    for (Leap& leap : zone.leaps) {
        static_cast<void>(in.number(time_size, leap.time) && in.number(4, leap.correction));
    }
    in.skip(count(counts.standard_flags) + count(counts.utc_flags));
    if (time_size == 8) {
        // The footer, between two newlines; a file cut short in it is no whole file.
        const std::string_view footer = in.left();
        if (footer.empty() || footer[0] != '\n') {
            return std::nullopt;
        }
        const std::size_t end = footer.find('\n', 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (end > 1) {
            zone.rule = parse_rule(footer.substr(1, end - 1));
        }
    }
    return zone;
}

ZoneFile ZoneFile::utc() {
    ZoneFile zone;
    zone.types.push_back({0, false, lasting("UTC")});
    return zone;
}

ZoneFile::Type ZoneFile::type_at(std::int64_t time) const {
    if (transitions.empty() || time < transitions.front()) {
        // The first type that is not summer time, as the C library takes for times before all.
        const auto standard =
            std::find_if(types.begin(), types.end(), [](const Type& type) { return !type.summer; });
        return standard != types.end() ? *standard : types.front();
    }
    if (time >= transitions.back() && rule) {
        std::tm in_utc{};
        if (!rule->summer.summer || !broken_down(time, 0, in_utc)) {
            return rule->standard;
        }
        const std::int64_t year = std::int64_t{in_utc.tm_year} + 1900;
        const std::int64_t begins = change_in(rule->begins, year, rule->standard.offset);
        const std::int64_t ends = change_in(rule->ends, year, rule->summer.offset);
        // South of the equator, summer time spans the turn of the year.
        const bool summer =
            begins > ends ? time < ends || time >= begins : time >= begins && time < ends;
        return summer ? rule->summer : rule->standard;
    }
    const auto after = std::upper_bound(transitions.begin(), transitions.end(), time);
    return types[transition_types[static_cast<std::size_t>(after - transitions.begin()) - 1]];
}

bool ZoneFile::to_local_time(std::int64_t time, std::tm& local) const {
    const Type type = type_at(time);
    // The leap seconds until then, and whether `time` is one (or the last of a run of them).
    std::int64_t correction = 0;
    int extra = 0;
    const auto after =
        std::upper_bound(leaps.begin(), leaps.end(), time,
                         [](std::int64_t t, const Leap& leap) { return t < leap.time; });
    if (after != leaps.begin()) {
        auto leap = after - 1;
        correction = leap->correction;
        const std::int64_t before = leap == leaps.begin() ? 0 : (leap - 1)->correction;
        if (time == leap->time && leap->correction > before) {
            extra = 1;
            while (leap != leaps.begin() && leap->time == (leap - 1)->time + 1 &&
                   leap->correction == (leap - 1)->correction + 1) {
                ++extra;
                --leap;
            }
        }
    }
    std::tm result{};
    if (!broken_down(time, std::int64_t{type.offset} - correction, result)) {
        return false;
    }
    result.tm_sec += extra;
    result.tm_isdst = type.summer ? 1 : 0;
    result.tm_gmtoff = type.offset;
    result.tm_zone = type.abbreviation;
    local = result;
    return true;
}

}  // namespace wakeup::platform
