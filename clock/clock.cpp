#include <wakeup/clock.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace wakeup {
namespace {

constexpr int poll_interval_ms = 1000;

// One look at the time: the minute of local time it falls in, as a number that grows with the
// local date and time, and the seconds of that minute.
struct Reading {
    std::int64_t minute;
    int second;
};

// The minutes of local time in the order of the calendar. Not a count of minutes: the numbers
// between months are never used, which is all the same to comparing them.
std::int64_t minute_of(const std::tm& local) {
    constexpr std::int64_t months = 12;
    constexpr std::int64_t days = 31;
    constexpr std::int64_t hours = 24;
    constexpr std::int64_t minutes = 60;
    const std::int64_t month = std::int64_t{local.tm_year} * months + local.tm_mon;
    const std::int64_t day = month * days + (local.tm_mday - 1);
    return (day * hours + local.tm_hour) * minutes + local.tm_min;
}

// Empty when the time has no local form; such a look tells nothing.
std::optional<Reading> read_time() {
    std::tm local{};
    if (!platform::to_local_time(platform::calendar_time(), local)) {
        return std::nullopt;
    }
    return Reading{minute_of(local), local.tm_sec};
}

// Whether a full minute of local time began since `previous`: seen at its second 0 (never a
// leap second, 60), or stepped over by a late poll, which shows as a later minute of local
// time. A clock or a zone that sets local time back, even by seconds, counts at second 0 only.
bool minute_began(const std::optional<Reading>& previous, const Reading& current) {
    return current.second == 0 || (previous && current.minute > previous->minute);
}

}  // namespace

struct Clock::State {
    State(ClockCallback function, bool run) : callback(function), running(run) {}

    std::atomic<ClockCallback> callback;
    std::atomic<bool> running;
    std::vector<std::thread> workers;  // touched by the owner's thread alone
};

Clock::~Clock() {
    stop();
    if (state != nullptr) {
        for (std::thread& worker : state->workers) {
            worker.join();
        }
        delete state;  // NOLINT(cppcoreguidelines-owning-memory): the header stays plain
    }
}

std::error_code Clock::start() {
    // Room first: once a worker runs, nothing may fail before the clock owns it.
    try {
        if (state == nullptr) {
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
            state = new State(callback, !stopped);
        }
        state->workers.emplace_back();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    std::vector<std::thread>& workers = state->workers;
    const std::error_code error = platform::start_thread(workers.back(), &Clock::run, state);
    if (error) {
        workers.pop_back();
    }
    return error;
}

void Clock::set_callback(ClockCallback function) {
    callback = function;
    if (state != nullptr) {
        state->callback.store(function);
    }
}

void Clock::stop() {
    stopped = true;
    if (state != nullptr) {
        state->running.store(false);
    }
}

void Clock::run(void* state) {
    const State& shared = *static_cast<const State*>(state);
    // Each worker decides from its own readings, so that two workers share nothing but the
    // clock's atomics.
    std::optional<Reading> previous = read_time();
    while (shared.running.load()) {
        platform::sleep_ms(poll_interval_ms);
        const std::optional<Reading> current = read_time();
        if (!current) {
            continue;  // the next good reading is compared with the last good one
        }
        if (minute_began(previous, *current)) {
            if (const ClockCallback function = shared.callback.load()) {
                function();
            }
        }
        previous = current;
    }
}

}  // namespace wakeup
