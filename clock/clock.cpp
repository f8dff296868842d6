#include <wakeup/clock.h>

#include <cstdint>
#include <ctime>
#include <new>
#include <optional>

#include "platform/platform.h"

namespace wakeup {
namespace {

constexpr int poll_interval_ms = 1000;
constexpr std::int64_t seconds_per_minute = 60;

// One look at the time: the calendar time and the seconds of the local time it reads.
struct Reading {
    std::int64_t time;
    int second;
};

// Empty when the time has no local form; such a look tells nothing.
std::optional<Reading> read_time() {
    const std::int64_t time = platform::calendar_time();
    std::tm local{};
    if (!platform::to_local_time(time, local)) {
        return std::nullopt;
    }
    return Reading{time, local.tm_sec};
}

// Whether a full minute of local time began since `previous`: seen at its second 0, or
// stepped over by a late poll, which the calendar time shows by moving forward past a minute
// boundary. A clock set back or standing still counts at second 0 only.
bool minute_began(const std::optional<Reading>& previous, const Reading& current) {
    if (current.second == 0) {
        return true;
    }
    if (!previous || current.time <= previous->time) {
        return false;
    }
    return current.time - previous->time >= seconds_per_minute || current.second < previous->second;
}

}  // namespace

Clock::~Clock() {
    stop();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

std::error_code Clock::start() {
    // Room first: once a worker runs, nothing may fail before the clock owns it.
    try {
        workers.emplace_back();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    const std::error_code error = platform::start_thread(workers.back(), &Clock::run, this);
    if (error) {
        workers.pop_back();
    }
    return error;
}

void Clock::set_callback(ClockCallback function) {
    callback.store(function);
}

void Clock::stop() {
    running.store(false);
}

void Clock::run(void* clock) {
    const Clock& self = *static_cast<const Clock*>(clock);
    // Each worker decides from its own readings, so that two workers share nothing but the
    // clock's atomics.
    std::optional<Reading> previous = read_time();
    while (self.running.load()) {
        platform::sleep_ms(poll_interval_ms);
        const std::optional<Reading> current = read_time();
        if (!current) {
            continue;  // the next good reading is compared with the last good one
        }
        if (minute_began(previous, *current)) {
            if (const ClockCallback function = self.callback.load()) {
                function();
            }
        }
        previous = current;
    }
}

}  // namespace wakeup
