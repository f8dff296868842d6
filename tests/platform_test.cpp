// The real platform layer, where it can be checked without waiting: local time, thread start,
// sleep. Runs in UTC, but for the zones that the local-time cases set for themselves.
#include "platform/platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>

#include <csignal>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace wakeup {
namespace {

// Local time, in UTC, of instants from now to the far future: past the end of a 32-bit time_t
// in January 2038 on every system, and as far as each C library goes.
struct InstantCase {
    std::string name;
    std::int64_t time;
    int year;
    int month;  // 1 to 12
    int day;
    int hour;
    int minute;
    int second;

    friend void PrintTo(const InstantCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Instant : public ::testing::TestWithParam<InstantCase> {};

TEST_P(Instant, HasItsLocalTime) {
    const InstantCase& c = GetParam();
    std::tm local{};
    ASSERT_TRUE(platform::to_local_time(c.time, local));
    EXPECT_EQ(local.tm_year + 1900, c.year);
    EXPECT_EQ(local.tm_mon + 1, c.month);
    EXPECT_EQ(local.tm_mday, c.day);
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.minute);
    EXPECT_EQ(local.tm_sec, c.second);
}

std::vector<InstantCase> instants() {
    std::vector<InstantCase> rows{
        {"Today", 1797933659, 2026, 12, 22, 10, 0, 59},
        {"LastSecondOf32BitTime", 2147483647, 2038, 1, 19, 3, 14, 7},
        {"FirstSecondPast32BitTime", 2147483648, 2038, 1, 19, 3, 14, 8},
    };
#ifdef _WIN32
    // The Microsoft C runtime goes to the end of the year 3000.
    rows.push_back({"LastSecondOf3000", 32535215999, 3000, 12, 31, 23, 59, 59});
#else
    rows.push_back({"LastSecondOf9999", 253402300799, 9999, 12, 31, 23, 59, 59});
    rows.push_back({"FirstSecondOf10000", 253402300800, 10000, 1, 1, 0, 0, 0});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Platform, Instant, ::testing::ValuesIn(instants()),
                         [](const auto& row) { return row.param.name; });

#ifdef _WIN32
TEST(Platform, TimeBeyondTheCRuntimesRangeHasNoLocalForm) {
    std::tm local{};
    EXPECT_FALSE(platform::to_local_time(253402300799, local));  // 9999-12-31 23:59:59
}
#endif

// Makes `zone`, in the POSIX form that the Windows C runtime reads as well, the local zone.
void set_zone(const std::string& zone) {
    // NOLINTBEGIN(concurrency-mt-unsafe): the tests run on one thread
#ifdef _WIN32
    ASSERT_EQ(_putenv(("TZ=" + zone).c_str()), 0);
    _tzset();
#else
    ASSERT_EQ(setenv("TZ", zone.c_str(), 1), 0);
    tzset();
#endif
    // NOLINTEND(concurrency-mt-unsafe)
}

// Local time in zones east and west of UTC, one of them by half a minute, so that the seconds
// of local time differ from those of UTC: second 0 is local time's, not UTC's.
struct ZoneCase {
    std::string name;
    std::string zone;
    std::int64_t time;
    int hour;
    int minute;
    int second;

    friend void PrintTo(const ZoneCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class LocalTime : public ::testing::TestWithParam<ZoneCase> {
protected:
    void TearDown() override {
        set_zone("UTC0");
    }
};

TEST_P(LocalTime, IsTheZones) {
    const ZoneCase& c = GetParam();
    set_zone(c.zone);
    std::tm local{};
    ASSERT_TRUE(platform::to_local_time(c.time, local));
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.minute);
    EXPECT_EQ(local.tm_sec, c.second);
}

// 2026-12-22 10:00:30 UTC
constexpr std::int64_t half_past_ten = 1797933630;

INSTANTIATE_TEST_SUITE_P(
    Platform, LocalTime,
    ::testing::Values(ZoneCase{"Utc", "UTC0", half_past_ten, 10, 0, 30},
                      ZoneCase{"HalfAMinuteEast", "XXX-00:00:30", half_past_ten, 10, 1, 0},
                      ZoneCase{"HalfAMinuteWest", "XXX+00:00:30", half_past_ten, 10, 0, 0},
                      ZoneCase{"NineHoursEast", "JST-9", half_past_ten, 19, 0, 30}),
    [](const auto& row) { return row.param.name; });

TEST(Platform, TimeWithoutLocalFormLeavesTheCallersTmAlone) {
    std::tm local{};
    local.tm_sec = 42;
    EXPECT_FALSE(platform::to_local_time(std::numeric_limits<std::int64_t>::max(), local));
    EXPECT_EQ(local.tm_sec, 42);
}

TEST(Platform, CalendarTimeIsTheSystemClock) {
    const auto system = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_NEAR(static_cast<double>(platform::calendar_time()), static_cast<double>(system), 2);
}

TEST(Platform, StartedThreadRunsTheRoutineWithItsArgument) {
    std::atomic<int> value{0};
    std::thread thread;
    ASSERT_FALSE(platform::start_thread(
        thread, [](void* argument) { static_cast<std::atomic<int>*>(argument)->store(7); },
        &value));
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_EQ(value, 7);
}

TEST(Platform, SleepLastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    platform::sleep_ms(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// Standard output on a pipe whose reader is gone (with SIGPIPE ignored, where there is one):
// the reason given is a broken pipe, on every system.
TEST(Platform, WriteToAPipeWithoutReaderIsABrokenPipe) {
    std::array<int, 2> ends{};
    ASSERT_EQ(std::fflush(stdout), 0);
#ifdef _WIN32
    ASSERT_EQ(_pipe(ends.data(), 4096, _O_BINARY), 0);
    const int saved = _dup(1);
    ASSERT_EQ(_dup2(ends[1], 1), 0);
    _close(ends[1]);
    _close(ends[0]);
    const std::error_code error = platform::write_out("lost\n");
    _dup2(saved, 1);
    _close(saved);
#else
    ASSERT_EQ(pipe(ends.data()), 0);
    const int saved = dup(1);
    ASSERT_EQ(dup2(ends[1], 1), 1);
    close(ends[1]);
    close(ends[0]);
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    const std::error_code error = platform::write_out("lost\n");
    std::signal(SIGPIPE, old_handler);
    dup2(saved, 1);
    close(saved);
#endif
    EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

}  // namespace
}  // namespace wakeup
