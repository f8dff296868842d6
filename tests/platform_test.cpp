// The real platform layer, where it can be checked without waiting: local time, thread start,
// sleep. Runs in UTC.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <thread>

namespace wakeup {
namespace {

TEST(Platform, LocalTimeOfAKnownInstant) {
    std::tm local{};
    ASSERT_TRUE(platform::to_local_time(1797933659, local));  // 2026-12-22 10:00:59 UTC
    EXPECT_EQ(local.tm_year, 126);
    EXPECT_EQ(local.tm_mon, 11);
    EXPECT_EQ(local.tm_mday, 22);
    EXPECT_EQ(local.tm_hour, 10);
    EXPECT_EQ(local.tm_min, 0);
    EXPECT_EQ(local.tm_sec, 59);
    EXPECT_EQ(local.tm_wday, 2);
}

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

}  // namespace
}  // namespace wakeup
