// A bound on how long something takes on the real system, on a machine that others share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace wakeup::testing {

// Runs `trial`, which returns the time that it measured, until a run measures less than
// `bound`: at most `tries` runs, and no more once they have taken `budget` in all. A loaded
// machine, or a container whose CPU quota is spent, may hold a thread off its processor for a
// tenth of a second in any one run; a fault costs its time in every run. So one run within the
// bound is the code's own time, and the budget keeps a fault's long runs from adding up.
template <class Trial>
::testing::AssertionResult once_within(std::chrono::nanoseconds bound, Trial trial, int tries = 10,
                                       std::chrono::nanoseconds budget = std::chrono::seconds{3}) {
    using namespace std::chrono;
    auto failure = ::testing::AssertionFailure();
    failure << "none of the runs took less than " << duration_cast<microseconds>(bound).count()
            << " µs; they took";
    const auto start = steady_clock::now();
    for (int run = 0; run < tries && steady_clock::now() - start < budget; ++run) {
        const nanoseconds took = trial();
        if (took < bound) {
            return ::testing::AssertionSuccess();
        }
        failure << ' ' << duration_cast<microseconds>(took).count() << " µs";
    }
    return failure;
}

// How long the machine holds this process off its processors while it lives: the worst lateness
// of a thread's own short sleeps. A bound on a latency of the code adds it, so that the bound is
// the code's own and a stall of the machine's (a spent CPU quota stops every thread of the group
// for up to a tenth of a second) is not the code's.
class HeldOff {
public:
    HeldOff() : probe([this] { watch(); }) {}

    ~HeldOff() {
        done.store(true);
        probe.join();
    }

    HeldOff(const HeldOff&) = delete;
    HeldOff& operator=(const HeldOff&) = delete;
    HeldOff(HeldOff&&) = delete;
    HeldOff& operator=(HeldOff&&) = delete;

    // The worst so far.
    [[nodiscard]] std::chrono::nanoseconds worst() const {
        return std::chrono::nanoseconds{worst_ns.load()};
    }

private:
    void watch() {
        using namespace std::chrono;
        constexpr auto step = milliseconds{2};
        while (!done.load()) {
            const auto asleep = steady_clock::now();
            std::this_thread::sleep_for(step);
            const auto late = duration_cast<nanoseconds>(steady_clock::now() - asleep - step);
            if (late.count() > worst_ns.load()) {
                worst_ns.store(late.count());
            }
        }
    }

    std::atomic<bool> done{false};
    std::atomic<std::int64_t> worst_ns{0};
    std::thread probe;  // last: it starts once the rest is made
};

}  // namespace wakeup::testing
