// The rule against a plain reading of its own words, second by second, in every zone installed
// (the right/ ones with their leap seconds among them) and the tests' own: from random times
// from 1900 to 2100 and from around each of the zone's transitions, for each period, the next
// start is the first later second that reads a start or a later period, and the start of a
// reading's period the last second up to it that reads a start or a later period than the
// second before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "clock/rule.h"
#include "platform/zone_file.h"
#include "tests/installed_zones.h"

namespace wakeup::rule {
namespace {

// The zone that the conversion reads: the test's one thread sets it before each file.
const platform::ZoneFile* zone = nullptr;

bool to_local(std::int64_t time, std::tm& local) {
    return zone->to_local_time(time, local);
}

// The plain reading: where in the day a second is, in periods, with the date before it.
struct Place {
    std::int64_t year;
    std::int64_t day;
    std::int64_t period;  // for a period of a second: twice the second, and one more in a leap

    friend bool operator<(const Place& a, const Place& b) {
        return std::tie(a.year, a.day, a.period) < std::tie(b.year, b.day, b.period);
    }
};

Place place_of(const std::tm& local, int period) {
    const std::int64_t leap = local.tm_sec == 60 ? 1 : 0;
    const std::int64_t into_day =
        (std::int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + local.tm_sec - leap;
    return {local.tm_year, local.tm_yday, period == 1 ? into_day * 2 + leap : into_day / period};
}

bool reads_a_start(const std::tm& local, int period) {
    if (period == 1) {
        return true;
    }
    const std::int64_t into_day =
        (std::int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + local.tm_sec;
    return local.tm_sec != 60 && into_day % period == 0;
}

std::tm local_at(std::int64_t time) {
    std::tm local{};
    EXPECT_TRUE(to_local(time, local)) << time;
    return local;
}

// The first second after `time` that reads a start or a later period, looked for second by
// second; empty past `limit` seconds.
std::optional<std::int64_t> plain_next(std::int64_t time, int period, std::int64_t limit) {
    const Place from = place_of(local_at(time), period);
    for (std::int64_t later = time + 1; later <= time + limit; ++later) {
        const std::tm local = local_at(later);
        if (reads_a_start(local, period) || from < place_of(local, period)) {
            return later;
        }
    }
    return std::nullopt;
}

// The last second up to `time` that reads a start or a later period than the second before.
std::optional<std::int64_t> plain_start(std::int64_t time, int period, std::int64_t limit) {
    std::tm local = local_at(time);
    for (std::int64_t at = time; at >= time - limit; --at) {
        const std::tm before = local_at(at - 1);
        if (reads_a_start(local, period) || place_of(before, period) < place_of(local, period)) {
            return at;
        }
        local = before;
    }
    return std::nullopt;
}

// The times to start from in the zone: around each transition (a second apart, found where the
// offset changes from one step of three days to the next, then by halves) and at random.
std::vector<std::int64_t> times_in_zone(std::uint64_t seed, int at_random) {
    constexpr std::int64_t from_1900 = -2'208'988'800;
    constexpr std::int64_t to_2100 = 4'102'444'800;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> any(from_1900, to_2100);
    std::vector<std::int64_t> times;
    times.reserve(static_cast<std::size_t>(at_random));
    for (int i = 0; i < at_random; ++i) {
        times.push_back(any(random));
    }
    constexpr std::int64_t step = std::int64_t{3} * 86'400;
    std::tm before = local_at(from_1900);
    for (std::int64_t t = from_1900 + step; t < to_2100; t += step) {
        const std::tm now = local_at(t);
        if (now.tm_gmtoff != before.tm_gmtoff || now.tm_isdst != before.tm_isdst) {
            std::int64_t low = t - step;
            std::int64_t high = t;
            while (high - low > 1) {
                const std::int64_t middle = low + (high - low) / 2;
                const std::tm at = local_at(middle);
                (at.tm_gmtoff == before.tm_gmtoff && at.tm_isdst == before.tm_isdst ? low : high) =
                    middle;
            }
            for (const std::int64_t near : {high - 2, high - 1, high, high + 1}) {
                times.push_back(near);
            }
        }
        before = now;
    }
    // A leap second and its neighbours, where the file counts them.
    for (const std::int64_t leap : {78'796'800 + 1, 1'483'228'800 + 26, 1'483'228'800 + 27}) {
        for (std::int64_t near = leap - 2; near <= leap + 2; ++near) {
            times.push_back(near);
        }
    }
    return times;
}

// Each period is tried from so many of the times, spread over them, a different few in each
// zone: a plain search over a long period is slow.
struct Tried {
    Period period;
    std::size_t times;
};

const std::vector<Tried> tried = {{second, 400}, {minute, 200},     {Period{900}, 16},
                                  {hour, 4},     {Period{7200}, 2}, {day, 1}};

// What differs between the rule and the plain reading from `time`, or nothing.
std::string difference(std::int64_t time, Period period) {
    const std::optional<Reading> reading = reading_at(time, period, &to_local);
    if (!reading) {
        return "";
    }
    // Two periods, and six hours more than any zone has moved at once.
    const std::int64_t limit = std::int64_t{2} * period.seconds + 21'600;
    std::ostringstream out;
    if (const std::optional<std::int64_t> next = plain_next(time, period.seconds, limit)) {
        const std::int64_t rule_next = next_start(*reading, period, &to_local);
        if (rule_next != *next) {
            out << "from " << time << " by " << period.seconds << " s: the next start at "
                << rule_next << ", plainly " << *next << "; ";
        }
    }
    if (const std::optional<std::int64_t> start = plain_start(time, period.seconds, limit)) {
        const std::int64_t rule_start = start_of(*reading, period, &to_local);
        if (rule_start != *start) {
            out << "at " << time << " by " << period.seconds << " s: the period's start at "
                << rule_start << ", plainly " << *start;
        }
    }
    return out.str();
}

// The zone files in shares, run side by side.
constexpr int shares = 8;

class InstalledZones : public ::testing::TestWithParam<int> {};

TEST_P(InstalledZones, TheRuleReadsAsItsWords) {
    const std::vector<std::filesystem::path>& files = tests::zone_files(WAKEUP_TEST_ZONES);
    ASSERT_GE(files.size(), 3U) << "the tests' own zones, at least";
    std::vector<std::string> found;
    std::size_t compared = 0;
    for (auto i = static_cast<std::size_t>(GetParam()); i < files.size(); i += shares) {
        const std::optional<platform::ZoneFile> file =
            platform::ZoneFile::parse(tests::contents(files[i]));
        if (!file) {
            found.push_back("no zone read from " + files[i].string());
            continue;
        }
        zone = &*file;
        const std::vector<std::int64_t> times = times_in_zone(i, 20);
        for (const Tried& each : tried) {
            const std::size_t stride = std::max<std::size_t>(1, times.size() / each.times);
            for (std::size_t t = i % stride; t < times.size(); t += stride) {
                if (std::string why = difference(times[t], each.period);
                    !why.empty() && found.size() < 5) {
                    found.push_back(files[i].string() + ": " + why);
                }
            }
        }
        zone = nullptr;
        ++compared;
    }
    std::cerr << "zone files compared: " << compared << " of " << files.size() << "\n";
    EXPECT_TRUE(found.empty()) << found.size() << " differences:\n"
                               << [&] {
                                      std::string all;
                                      for (const std::string& why : found) {
                                          all += why + "\n";
                                      }
                                      return all;
                                  }();
}

INSTANTIATE_TEST_SUITE_P(Rule, InstalledZones, ::testing::Range(0, shares));

}  // namespace
}  // namespace wakeup::rule
