// The platform layer on Linux: its clocks, threads and timers.
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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
//
// A sleeper that follows the zone also waits on the process's one watch of /etc (see ZoneWatch);
// an alarm's handle is an epoll set of its timer and that watch.
struct Sleeper {
    int timer = -1;
    std::atomic<bool> woken{false};
    int period_ms = 0;  // the period the timer is armed with, if any: the sleeper's own
    int zone = -1;      // the watch's descriptor, while it follows the zone
    std::uint64_t changes_seen = 0;  // the zone's changes when its last sleep ended
    int loop = -1;                   // an alarm's epoll set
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

// The process's one watch of the system's zone file: one inotify instance, whatever the number
// of sleepers that follow the zone, so that a thousand of them cost one descriptor more, not a
// thousand, and the system's few instances a user may have (128, as a rule) stay the taker's.
// The instance stays, once made, for the process's life: closing one makes the kernel wait for
// its readers, 10 to 20 ms, which would be every last clock's destruction; its watch goes with
// the last follower, so that nothing is queued for nobody.
// Each change is counted, and whoever reads the watch wakes every follower, with an expiry of
// its timer, so that each sees it; a follower checks the count after arming, so that a wake
// that its arming overwrote is not lost (as in arm).
class ZoneWatch {
public:
    // Makes `sleeper` a follower, with the watch's descriptor; false when there is no watch
    // (TZ names a zone, /etc cannot be watched, or no descriptor is left).
    bool follow(Sleeper& sleeper) {
        // Read as the C library reads it; a taker that sets TZ meanwhile races the library too.
        if (std::getenv("TZ") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
            return false;
        }
        const std::lock_guard lock(mutex);
        if (followers.empty() && !watch_etc()) {
            return false;
        }
        try {
            followers.push_back(&sleeper);
        } catch (const std::bad_alloc&) {
            unwatch_if_unused();
            return false;
        }
        sleeper.zone = instance;
        sleeper.changes_seen = changes.load();
        return true;
    }

    void unfollow(Sleeper& sleeper) {
        if (sleeper.zone < 0) {
            return;
        }
        const std::lock_guard lock(mutex);
        followers.erase(std::find(followers.begin(), followers.end(), &sleeper));
        sleeper.zone = -1;
        unwatch_if_unused();
    }

    // Reads what the watch has, without waiting; at a change of the zone file, counts it and
    // wakes every follower.
    void read_changes() {
        const std::lock_guard lock(mutex);
        if (drain()) {
            changes.fetch_add(1);
            for (const Sleeper* follower : followers) {
                expire_soon(follower->timer);
            }
        }
    }

    // Whether the zone changed since `sleeper`'s last sleep ended.
    [[nodiscard]] bool changed_for(const Sleeper& sleeper) const {
        return sleeper.zone >= 0 && changes.load() != sleeper.changes_seen;
    }

    // The changes so far, for `sleeper`, whose sleep ends.
    void seen_by(Sleeper& sleeper) const {
        sleeper.changes_seen = changes.load();
    }

    // Makes `timer` expire in a microsecond, which ends a read or makes it readable: an
    // expiry of zero would disarm it, and libfaketime divides a relative time by its rate.
    static void expire_soon(int timer) {
        itimerspec due{};
        due.it_value.tv_nsec = 1'000;
        static_cast<void>(timerfd_settime(timer, 0, &due, nullptr));
    }

private:
    bool watch_etc() {
        if (instance < 0) {
            instance = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        }
        // The zone file is replaced by a rename (as timedatectl does it), rewritten, made or
        // removed: each tells in the folder's events, which a watch of the file would not.
        constexpr std::uint32_t events =
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
        watch = instance < 0 ? -1 : inotify_add_watch(instance, "/etc", events);
        return watch >= 0;
    }

    void unwatch_if_unused() {
        if (followers.empty() && watch >= 0) {
            inotify_rm_watch(instance, watch);
            watch = -1;
            static_cast<void>(drain());  // what came meanwhile, and the removal's own event
        }
    }

