// The system's zone as this layer reads it itself, against the C library's reading of the same
// file: every zone file installed (the right/ ones with their leap seconds among them), the
// tests' own, and footers' rules of every form, at times around each transition and leap second
// and at random times from 1900 to 2100. And the files that are no zone: cut short, or empty.
#include "platform/zone_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/installed_zones.h"

namespace wakeup::platform {
namespace {

using tests::contents;

// The C library's local time of `time` in the zone that TZ names now.
bool library_local_time(std::int64_t time, std::tm& local) {
    const auto t = static_cast<std::time_t>(time);
    return localtime_r(&t, &local) != nullptr;
}

void use_zone(const std::string& tz) {
    setenv("TZ", tz.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the test's one thread
    tzset();
}

// What differs between the two readings of `time`, or nothing.
std::string difference(std::int64_t time, const ZoneFile& zone) {
    std::tm ours{};
    std::tm theirs{};
    const bool ours_ok = zone.to_local_time(time, ours);
    const bool theirs_ok = library_local_time(time, theirs);
    std::ostringstream out;
    if (ours_ok != theirs_ok) {
        out << "at " << time << ": converted " << ours_ok << ", the C library " << theirs_ok;
        return out.str();
    }
    if (!ours_ok) {
        return "";
    }
    const auto fields = [](const std::tm& tm) {
        std::ostringstream text;
        text << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday << " " << tm.tm_hour
             << ":" << tm.tm_min << ":" << tm.tm_sec << " wday " << tm.tm_wday << " yday "
             << tm.tm_yday << " dst " << tm.tm_isdst << " off " << tm.tm_gmtoff << " "
             << (tm.tm_zone != nullptr ? tm.tm_zone : "(none)");
        return text.str();
    };
    if (fields(ours) != fields(theirs)) {
        out << "at " << time << ": " << fields(ours) << ", the C library " << fields(theirs);
    }
    return out.str();
}

// The times to compare at: around each of the file's transitions (read off the C library's
// offsets, a second apart) and at random from 1900 to 2100, the same every run.
std::vector<std::int64_t> times_to_compare(std::uint64_t seed) {
    constexpr std::int64_t from_1900 = -2'208'988'800;
    constexpr std::int64_t to_2100 = 4'102'444'800;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> any(from_1900, to_2100);
    constexpr int at_random = 200;
    std::vector<std::int64_t> times;
    times.reserve(at_random);
    for (int i = 0; i < at_random; ++i) {
        times.push_back(any(random));
    }
    // The transitions, found where the C library's offset changes from one step to the next
    // (no zone has changed twice within three days, but for wars: Moscow's in 1919).
    constexpr std::int64_t day = std::int64_t{3} * 86'400;
    std::tm before{};
    bool had = library_local_time(from_1900, before);
    for (std::int64_t t = from_1900 + day; t < to_2100 && had; t += day) {
        std::tm now{};
        if (!library_local_time(t, now)) {
            break;
        }
        if (now.tm_gmtoff != before.tm_gmtoff || now.tm_isdst != before.tm_isdst) {
            std::int64_t low = t - day;
            std::int64_t high = t;
            while (high - low > 1) {
                const std::int64_t middle = low + (high - low) / 2;
                std::tm at{};
                static_cast<void>(library_local_time(middle, at));
                (at.tm_gmtoff == before.tm_gmtoff && at.tm_isdst == before.tm_isdst ? low : high) =
                    middle;
            }
            for (std::int64_t near = high - 2; near <= high + 1; ++near) {
                times.push_back(near);
            }
        }
        before = now;
    }
    return times;
}

// Every difference between the two readings of the zone file at `path`, at most a few.
std::vector<std::string> differences(const std::filesystem::path& path, std::uint64_t seed) {
    const std::optional<ZoneFile> zone = ZoneFile::parse(contents(path));
    if (!zone) {
        return {"no zone read from " + path.string()};
    }
    use_zone(":" + path.string());
    std::vector<std::int64_t> times = times_to_compare(seed);
    // A leap second and its neighbours, where the file counts them.
    for (const std::int64_t leap : {78'796'800 + 1, 1'483'228'800 + 26, 1'483'228'800 + 27}) {
        for (std::int64_t near = leap - 2; near <= leap + 2; ++near) {
            times.push_back(near);
        }
    }
    std::vector<std::string> found;
    for (const std::int64_t time : times) {
        if (std::string why = difference(time, *zone); !why.empty() && found.size() < 3) {
            found.push_back(path.string() + " " + why);
        }
    }
    return found;
}

// The zone files in shares, run side by side.
constexpr int shares = 8;

class InstalledZones : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override {
        use_zone("UTC0");
    }
};

// Each reads as the C library reads it.
TEST_P(InstalledZones, ReadAsTheCLibraryReadsThem) {
    const std::vector<std::filesystem::path>& files = tests::zone_files(WAKEUP_TEST_ZONES);
    ASSERT_GE(files.size(), 2U) << "the tests' own zones, at least";
    std::vector<std::string> found;
    std::size_t compared = 0;
    for (auto i = static_cast<std::size_t>(GetParam()); i < files.size(); i += shares) {
        for (std::string& why : differences(files[i], i)) {
            found.push_back(std::move(why));
        }
        ++compared;
    }
    std::cerr << "zone files compared: " << compared << " of " << files.size() << "\n";
    EXPECT_TRUE(found.empty()) << found.size() << " differences, the first: " << found.front();
}

INSTANTIATE_TEST_SUITE_P(ZoneFile, InstalledZones, ::testing::Range(0, shares));

// A zone file of one type, made the rule's at calendar time 0, with `rule` as its footer: so
// from 1970 on, the rule says the local time, as the footer does past a file's last transition.
std::string file_with_rule(const std::string& rule) {
    const auto be32 = [](std::string& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xFFU));
        }
    };
    std::string file;
    for (const int time_size : {4, 8}) {
        file += "TZif2";
        file.append(15, '\0');
        for (const std::uint32_t count : {0U, 0U, 0U, 1U, 1U, 4U}) {
            be32(file, count);
        }
        file.append(static_cast<std::size_t>(time_size), '\0');  // one transition, at 0
        file.push_back('\0');                                    // to type 0
        be32(file, 0);                                           // UTC's offset
        file += std::string("\0\0", 2) + "LMT" + std::string(1, '\0');
    }
    return file + "\n" + rule + "\n";
}

