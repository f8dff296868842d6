// The clock on the real platform layer, with a real worker crossing a full minute: under a
// faked wall clock (libfaketime, which the test's environment preloads) that starts at
// 10:00:58 and runs 20 times as fast as real time.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace wakeup {
namespace {

std::atomic<int> calls_to_first{0};
std::atomic<int> calls_to_second{0};

// The owner replaces the callback again and again while the worker reads it at the full
// minute: the slot passes between the two threads, as the thread sanitizer's run checks.
TEST(RealClock, CallbackReplacedWhileTheWorkerCallsIt) {
    if (std::getenv("FAKETIME") == nullptr) {  // NOLINT(concurrency-mt-unsafe): one thread
        GTEST_SKIP() << "needs libfaketime preloaded and FAKETIME set, as CTest runs it";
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

}  // namespace
}  // namespace wakeup