    // Reads all the events queued; whether one of them may have changed the zone file.
    [[nodiscard]] bool drain() const {
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> events{};
        for (;;) {
            const ssize_t got = read(instance, events.data(), events.size());
            if (got <= 0) {
                return changed;  // EAGAIN: all read
            }
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, events.data() + at, sizeof event);
                const char* name = events.data() + at + sizeof event;
                // An event of the folder itself (it is gone, say), or events lost: the zone
                // may have changed as well.
                changed = changed || event.len == 0 || std::strcmp(name, "localtime") == 0;
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    std::mutex mutex;  // guards all but `changes`; never taken by a wake
    int instance = -1;
    int watch = -1;
    std::vector<Sleeper*> followers;
    std::atomic<std::uint64_t> changes{0};
};

ZoneWatch& zone_watch() {
    static ZoneWatch watch;
    return watch;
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

// glibc reads the zone once, at the first conversion, and again only at tzset, which looks at
// the zone file's state and reads it if it was replaced.
void refresh_zone() {
    tzset();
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

std::error_code open_sleeper(Sleeper*& sleeper, bool follows_zone) {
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
    if (follows_zone) {
        static_cast<void>(zone_watch().follow(*made));  // without it, the next look sees it
    }
    sleeper = made.release();
    return {};
}

void close_sleeper(Sleeper* sleeper) {
    const std::unique_ptr<Sleeper> closed(sleeper);
    zone_watch().unfollow(*closed);
    if (closed->loop >= 0) {
        close(closed->loop);
    }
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

namespace {

itimerspec at_time(std::int64_t time) {
    itimerspec due{};
    due.it_value.tv_sec = static_cast<std::time_t>(time);
    return due;
}

constexpr int on_the_wall_clock = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;

// Waits for the timer, or a change of the zone, which the watch's reader tells with an expiry
// of the timer: so the watch is read only when nobody else read it first.
void wait_for_timer_or_zone(const Sleeper& sleeper) {
    for (;;) {
        std::array<pollfd, 2> ready{{{sleeper.timer, POLLIN, 0}, {sleeper.zone, POLLIN, 0}}};
        if (poll(ready.data(), ready.size(), -1) < 0) {
            continue;  // EINTR
        }
        if (ready[0].revents != 0) {
            wait_for(sleeper);
            return;
        }
        zone_watch().read_changes();
    }
}

}  // namespace

// An absolute timer on the wall clock, which the kernel ends early when the clock is set.
void sleep_until(Sleeper& sleeper, std::int64_t time) {
    sleeper.period_ms = 0;
    // Unarmed (a time out of range), it does not wait: the caller looks at the time, and sleeps
    // again.
    if (arm(sleeper, on_the_wall_clock, at_time(time)) && !zone_watch().changed_for(sleeper)) {
        if (sleeper.zone >= 0) {
            wait_for_timer_or_zone(sleeper);
        } else {
            wait_for(sleeper);
        }
    }
    zone_watch().seen_by(sleeper);
}

void wake_for_good(Sleeper& sleeper) {
    sleeper.woken.store(true);
    ZoneWatch::expire_soon(sleeper.timer);
}

std::error_code open_alarm(Sleeper*& alarm, Handle& handle) {
    std::unique_ptr<Sleeper> made;
    try {
        made = std::make_unique<Sleeper>();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // Never read but when ready, and then without waiting: a loop that looks early must not
    // block in it.
    made->timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (made->timer < 0) {
        return {errno, std::generic_category()};
    }
    std::unique_ptr<Sleeper, void (*)(Sleeper*)> closing(made.release(), &close_sleeper);
    Sleeper& opened = *closing;
    opened.loop = epoll_create1(EPOLL_CLOEXEC);
    if (opened.loop < 0) {
        return {errno, std::generic_category()};
    }
    epoll_event ready{};
    ready.events = EPOLLIN;
    if (epoll_ctl(opened.loop, EPOLL_CTL_ADD, opened.timer, &ready) != 0) {
        return {errno, std::generic_category()};
    }
    if (zone_watch().follow(opened) &&
        epoll_ctl(opened.loop, EPOLL_CTL_ADD, opened.zone, &ready) != 0) {
        zone_watch().unfollow(opened);  // the next look sees a change, then
    }
    // cppcheck-suppress AssignmentIntegerToAddress ; a descriptor, on Linux
    handle = opened.loop;
    alarm = closing.release();
    return {};
}

void alarm_until(Sleeper& alarm, std::int64_t time) {
    if (arm(alarm, on_the_wall_clock, at_time(time)) && zone_watch().changed_for(alarm)) {
        ZoneWatch::expire_soon(alarm.timer);  // changed while the loop looked
    }
}

void alarm_after(Sleeper& alarm, int milliseconds) {
    static_cast<void>(arm(alarm, 0, after_ms(std::max(milliseconds, 1))));
}

// The watch is read only when the timer was not what made the handle ready: one read a minute.
// Both ready, the handle stays ready for the watch, and the loop's next call reads it.
void clear_alarm(Sleeper& alarm) {
    std::uint64_t expirations = 0;
    const bool timer_was_ready = read(alarm.timer, &expirations, sizeof expirations) >= 0 ||
                                 errno == ECANCELED;  // else EAGAIN: not due
    if (alarm.zone >= 0) {
        if (!timer_was_ready) {
            zone_watch().read_changes();
        }
        zone_watch().seen_by(alarm);
    }
}

}  // namespace wakeup::platform
