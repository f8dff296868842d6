// The platform layer on Linux: its clocks, threads and timers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/zone_file.h"

static_assert(sizeof(std::time_t) >= sizeof(std::int64_t),
              "wakeup needs a 64-bit time_t, as a 32-bit one ends in January 2038: on a 32-bit "
              "glibc system, build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

namespace wakeup::platform {

// An alarm is one timer, armed for each setting (or once for a period), and for good by the
// wake: so a clock's own thread costs one file descriptor, and a process's thousand clocks fit
// its usual 1024. The wake takes no lock, so that a signal handler may wake it: a setting checks
// `woken` after arming too, so that an arming of its own cannot undo the wake's (see arm).
//
// An alarm that follows the zone also waits on the process's one watch of /etc (see ZoneWatch);
// a loop's handle is an epoll set of its timer and that watch. A thread's wait is a blocking
// read of the timer, or a poll of both; on a period, a poll whose timeout is the next look's.
struct Alarm {
    int timer = -1;
    std::atomic<bool> woken{false};
    int period_ms = 0;               // the alarm's period, if any
    std::int64_t next_look_ns = 0;   // a thread's alarm on a period: when it is due, elapsed
    int zone = -1;                   // the watch's descriptor, while it follows the zone
    std::uint64_t changes_seen = 0;  // the zone's changes when it was last cleared
    int loop = -1;                   // a loop's epoll set
    bool wake_cleared = false;       // whether clear_alarm took the wake
    bool taken = false;              // whether wait_alarm read the timer's expiry itself
};

struct Thread {
    pthread_t thread{};
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
};

namespace {

// Arms the timer, unless the alarm is woken; false when it should not be armed.
// A wake before the first check is seen there; one between the check and the arming, whose
// expiry the arming replaced, is seen by the second check; one after the arming replaces it
// with its own expiry, which ends the read.
bool arm(Alarm& alarm, int flags, const itimerspec& due) {
    return !alarm.woken.load() && timerfd_settime(alarm.timer, flags, &due, nullptr) == 0 &&
           !alarm.woken.load();
}

// Elapsed time, which setting the wall clock does not change.
std::int64_t elapsed_ns() {
    timespec elapsed{};
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &elapsed));
    return std::int64_t{elapsed.tv_sec} * 1'000'000'000 + elapsed.tv_nsec;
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
void wait_for(const Alarm& alarm) {
    std::uint64_t expirations = 0;
    while (read(alarm.timer, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
}

// Whether an error says that the system has no room for another watch or descriptor, which the
// taker may make (by closing some), as opposed to a system that offers no watch at all.
bool out_of_room(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC;
}

// The process's one watch of the system's zone: one inotify instance, whatever the number of
// alarms that follow the zone, so that a thousand of them cost one descriptor more, not a
// thousand, and the system's few instances a user may have (128, as a rule) stay the taker's.
// It watches the zone's own files, not their folders, so that nothing else wakes a clock:
// /etc/localtime and each link on its way to the zone file, and that file (a rename over any of
// them, a rewrite, a removal tells there); while one of them is missing, its folder, for that
// name alone. The instance stays while the library is loaded: closing one makes the kernel wait
// for its readers, 10 to 20 ms, which would be every last clock's destruction; its watches go
// with the last follower, so that nothing is queued for nobody.
// Each change is counted, and whoever reads the watch wakes every other follower that still
// waits, with an expiry of its timer, so that each sees it; a follower checks the count after
// arming, so that a wake that its arming overwrote is not lost (as in arm).
// A child after a fork shares the parent's instance: it drops its copy, and makes its own.
class ZoneWatch {
public:
    ZoneWatch() {
        static_cast<void>(
            pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child));
        made.store(true);
    }

    // Whether the process has made its watch, which it then has to close.
    static bool is_made() {
        return made.load();
    }

    // Makes `alarm` a follower, with the watch's descriptor. Returns the reason when the
    // system has no room for the watch; with no watch to be had (TZ names a zone, the system
    // offers none), the alarm just does not follow.
    std::error_code follow(Alarm& alarm) {
        // Read as the C library reads it; a taker that sets TZ meanwhile races the library too.
        if (std::getenv("TZ") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
            return {};
        }
        const std::lock_guard lock(mutex);
        if (followers.empty()) {
            if (const int error = watch_zone()) {
                return out_of_room(error) ? std::error_code(error, std::generic_category())
                                          : std::error_code();
            }
        }
        try {
            followers.push_back(&alarm);
        } catch (const std::bad_alloc&) {
            unwatch_if_unused();
            return std::make_error_code(std::errc::not_enough_memory);
        }
        alarm.zone = instance;
        alarm.changes_seen = changes.load();
        return {};
    }

    void unfollow(Alarm& alarm) {
        if (alarm.zone < 0) {
            return;
        }
        const std::lock_guard lock(mutex);
        const auto found = std::find(followers.begin(), followers.end(), &alarm);
        if (found != followers.end()) {  // else a parent's, copied by a fork
            followers.erase(found);
            unwatch_if_unused();
        }
        alarm.zone = -1;
    }

    // Reads what the watch has, without waiting; at a change of the zone's files, counts it,
    // watches the files as they are now and wakes every follower but `reader`. Whether the zone
    // changed.
    bool read_changes(const Alarm* reader) {
        const std::lock_guard lock(mutex);
        if (!drain()) {
            return false;
        }
        changes.fetch_add(1);
        static_cast<void>(watch_zone());  // what fails, the next change or look sees
        for (const Alarm* follower : followers) {
            if (follower != reader && !follower->woken.load()) {
                expire_soon(follower->timer);
            }
        }
        return true;
    }

    // Whether the zone changed since `alarm` was last cleared.
    [[nodiscard]] bool changed_for(const Alarm& alarm) const {
        return alarm.zone >= 0 && changes.load() != alarm.changes_seen;
    }

    // The changes so far, for `alarm`, which is cleared.
    void seen_by(Alarm& alarm) const {
        alarm.changes_seen = changes.load();
    }

    // The changes counted so far, and whether anyone follows them (who reads the watch then).
    [[nodiscard]] std::uint64_t changes_so_far(bool& followed) {
        const std::lock_guard lock(mutex);
        followed = !followers.empty() && !watches.empty();
        return changes.load();
    }

    // Makes `timer` expire in a microsecond, which ends a read or makes it readable: an
    // expiry of zero would disarm it, and libfaketime divides a relative time by its rate.
    static void expire_soon(int timer) {
        itimerspec due{};
        due.it_value.tv_nsec = 1'000;
        static_cast<void>(timerfd_settime(timer, 0, &due, nullptr));
    }

    // The library is unloaded (or the process ends): the instance goes, unless a clock that was
    // never destroyed still follows it.
    void close_if_unused() {
        const std::lock_guard lock(mutex);
        if (followers.empty() && instance >= 0) {
            close(instance);
            instance = -1;
            std::vector<Alarm*>().swap(followers);
            std::vector<int>().swap(watches);
        }
    }

private:
    // Watches the zone's files as they are now, replacing the watches before: 0, or why not.
    int watch_zone() {
        if (instance < 0) {
            instance = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (instance < 0) {
                return errno;
            }
        }
        std::vector<int> now;
        int error = 0;
        try {
            error = watch_files(now);
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
        for (const int old : watches) {
            if (std::find(now.begin(), now.end(), old) == now.end()) {
                inotify_rm_watch(instance, old);
            }
        }
        watches.swap(now);
        if (error != 0) {
            for (const int wd : watches) {
                inotify_rm_watch(instance, wd);
            }
            watches.clear();
        }
        return error;
    }

    // Adds a watch of each file from /etc/localtime to the zone file, following its links, to
    // `now`: each file's own events, the link's and not its target's; and, for a file missing
    // on the way, its folder's, for its name. 0, or why not.
    int watch_files(std::vector<int>& now) {
        constexpr std::uint32_t file_events =
            IN_DONT_FOLLOW | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
        constexpr std::uint32_t folder_events = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
        constexpr int most_links = 8;  // as the kernel's own limit on nested links is 40
        missing_folder = -1;
        std::string path = "/etc/localtime";
        for (int hop = 0; hop <= most_links; ++hop) {
            const std::size_t slash = path.rfind('/');
            const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
            const int file = inotify_add_watch(instance, path.c_str(), file_events);
            if (file < 0) {
                if (errno != ENOENT) {
                    return errno;
                }
                // Missing: its folder tells when it comes, and it may have come meanwhile.
                const int wd = inotify_add_watch(instance, folder.c_str(), folder_events);
                if (wd < 0) {
                    return errno == ENOENT ? 0 : errno;  // no folder: the next look sees it
                }
                now.push_back(wd);
                missing_folder = wd;
                missing_name = path.substr(slash + 1);
                if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
                    return 0;
                }
                now.pop_back();
                missing_folder = -1;
                --hop;
                continue;
            }
            now.push_back(file);
            std::array<char, 4096> target{};
            const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
            if (length <= 0) {
                return 0;  // the zone file itself (or gone meanwhile, which its watch told)
            }
            const std::string link(target.data(), static_cast<std::size_t>(length));
            if (link[0] == '/') {
                path = link;
            } else {
                path = folder;
                path += '/';
                path += link;
            }
        }
        return 0;
    }

    void unwatch_if_unused() {
        if (followers.empty()) {
            for (const int wd : watches) {
                inotify_rm_watch(instance, wd);
            }
            watches.clear();
            static_cast<void>(drain());  // what came meanwhile, and the removals' own events
        }
    }

    // Reads all the events queued; whether one of them may have changed the zone: any event
    // of a zone file's own watch (its removal's included), its folder's for its name, or
    // events lost.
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
                const bool lost = (event.mask & IN_Q_OVERFLOW) != 0;
                const bool zones_own =
                    event.wd == missing_folder
                        ? event.len > 0 && missing_name == name
                        : std::find(watches.begin(), watches.end(), event.wd) != watches.end();
                changed = changed || lost || zones_own;
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    // A fork while another thread changes the watch would leave its lock taken in the child.
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();

    std::mutex mutex;  // guards all but `changes`; never taken by a wake
    int instance = -1;
    std::vector<int> watches;  // the zone's files', and a missing one's folder
    int missing_folder = -1;   // that folder's, among them
    std::string missing_name;
    std::vector<Alarm*> followers;
    std::atomic<std::uint64_t> changes{0};
    static std::atomic<bool> made;
};

std::atomic<bool> ZoneWatch::made{false};

// Made once and never destroyed, so that a clock that outlives the static objects (one of the
// taker's own, destroyed after them at exit) still finds it; its descriptor goes at unload.
ZoneWatch& zone_watch() {
    alignas(ZoneWatch) static std::array<unsigned char, sizeof(ZoneWatch)> storage;
    static auto* const watch = new (storage.data()) ZoneWatch;  // NOLINT: never destroyed
    return *watch;
}

void ZoneWatch::before_fork() {
    zone_watch().mutex.lock();
}

void ZoneWatch::after_fork_in_parent() {
    zone_watch().mutex.unlock();
}

// The parent's instance, watches and followers are the parent's: the child closes its copy of
// the descriptor (the parent's stays open), and its own first follower makes a new one.
void ZoneWatch::after_fork_in_child() {
    ZoneWatch& watch = zone_watch();
    if (watch.instance >= 0) {
        close(watch.instance);
    }
    watch.instance = -1;
    watch.watches.clear();
    watch.missing_folder = -1;
    for (Alarm* follower : watch.followers) {
        follower->zone = -1;
    }
    watch.followers.clear();
    watch.mutex.unlock();
}

// The state of a file, as much as tells a rewrite from the file read before.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    friend bool operator==(const FileState& a, const FileState& b) {
        const auto same = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
               a.size == b.size && same(a.modified, b.modified) && same(a.changed, b.changed);
    }
};

FileState state_of(const struct stat& file) {
    return {true, file.st_dev, file.st_ino, file.st_size, file.st_mtim, file.st_ctim};
}

constexpr const char* system_zone_file = "/etc/localtime";

// The system's zone file's bytes and state; empty bytes when it cannot be read.
std::string read_zone_file(FileState& state) {
    constexpr off_t most = off_t{1} << 20U;  // a zone file is a few KiB
    state = {};
    const int file = open(system_zone_file, O_RDONLY | O_CLOEXEC);  // NOLINT: no mode, no varargs
    if (file < 0) {
        return {};
    }
    std::string bytes;
    struct stat status {};
    if (fstat(file, &status) == 0 && status.st_size > 0 && status.st_size <= most) {
        state = state_of(status);
        bytes.resize(static_cast<std::size_t>(status.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t part = read(file, &bytes[got], bytes.size() - got);
            if (part < 0 && errno == EINTR) {
                continue;
            }
            if (part <= 0) {
                break;
            }
            got += static_cast<std::size_t>(part);
        }
        bytes.resize(got);
    }
    close(file);
    return bytes;
}

// The system's zone, with TZ unset: /etc/localtime, which this layer reads itself (see
// zone_file.h) whenever it may have changed: at each change that the watch tells, or, with no
// watch, when the file is not the one read. A zone file that is missing, or not whole, a
// moment after a good one (removed and made again, as provisioning scripts do; a rewrite read
// half-way) is no zone: a conversion then fails, and the look tells nothing. Missing for longer,
// or from the first, the zone is UTC, as the C library has it.
class SystemZone {
public:
    SystemZone() {
        static_cast<void>(pthread_atfork([] { system_zone().mutex.lock(); },
                                         [] { system_zone().mutex.unlock(); },
                                         [] { system_zone().mutex.unlock(); }));
        made.store(true);
    }

    // Reads the zone again where it may have changed.
    void refresh() {
        bool watched = false;
        const std::uint64_t changes = zone_watch().changes_so_far(watched);
        const std::lock_guard lock(mutex);
        if (read_once && zone && watched && changes == read_at) {
            return;
        }
        if (read_once && zone && !watched) {
            struct stat status {};
            const FileState current =
                stat(system_zone_file, &status) == 0 ? state_of(status) : FileState{};
            if (current == seen) {
                return;
            }
        }
        read(changes);
    }

    // The zone now: null while there is none.
    std::shared_ptr<const ZoneFile> now() {
        {
            const std::lock_guard lock(mutex);
            if (read_once) {
                return zone;
            }
        }
        refresh();
        const std::lock_guard lock(mutex);
        return zone;
    }

    // The library is unloaded: the zone goes with it.
    void forget() {
        const std::lock_guard lock(mutex);
        zone.reset();
        read_once = false;
    }

    static SystemZone& system_zone() {
        alignas(SystemZone) static std::array<unsigned char, sizeof(SystemZone)> storage;
        static auto* const zone = new (storage.data()) SystemZone;  // NOLINT: never destroyed
        return *zone;
    }

    static bool is_made() {
        return made.load();
    }

private:
    // How long a zone file may be missing, or not whole, after a good one, before UTC holds:
    // a script's removal and new link take milliseconds, and the watch tells of the new one.
    static constexpr std::int64_t missing_at_most_ns = 5'000'000'000;

    // Short of memory, the zone stays as it was, and the next look reads it again. Not
    // make_shared, whose type tag is a unique symbol: the C library never unloads a library
    // that has one, and a plugin that takes the clock would keep it, and its watch, for good.
    void read(std::uint64_t changes) {
        FileState state;
        std::optional<ZoneFile> parsed;
        std::shared_ptr<const ZoneFile> read_now;
        try {
            parsed = ZoneFile::parse(read_zone_file(state));
            if (parsed) {
                read_now = std::make_unique<const ZoneFile>(std::move(*parsed));
            }
        } catch (const std::bad_alloc&) {
            return;
        }
        read_at = changes;
        if (read_now) {
            zone = std::move(read_now);
            seen = state;
            had_file = true;
            missing_since = -1;
            read_once = true;
            return;
        }
        seen = {};
        if (missing_since < 0) {
            missing_since = elapsed_ns();
        }
        zone.reset();
        read_once = false;  // read again at each look, until the file is back or UTC holds
        if (!had_file || elapsed_ns() - missing_since >= missing_at_most_ns) {
            try {
                zone = std::make_unique<const ZoneFile>(ZoneFile::utc());
                read_once = true;
            } catch (const std::bad_alloc&) {
                // as no zone, for now: read again at the next look
            }
        }
    }

    std::mutex mutex;  // guards all that follows
    std::shared_ptr<const ZoneFile> zone;
    bool read_once = false;  // whether `zone` holds until the file's next change
    bool had_file = false;   // whether a good zone file was ever read
    std::int64_t missing_since = -1;
    FileState seen;             // the file that `zone` was read from
    std::uint64_t read_at = 0;  // the watch's changes then
    static std::atomic<bool> made;
};

std::atomic<bool> SystemZone::made{false};

// Run as the library is unloaded, after the static objects of its taker are gone.
[[gnu::destructor]] void close_zone_watch() {
    if (ZoneWatch::is_made()) {
        zone_watch().close_if_unused();
    }
    if (SystemZone::is_made()) {
        SystemZone::system_zone().forget();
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

// A zone that TZ names is glibc's, which reads it again at tzset where TZ changed.
void refresh_zone() {
    if (std::getenv("TZ") != nullptr) {  // NOLINT(concurrency-mt-unsafe): see ZoneWatch::follow
        tzset();
    } else {
        SystemZone::system_zone().refresh();
    }
}

bool to_local_time(std::int64_t time, std::tm& local) {
    if (std::getenv("TZ") == nullptr) {  // NOLINT(concurrency-mt-unsafe): see ZoneWatch::follow
        const std::shared_ptr<const ZoneFile> zone = SystemZone::system_zone().now();
        return zone && zone->to_local_time(time, local);
    }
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

std::error_code open_alarm(Alarm*& alarm, bool follows_zone, Handle* handle) {
    std::unique_ptr<Alarm> made;
    try {
        made = std::make_unique<Alarm>();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    // Closed across an exec, as no other program's. A thread's wait blocks in its read; a
    // loop's timer is read only when ready, and then without waiting, as a loop that looks early
    // must not block in it.
    made->timer =
        timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | (handle != nullptr ? TFD_NONBLOCK : 0));
    if (made->timer < 0) {
        return {errno, std::generic_category()};
    }
    std::unique_ptr<Alarm, void (*)(Alarm*)> closing(made.release(), &close_alarm);
    Alarm& opened = *closing;
    epoll_event ready{};
    ready.events = EPOLLIN;
    if (handle != nullptr) {
        opened.loop = epoll_create1(EPOLL_CLOEXEC);
        if (opened.loop < 0) {
            return {errno, std::generic_category()};
        }
        if (epoll_ctl(opened.loop, EPOLL_CTL_ADD, opened.timer, &ready) != 0) {
            return {errno, std::generic_category()};
        }
    }
    if (follows_zone) {
        if (const std::error_code error = zone_watch().follow(opened)) {
            return error;
        }
    }
    if (opened.loop >= 0 && opened.zone >= 0 &&
        epoll_ctl(opened.loop, EPOLL_CTL_ADD, opened.zone, &ready) != 0) {
        return {errno, std::generic_category()};
    }
    if (handle != nullptr) {
        // cppcheck-suppress AssignmentIntegerToAddress ; a descriptor, on Linux
        *handle = opened.loop;
    }
    alarm = closing.release();
    return {};
}

void close_alarm(Alarm* alarm) {
    const std::unique_ptr<Alarm> closed(alarm);
    zone_watch().unfollow(*closed);
    if (closed->loop >= 0) {
        close(closed->loop);
    }
    close(closed->timer);
}

namespace {

itimerspec at_time(std::int64_t time) {
    itimerspec due{};
    due.it_value.tv_sec = static_cast<std::time_t>(time);
    return due;
}

constexpr int on_the_wall_clock = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;

// A wake between arm's checks had its expiry overwritten by the arming: it is made again, so
// that the alarm is ready for the stop.
void unless_woken(Alarm& alarm, bool armed) {
    if (!armed && alarm.woken.load() && !alarm.wake_cleared) {
        ZoneWatch::expire_soon(alarm.timer);
    }
}

}  // namespace

// An absolute timer on the wall clock, which the kernel makes ready early when the clock is set.
// Unarmed (a time out of range), it stays as it was: the caller's next look finds the time.
void alarm_until(Alarm& alarm, std::int64_t time) {
    alarm.period_ms = 0;
    alarm.next_look_ns = 0;
    const bool armed = arm(alarm, on_the_wall_clock, at_time(time));
    unless_woken(alarm, armed);
    if (armed && zone_watch().changed_for(alarm)) {
        ZoneWatch::expire_soon(alarm.timer);  // changed while the caller looked
    }
}

// A relative timer: it measures elapsed time, which setting the wall clock does not change,
// and libfaketime divides it by its rate to the nanosecond (a poll's timeout it would cut to
// whole milliseconds, and so end early).
void alarm_after(Alarm& alarm, int milliseconds) {
    alarm.period_ms = 0;
    alarm.next_look_ns = 0;
    unless_woken(alarm, arm(alarm, 0, after_ms(std::max(milliseconds, 1))));
}

// A loop's timer, armed once with the period: each later look is its read alone. A thread's
// alarm waits each period in one poll of its timer and the zone's watch, whose timeout is the
// period's end (see wait_alarm): so a look costs that one system call, and the zone's changes
// are still seen at once, with no look at its file. The timer stays unarmed: what expires it is
// a wake, or a change of the zone that another follower read.
void alarm_each(Alarm& alarm, int milliseconds) {
    if (milliseconds <= 0 || alarm.period_ms == milliseconds) {
        return;
    }
    if (alarm.loop < 0) {
        constexpr std::int64_t ns_per_ms = 1'000'000;
        const bool disarmed = arm(alarm, 0, itimerspec{});
        unless_woken(alarm, disarmed);
        alarm.period_ms = milliseconds;
        alarm.next_look_ns = elapsed_ns() + milliseconds * ns_per_ms;
        return;
    }
    itimerspec due = after_ms(milliseconds);
    due.it_interval = due.it_value;
    const bool armed = arm(alarm, 0, due);
    unless_woken(alarm, armed);
    if (armed) {
        alarm.period_ms = milliseconds;
    }
}

namespace {

// A thread's alarm on a period: a poll of its timer and the zone's watch until the period's end,
// which is then taken as the timer's expiry would be (so clear_alarm reads nothing). The next
// look keeps the phase, a whole number of periods on, whatever the look cost or a stall held it,
// and is never more than a period away (a faked elapsed clock may be set back). The timeout is
// in milliseconds, rounded up, as libfaketime divides a poll's by its rate (a ppoll's of less
// than a second it does not), cutting it to whole milliseconds: the end of a poll is the look.
void wait_for_look(Alarm& alarm) {
    constexpr std::int64_t ns_per_ms = 1'000'000;
    const std::int64_t period = alarm.period_ms * ns_per_ms;
    for (;;) {
        const std::int64_t now = elapsed_ns();
        if (alarm.next_look_ns - now > period) {
            alarm.next_look_ns = now + period;
        }
        const std::int64_t left = alarm.next_look_ns - now;
        std::array<pollfd, 2> ready{{{alarm.timer, POLLIN, 0}, {alarm.zone, POLLIN, 0}}};
        int count = 0;
        if (left > 0) {
            const auto timeout = static_cast<int>((left + ns_per_ms - 1) / ns_per_ms);
            count = poll(ready.data(), alarm.zone >= 0 ? 2 : 1, timeout);
            if (count < 0) {
                continue;  // EINTR
            }
        }
        if (count == 0) {
            const std::int64_t late = std::max<std::int64_t>(elapsed_ns() - alarm.next_look_ns, 0);
            alarm.next_look_ns += (late / period + 1) * period;
            alarm.taken = true;
            return;
        }
        if (ready[0].revents != 0 || zone_watch().read_changes(&alarm)) {
            return;
        }
    }
}

}  // namespace

// A read of the timer alone, where nothing else makes the alarm ready; else a poll of the timer
// and the watch, whose reader tells a change with an expiry of each follower's timer: so the
// watch is read only when nobody else read it first.
void wait_alarm(Alarm& alarm) {
    if (alarm.taken) {
        return;  // ready still
    }
    if (alarm.next_look_ns != 0) {
        wait_for_look(alarm);
        return;
    }
    if (alarm.zone < 0 && alarm.loop < 0) {
        wait_for(alarm);
        alarm.taken = true;
        return;
    }
    for (;;) {
        std::array<pollfd, 2> ready{{{alarm.timer, POLLIN, 0}, {alarm.zone, POLLIN, 0}}};
        if (poll(ready.data(), alarm.zone >= 0 ? 2 : 1, -1) < 0) {
            continue;  // EINTR
        }
        if (ready[0].revents != 0 || zone_watch().read_changes(&alarm)) {
            return;
        }
    }
}

void wake_for_good(Alarm& alarm) {
    alarm.woken.store(true);
    ZoneWatch::expire_soon(alarm.timer);
}

// The watch is read only when the timer was not what made the alarm ready: one read a minute.
// Both ready, a loop's handle stays ready for the watch, and the loop's next call reads it.
// Woken for good, the alarm goes quiet for good: its timer disarmed (which drops its expiries
// too), and the zone's watch out of its set, so that no later change makes it ready.
void clear_alarm(Alarm& alarm) {
    alarm.wake_cleared = alarm.woken.load();
    if (alarm.wake_cleared) {
        const itimerspec disarmed{};
        static_cast<void>(timerfd_settime(alarm.timer, 0, &disarmed, nullptr));
        alarm.taken = false;
        if (alarm.zone >= 0) {
            if (alarm.loop >= 0) {
                static_cast<void>(epoll_ctl(alarm.loop, EPOLL_CTL_DEL, alarm.zone, nullptr));
            }
            zone_watch().unfollow(alarm);
        }
        return;
    }
    bool timer_was_ready = std::exchange(alarm.taken, false);
    if (!timer_was_ready) {
        pollfd timer{alarm.timer, POLLIN, 0};
        std::uint64_t expirations = 0;
        // A thread's timer blocks: read only when ready.
        timer_was_ready = (alarm.loop >= 0 || poll(&timer, 1, 0) == 1) &&
                          (read(alarm.timer, &expirations, sizeof expirations) >= 0 ||
                           errno == ECANCELED);  // else EAGAIN: not due
    }
    if (alarm.zone >= 0) {
        if (!timer_was_ready) {
            static_cast<void>(zone_watch().read_changes(&alarm));
        }
        zone_watch().seen_by(alarm);
    }
}

}  // namespace wakeup::platform
