// The clock on the real platform layer, with a real worker crossing a full minute: under a
// faked wall clock (libfaketime, which the test's environment preloads) that starts at
// 10:00:58 and runs 20 times as fast as real time.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace wakeup {
namespace {

// The faked wall clock's time, read with the 64-bit time call, as the worker reads it.
std::int64_t faked_time_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::atomic<int> calls_to_first{0};
std::atomic<int> calls_to_second{0};

// The owner replaces the callback again and again while the worker reads it at the full
// minute: the slot passes between the two threads, as the thread sanitizer's run checks.
TEST(RealClock, CallbackReplacedWhileTheWorkerCallsIt) {
    if (std::getenv("FAKETIME") == nullptr) {  // NOLINT(concurrency-mt-unsafe): one thread
        GTEST_SKIP() << "needs libfaketime preloaded and FAKETIME set, as CTest runs it";
    }
    // This program reads the clock and sleeps with 64-bit time, as the clock does. On a 32-bit
    // system libfaketime 0.9.10 takes neither call, and 0.9.12 not the sleep: the worker would
    // read the real time, or sleep for real, and see no full minute in time.
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    constexpr std::int64_t faked_day = 1797897600;  // 2026-12-22 00:00:00 UTC, as FAKETIME has it
    if (now.tv_sec / 86400 != faked_day / 86400) {
        GTEST_SKIP() << "libfaketime does not reach a program with 64-bit time here (it read "
                     << now.tv_sec << " s since 1970, not 2026-12-22): on a 32-bit system it "
                     << "needs libfaketime 0.9.12 or later";
    }
    // A tenth of a second of the faked clock, which runs 20 times as fast: two seconds of it
    // when the sleep is not shortened.
    const auto before = faked_time_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    if (const std::int64_t slept_ms = faked_time_ms() - before; slept_ms > 1000) {
        GTEST_SKIP() << "libfaketime does not shorten the sleeps of a program with 64-bit time "
                     << "here (100 ms took " << slept_ms << " ms of its clock): on a 32-bit "
                     << "system, libfaketime 0.9.12 does not";
    }
    using namespace std::chrono;
    const auto deadline = system_clock::now() + seconds{5};  // the full minute and more
    Clock clock;
    ASSERT_FALSE(clock.start());
    while (calls_to_first + calls_to_second == 0 && system_clock::now() < deadline) {
        clock.set_callback([] { ++calls_to_first; });
        clock.set_callback([] { ++calls_to_second; });
    }
    clock.stop();
    EXPECT_EQ(calls_to_first + calls_to_second, 1);
}

// libfaketime divides a wait's timeout by its rate in whole milliseconds: 999 ms at 20 times
// as fast ends after 49 ms of real time, 980 ms of the faked clock, unless the wait goes on.
TEST(RealClock, AlarmAfterUnderAFasterFakedClockLastsItsTime) {
    if (std::getenv("FAKETIME") == nullptr) {  // NOLINT(concurrency-mt-unsafe): one thread
        GTEST_SKIP() << "needs libfaketime preloaded and FAKETIME set, as CTest runs it";
    }
    platform::Alarm* alarm = nullptr;
    ASSERT_FALSE(platform::open_alarm(alarm, false));
    for (int i = 0; i < 5; ++i) {
        const auto before = std::chrono::steady_clock::now();
        platform::alarm_after(*alarm, 999);
        platform::wait_alarm(*alarm);
        platform::clear_alarm(*alarm);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds{999});
    }
    platform::close_alarm(alarm);
}

}  // namespace
}  // namespace wakeup