struct RuleCase {
    // cppcheck-suppress unusedStructMember ; the test's name
    const char* name;
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    const char* rule;
};

class FooterRule : public ::testing::TestWithParam<RuleCase> {
protected:
    void TearDown() override {
        use_zone("UTC0");
    }
};

TEST_P(FooterRule, ReadsAsTheCLibraryReadsIt) {
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / (std::string("zone-") + GetParam().name);
    std::ofstream(path, std::ios::binary) << file_with_rule(GetParam().rule);
    for (const std::string& why : differences(path, 7)) {
        ADD_FAILURE() << why;
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    ZoneFile, FooterRule,
    ::testing::Values(RuleCase{"NorthAmerica", "EST5EDT,M3.2.0,M11.1.0"},
                      RuleCase{"Europe", "CET-1CEST,M3.5.0,M10.5.0/3"},
                      RuleCase{"SouthOverTheYearsTurn", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
                      RuleCase{"NegativeTimes", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1"},
                      RuleCase{"PastMidnight", "IST-2IDT,M3.4.4/26,M10.5.0"},
                      RuleCase{"Quoted", "<+0330>-3:30"}, RuleCase{"HalfAMinute", "XXX-00:00:30"},
                      RuleCase{"SummerAtMidnight", "<-01>1<+00>,M3.5.0/0,M10.5.0/1"},
                      RuleCase{"SummerOffsetGiven", "AAA3BBB1:30,M3.2.0,M11.1.0"},
                      RuleCase{"Julian", "AAA3BBB,J60/2,J300/2"},
                      RuleCase{"DayOfYear", "AAA3BBB,59,300"},
                      RuleCase{"AllYearSummer", "WART4WARST,J1/0,J365/25"},
                      RuleCase{"LastWeek", "NZST-12NZDT,M9.5.0,M4.1.0/3"}),
    [](const auto& row) { return std::string(row.param.name); });

// A file that a writer has not finished is no zone, wherever it is cut; nor is one that is
// not a zone file at all.
TEST(ZoneFile, AFileCutShortIsNoZone) {
    const std::string whole = file_with_rule("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(ZoneFile::parse(whole));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_FALSE(ZoneFile::parse(whole.substr(0, length))) << "cut at " << length;
    }
    EXPECT_FALSE(ZoneFile::parse("not a zone file at all, but long enough to be read as one"));
}

// A time whose year does not fit a std::tm has no local form.
TEST(ZoneFile, TimeWithoutLocalFormLeavesTheTmAlone) {
    const std::optional<ZoneFile> zone = ZoneFile::parse(file_with_rule("JST-9"));
    ASSERT_TRUE(zone);
    std::tm local{};
    local.tm_sec = 42;
    EXPECT_FALSE(zone->to_local_time(std::numeric_limits<std::int64_t>::max(), local));
    EXPECT_EQ(local.tm_sec, 42);
}

}  // namespace
}  // namespace wakeup::platform
