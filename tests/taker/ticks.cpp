/*
 * Prints from the clock's callback while the calling thread polls a shared countdown until it
 * reaches zero.
 */
#include "ticks.h"

#include <wakeup/clock.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace ticks {
namespace {

std::atomic<int> left{0};

void print_the_time() {
    if (left.load() <= 0) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M\n", &local);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
    // Counted down only after the flush, so print_minutes cannot return before the last line is
    // out.
    left.fetch_sub(1);
}

}  // namespace

int print_minutes(int count) {
    // Set before the clock starts: a call that finds zero prints nothing.
    left.store(count);
    wakeup::Clock clock;
    clock.set_callback(print_the_time);
    if (clock.start()) {
        return 1;
    }
    while (left.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace ticks
