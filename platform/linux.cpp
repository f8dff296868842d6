// The platform layer on Linux: its clocks, threads and timers.
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

#include "platform/platform.h"

static_assert(sizeof(std::time_t) >= sizeof(std::int64_t),
              "wakeup needs a 64-bit time_t, as a 32-bit one ends in January 2038: on a 32-bit "
              "glibc system, build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

namespace wakeup::platform {

// A sleeper is one timer, armed for each sleep (or once for a period), and for good by the wake:
// so a clock costs one file descriptor, and a process's thousand clocks fit its usual 1024. A
// blocking read of the timer is the sleep. The wake takes no lock, so that a signal handler may
// wake it: a sleep checks `woken` after arming too, so that an arming of its own cannot undo the
// wake's (see arm).
struct Sleeper {
    int timer = -1;
    std::atomic<bool> woken{false};
    int period_ms = 0;  // the period the timer is armed with, if any: the sleeper's own
};

struct Thread {
    pthread_t thread{};
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
};

namespace {

// Arms the timer for a sleep, unless the sleeper is woken; false when the sleep should not wait.
// A wake before the first check is seen there; one between the check and the arming, whose
// expiry the arming replaced, is seen by the second check; one after the arming replaces it
// with its own expiry, which ends the read.
bool arm(Sleeper& sleeper, int flags, const itimerspec& due) {
    return !sleeper.woken.load() && timerfd_settime(sleeper.timer, flags, &due, nullptr) == 0 &&
           !sleeper.woken.load();
}

itimerspec after_ms(int milliseconds) {
    constexpr long ns_per_ms = 1'000'000;
    constexpr int ms_per_s = 1000;
    itimerspec due{};
    due.it_value.tv_sec = milliseconds / ms_per_s;
    due.it_value.tv_nsec = (milliseconds % ms_per_s) * ns_per_ms;
    return due;
}

// Waits until the timer expires, or the wall clock is set (ECANCELED), and clears it: one read.
void wait_for(const Sleeper& sleeper) {
    std::uint64_t expirations = 0;
    while (read(sleeper.timer, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
}

void* run_thread(void* thread) {
    const Thread& self = *static_cast<const Thread*>(thread);
    self.routine(self.argument);
    return nullptr;
}

}  // namespace

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The wall clock as precisely as the system keeps it: std::time() may read a coarser clock that
// lags a new second by a few milliseconds, long enough for polls that keep their place in the
// second to read each second late. Not std::chrono::system_clock: a C++ library built with a
// 32-bit time_t (Debian 12's, on 32-bit ARM) reads it through one.
std::int64_t calendar_time() {
    timespec now{};
    static_cast<void>(clock_gettime(CLOCK_REALTIME, &now));  // this clock is always there
    return static_cast<std::int64_t>(now.tv_sec);
}

bool to_local_time(std::int64_t time, std::tm& local) {
    const auto t = static_cast<std::time_t>(time);
    std::tm result{};
    // Into the caller's buffer: plain localtime() hands out a static one that another thread
    // may be overwriting.
    if (localtime_r(&t, &result) == nullptr) {
        return false;
    }
    local = result;
    return true;
}

std::error_code start_thread(Thread*& thread, ThreadRoutine routine, void* argument,
                             std::size_t stack_bytes) {
    std::unique_ptr<Thread> made;
    try {
        made = std::make_unique<Thread>(Thread{{}, routine, argument});
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    pthread_attr_t attributes{};
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        error = pthread_attr_setstacksize(
            &attributes, std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
        if (error == 0) {
            error = pthread_create(&made->thread, &attributes, &run_thread, made.get());
        }
        pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        return {error, std::generic_category()};
    }
    thread = made.release();
    return {};
}

void join_thread(Thread* thread) {
    const std::unique_ptr<Thread> ended(thread);
    pthread_join(ended->thread, nullptr);
}

void name_this_thread(const char* name) {
    static_cast<void>(pthread_setname_np(pthread_self(), name));  // a name too long: none
}

std::error_code open_sleeper(Sleeper*& sleeper) {
    std::unique_ptr<Sleeper> made;
    try {
        made = std::make_unique<Sleeper>();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // Blocking, as its read is the sleep; closed across an exec, as no other program's.
    made->timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (made->timer < 0) {
        return {errno, std::generic_category()};
    }
    sleeper = made.release();
    return {};
}

void close_sleeper(Sleeper* sleeper) {
    const std::unique_ptr<Sleeper> closed(sleeper);
    close(closed->timer);
}

// A relative timer: it measures elapsed time, which setting the wall clock does not change,
// and libfaketime divides it by its rate to the nanosecond (a poll's timeout it would cut to
// whole milliseconds, and so end early).
void sleep_ms(Sleeper& sleeper, int milliseconds) {
    sleeper.period_ms = 0;
    if (milliseconds > 0 && arm(sleeper, 0, after_ms(milliseconds))) {
        wait_for(sleeper);
    }
}

// The same timer, armed once with the period: each later sleep is its read alone.
void sleep_each(Sleeper& sleeper, int milliseconds) {
    if (milliseconds <= 0 || sleeper.woken.load()) {
        return;
    }
    if (sleeper.period_ms != milliseconds) {
        itimerspec due = after_ms(milliseconds);
        due.it_interval = due.it_value;
        if (!arm(sleeper, 0, due)) {
            return;
        }
        sleeper.period_ms = milliseconds;
    }
    wait_for(sleeper);
}

// An absolute timer on the wall clock, which the kernel ends early when the clock is set.
void sleep_until(Sleeper& sleeper, std::int64_t time) {
    sleeper.period_ms = 0;
    itimerspec due{};
    due.it_value.tv_sec = static_cast<std::time_t>(time);
    // Unarmed (a time out of range), it does not wait: the caller looks at the time, and sleeps
    // again.
    if (arm(sleeper, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, due)) {
        wait_for(sleeper);
    }
}

void wake_for_good(Sleeper& sleeper) {
    sleeper.woken.store(true);
    // Due in a microsecond: an expiry of zero would disarm the timer, and libfaketime divides
    // a relative time by its rate.
    itimerspec due{};
    due.it_value.tv_nsec = 1'000;
    static_cast<void>(timerfd_settime(sleeper.timer, 0, &due, nullptr));
}

}  // namespace wakeup::platform
