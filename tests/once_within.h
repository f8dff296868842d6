// A bound on how long something takes on the real system, on a machine that others share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace wakeup::testing
