// The real clock run as its takers run it, for the tests of the real system: by either pacing
// on its own thread, or in a loop of the test's that polls the handle and dispatches; and the
// calls it made, each with when.
#pragma once

#include <poll.h>
#include <wakeup/clock.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace wakeup::testing {

enum class Driver { each_second, each_minute, loop };

inline std::string driver_name(Driver driver) {
    return driver == Driver::each_second   ? "EachSecond"
           : driver == Driver::each_minute ? "EachMinute"
                                           : "InALoop";
}

// What GoogleTest prints of a driver among a test's parameters.
inline void PrintTo(Driver driver, std::ostream* out) {
    *out << driver_name(driver);
}

// The calls a clock made, as the handler got them, with when.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Minute>> made;
};

inline void record(void* context, const Minute& minute) {
    auto& calls = *static_cast<Calls*>(context);
    const std::lock_guard lock(calls.mutex);
    calls.made.emplace_back(std::chrono::steady_clock::now(), minute);
}

// A clock that records into `calls`, running until destroyed; `error` says why it did not start.
class RunningClock {
public:
    RunningClock(Driver driver, Calls& calls) {
        if (driver == Driver::loop) {
            error = looped.start(&record, &calls);
            if (!error) {
                loop = std::thread([this] {
                    while (!done) {
                        pollfd ready{looped.handle(), POLLIN, 0};
                        if (poll(&ready, 1, 50) == 1) {
                            ++readies;
                            looped.dispatch();
                        }
                    }
                });
            }
        } else {
            threaded.emplace(driver == Driver::each_second ? Pacing::each_second
                                                           : Pacing::each_minute);
            threaded->set_handler(&record, &calls);
            error = threaded->start();
        }
    }
    RunningClock(const RunningClock&) = delete;
    RunningClock& operator=(const RunningClock&) = delete;
    RunningClock(RunningClock&&) = delete;
    RunningClock& operator=(RunningClock&&) = delete;
    ~RunningClock() {
        done = true;
        if (loop.joinable()) {
            loop.join();
        }
        looped.stop();
    }

    std::error_code error;
    std::atomic<int> readies{0};  // of the loop's handle

private:
    std::optional<Clock> threaded;
    LoopClock looped;
    std::atomic<bool> done{false};
    std::thread loop;
};

// The starts a clock of a period told, as the handler got them, with when.
struct Starts {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Start>> told;
};

inline void record_start(void* context, const Start& start) {
    auto& starts = *static_cast<Starts*>(context);
    const std::lock_guard lock(starts.mutex);
    starts.told.emplace_back(std::chrono::steady_clock::now(), start);
}

enum class Form { worker, loop };

inline std::string form_name(Form form) {
    return form == Form::loop ? "InALoop" : "OnAWorker";
}

// A clock of `period` that records into `starts`, running until destroyed, in either form;
// `error` says why it did not start.
class RunningPeriod {
public:
    RunningPeriod(Form form, Period period, wakeup::Calls calls, Starts& starts) {
        if (form == Form::loop) {
            error = looped.start(period, &record_start, &starts, calls);
            if (!error) {
                loop = std::thread([this] {
                    while (!done) {
                        pollfd ready{looped.handle(), POLLIN, 0};
                        if (poll(&ready, 1, 50) == 1) {
                            looped.dispatch();
                        }
                    }
                });
            }
        } else {
            threaded.emplace(period, calls);
            threaded->set_handler(&record_start, &starts);
            error = threaded->start();
        }
    }
    RunningPeriod(const RunningPeriod&) = delete;
    RunningPeriod& operator=(const RunningPeriod&) = delete;
    RunningPeriod(RunningPeriod&&) = delete;
    RunningPeriod& operator=(RunningPeriod&&) = delete;
    ~RunningPeriod() {
        done = true;
        if (loop.joinable()) {
            loop.join();
        }
        looped.stop();
    }

    std::error_code error;

private:
    std::optional<Clock> threaded;
    LoopClock looped;
    std::atomic<bool> done{false};
    std::thread loop;
};

}  // namespace wakeup::testing
