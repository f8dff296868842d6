// Clock: calls a registered function at every full minute of local time.
//
// A clock watches the local time from a worker thread of its own and, when a new minute has begun
// since its previous reading, calls the registered callback on that worker. A minute has begun when
// the seconds read 0 (a leap second, 60, is not 0) and the previous reading was not in that same
// second 0 (which a clock set then, by however little, can bring to a second reading), or, should a
// late reading have stepped over second 0, when local time reads a later minute than at the
// previous reading. So every full minute brings one call; a suspend, a stall or a clock set forward
// over several minutes brings one call for them all; local time set back (the wall clock, or the
// zone at the end of summer time, by seconds or by minutes) brings none until it reaches a second 0
// again.
// The first reading is taken by start, before it returns, and only sets the baseline: so every
// minute that begins after start returns brings a call, however late the worker first runs.
//
// Pacing: both make the same calls by that rule; they differ in when the worker looks.
// - each_second, the default: the worker looks once a second, from a second after start,
//   on a period of elapsed time that keeps its phase whatever a look costs, so a call comes
//   within the second after the minute's start, at the phase of the start. For a program that
//   wants a look at the time each second anyway.
// - each_minute: the worker sleeps until the next full minute of local time and wakes once for
//   it (also when the wall clock is set or the zone changes meanwhile), so a call comes within
//   a millisecond or two of the minute's start, and the device sleeps in between. For displays
//   of the minute; for one that runs an event loop, see LoopClock below.
//
// States: constructed (nothing runs) -> started (start) -> stopped (stop) -> destroyed.
// Stopping is final: a clock runs once, and start after stop is an error, so that no stop
// (from the callback, say) can race a start, and no ended worker waits for a later one to be
// joined. Make a new clock to run again.
//
// Threads: construction, start and destruction belong to the owner. Once the clock has
// started (from construction on, for a clock made with a pacing), set_callback and stop may be
// called from any thread, the callback included, and stop from a signal handler too. The
// callback runs on the worker, one call at a time, and must not destroy its clock: the
// destructor waits for that very worker, which is named "wakeup clock" where the system names
// threads (top -H, a debugger, a crash report).
//
// The callback must not throw: an exception that leaves it ends the process (std::terminate),
// as one that leaves any thread's routine does. Catch what it may throw inside it. It runs on a
// stack of 512 KiB, which keeps a thousand clocks within a 32-bit process.
//
// The zone: local time is the zone's that TZ names, when it is set; else the system's, which the
// clock follows as it changes, reading it again at each look. A change that moves local time
// forward brings a call at once, as a wall clock set forward does; one that moves it back brings
// none until the next full minute. A change is seen at once on Linux, however it is made
// (/etc/localtime renamed over, as timedatectl does, rewritten, removed and made again,
// rewritten through its link, the zone file it names replaced by a tzdata upgrade, several
// times within a second), whatever the pacing, and, for the worker, on Windows (the system's
// setting); elsewhere, at the next look. On Linux the clock
// reads the system's zone file itself: a look while it is missing, or half written, tells
// nothing, unless it stays so for seconds, when UTC holds, as for the C library.
// Windows' C runtime reads the zone again into globals that it does not lock: a taker's own
// localtime or _tzset on another thread while a clock runs may meet them half written, so take
// the local time there from the Minute that the clock gives.
//
// Each running clock holds a thread and, on Linux, one file descriptor; the process, from the
// first clock that follows the zone at once on, one more for them all, which it keeps while the
// library is loaded (the kernel takes 10 to 20 ms to close one), and which only the zone's own
// files wake. A child after a fork makes its own. Where there is no room for it (no descriptor
// left), start says so, as for its own descriptors.
//
// What the worker shares with the owner is kept behind the class: so Clock's layout is the
// same whatever mode of the C++ library (libstdc++'s _GLIBCXX_DEBUG, say) a program is built
// in, and stays so as the clock's insides change.
//
// For C, and for languages that call C, <wakeup/clock_c.h> gives the same clock.
//
// The clock and its taker share one C++ library: start's std::error_code and the callback's
// std::tm are that library's. A program built with another (libc++ against a clock built with
// libstdc++, say) fails to link, as this header makes it refer to a function that only a clock
// built with the program's C++ library defines.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <system_error>
#include <type_traits>

#include "wakeup/clock_export.h"
#include "wakeup/clock_version.h"

namespace wakeup {

// Called at each full minute, on the clock's worker thread. It reaches its own state through
// process-wide variables, as it takes no arguments.
using ClockCallback = void (*)();

// Called at each full minute, on the clock's worker thread, with the context it was registered
// with and the minute it is called for: the local time at that minute's second 0. A call that
// comes late (after a long call, or a suspend) is for the latest minute begun.
using ClockHandler = void (*)(void* context, const std::tm& minute);

// The mark of the C++ library the clock is built with, to which every program that includes
// this header refers; see above.
#if defined(_LIBCPP_VERSION)
#define WAKEUP_CLOCK_BUILT_WITH built_with_libcxx
#elif defined(__GLIBCXX__)
#define WAKEUP_CLOCK_BUILT_WITH built_with_libstdcxx
#endif
#if defined(WAKEUP_CLOCK_BUILT_WITH) && defined(__GNUC__)
// Kept in every program, though nothing reads it, so that the reference stays: by the compiler,
// and on ELF by a linker that drops unused sections too; each shared library its own copy,
// exported by none.
#if !defined(__ELF__)
#define WAKEUP_CLOCK_KEPT gnu::used
#elif __has_cpp_attribute(gnu::retain)
#define WAKEUP_CLOCK_KEPT gnu::used, gnu::retain, gnu::visibility("hidden")
#else
#define WAKEUP_CLOCK_KEPT gnu::used, gnu::visibility("hidden")
#endif
namespace abi {
WAKEUP_CLOCK_EXPORT void WAKEUP_CLOCK_BUILT_WITH() noexcept;
using BuiltWith = void (*)() noexcept;
[[WAKEUP_CLOCK_KEPT]] inline const BuiltWith built_with = &WAKEUP_CLOCK_BUILT_WITH;
}  // namespace abi
#undef WAKEUP_CLOCK_KEPT
#endif

// The minute a call is for: the calendar time of its second 0 (seconds since 1970-01-01 UTC),
// and its local form. The time tells apart the two 01:30s of a night that summer time ends.
struct Minute {
    std::int64_t time;
    std::tm local;
};

// Called at each full minute with the context it was registered with and the minute.
using MinuteHandler = void (*)(void* context, const Minute& minute);

// How the worker paces its looks at the time; see above.
enum class Pacing { each_second, each_minute };

// A period of local time that divides a day, whose starts a clock calls at: each begins at a
// multiple of its length past local midnight (the hour at each minute 0, the day at midnight).
// A period of a second holds a leap second, 23:59:60, as a second of its own; a longer one counts
// it in the period before, so that it starts nothing. Where the zone skips a start (summer time
// that begins at midnight, say), the period begins at its first second; a start that local time
// reads twice (the hour repeated as summer time ends) begins it twice, which the calendar time
// tells apart. A period of any other length than these is refused at start.
struct Period {
    std::int64_t seconds;

    static constexpr Period second() noexcept {
        return {1};
    }

    // A number of minutes that divides an hour: 1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30 or 60.
    static constexpr Period minutes(int count) noexcept {
        return {std::int64_t{count} * 60};
    }

    // A number of hours that divides a day: 1, 2, 3, 4, 6, 8, 12 or 24.
    static constexpr Period hours(int count) noexcept {
        return {std::int64_t{count} * 3600};
    }

    static constexpr Period day() noexcept {
        return {86'400};
    }
};

// Why a handler of starts is called: a period began, or (for a clock asked to tell it) local
// time moved within one, so that what a display shows of its start is wrong: the wall clock
// was set, or the zone changed, back or forward.
enum class Why { period_began, clock_set, zone_changed };

// Which calls a handler of starts takes: at each start, as the rule above says; or also each
// time local time moves so that the start of the period it is in differs from the last one told
// (the wall clock set back over a start, the zone changed from Tokyo to UTC), at once where a
// set clock or a changed zone is seen at once (see above).
enum class Calls { at_starts, also_when_moved };

// The start of a period of local time: its calendar time, its local time (the first second of
// the period, which reads the start but where the zone skipped it) and why it is told.
struct Start {
    std::int64_t time;
    std::tm local;
    Why why;
};

// Called with the context it was registered with and the start of a period.
using StartHandler = void (*)(void* context, const Start& start);

// Why start refused, in clock_category(): the clock runs already, or it has stopped (a clock
// runs once), or its period divides no day as a Period says. Each compares equal to a std::errc
// value: the first two to those that 1.1 reported for them, connection_already_in_progress and
// operation_canceled, so that a comparison with either holds; the third to invalid_argument.
enum class ClockError { running = 1, stopped = 2, period = 3 };

// The category of ClockError, whose messages say what happened on every system.
WAKEUP_CLOCK_EXPORT const std::error_category& clock_category() noexcept;

inline std::error_code make_error_code(ClockError error) noexcept {
    return {static_cast<int>(error), clock_category()};
}

class WAKEUP_CLOCK_EXPORT Clock {
public:
    // A clock that runs no worker yet and has no callback, paced each second.
    Clock() = default;

    // A clock paced as asked, that runs no worker yet and has no callback. Throws
    // std::bad_alloc when there is no room for what its worker will share.
    explicit Clock(Pacing pacing);

    // A clock that calls at each start of `period` (see Period), by the rule above with the period
    // in place of the minute, and as `calls` says: its worker sleeps until the next start, as
    // one paced each minute does. It runs no worker yet and has no handler. Throws
    // std::bad_alloc when there is no room for what its worker will share.
    explicit Clock(Period period, Calls calls = Calls::at_starts);

    // Stops the clock and waits until its worker has finished: at once, unless the worker is
    // inside the callback, which it finishes first.
    ~Clock();

    // The worker holds the clock's state, so it stays where it was made.
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    Clock(Clock&&) = delete;
    Clock& operator=(Clock&&) = delete;

    // Takes the first reading and starts the worker. Returns why it could not:
    // ClockError::running when the clock runs already, ClockError::stopped once it has been
    // stopped, or what the system said (no memory, no thread, no file descriptor left); the
    // clock is then as it was.
    [[nodiscard]] std::error_code start();

    // Registers the function to call at each full minute, replacing any earlier one of either
    // form; a null function calls nothing. When it returns, the function it replaced has
    // returned from any call in progress and is never called again (from inside the callback:
    // once the callback returns), so that its code may be unloaded.
    void set_callback(ClockCallback function);

    // The same, for a function that takes `context` (which stays the caller's) and the minute.
    // Throws std::bad_alloc, for a clock made without a pacing and not yet started, when there
    // is no room for what its worker will share.
    void set_callback(ClockHandler function, void* context);

    // The same, for a function that takes `context` and the minute as a Minute, its calendar
    // time beside its local form.
    void set_handler(MinuteHandler function, void* context);

    // The same, for a function that takes `context` and a period's start, with why it is
    // told. A clock made with a pacing calls it at each minute.
    void set_handler(StartHandler function, void* context);

    // The start of the period that local time is in now, by the clock's own reading (the zone
    // it follows, its conversion), so that a display draws its first frame at once: told as
    // Why::period_began. Empty when the time has no local form. From any thread.
    [[nodiscard]] std::optional<Start> now() const;

    // Stops the clock and returns at once, without waiting for the worker, which ends promptly:
    // a call in progress finishes, and no other begins, but for one that the worker was about
    // to begin as stop came from another thread. Called from the callback, it calls no more.
    // To be sure that nothing more is called once it returns, set_callback(nullptr) first.
    // Async-signal-safe: it takes no lock and allocates nothing, so a handler of SIGINT or
    // SIGTERM may call it, also while the interrupted thread is inside stop.
    void stop();

private:
    // The worker, its run flag, sleeper and callback, shared with it; made by the constructor
    // with a pacing, or else by the first start or set_callback with a context.
    struct State;

    // The owner's own, for a clock constructed without a pacing until its state is made.
    ClockCallback callback = nullptr;
    bool stopped = false;
    State* state = nullptr;  // the clock's own, freed by the destructor
};

// What a taker's event loop waits on: a file descriptor on Linux, a HANDLE on Windows.
#ifdef _WIN32
using LoopHandle = void*;
#else
using LoopHandle = int;
#endif

// LoopClock: the minute clock for a taker's own event loop, with no thread of its own. It calls
// by the same rule as Clock paced each minute (see above), from the loop's own thread: the two
// are one driver of the rule, which a Clock's worker runs as a loop that waits for its alarm.
//
// Its handle, which the loop waits on (poll, epoll, g_unix_fd_add, QSocketNotifier,
// asio::posix::stream_descriptor, sd_event_add_io; WaitForMultipleObjects,
// MsgWaitForMultipleObjects), is ready when a minute begins, when the wall clock is set, when
// the zone changes (see above), and once when the clock is stopped. It stays ready until the
// loop calls dispatch (a wait of no time leaves it so), which looks at the time, calls the
// handler if a full minute began since the previous look, and sets the handle to be ready at
// the next minute's start; a dispatch after a stop makes the handle quiet for good. On Windows the
// handle is a timer, which a set clock or a changed zone does not make ready: the next look,
// at the latest a minute later, sees them.
//
// It costs no thread, one wake-up a minute and, on Linux, two file descriptors (an epoll set
// and its timer; the zone's watch is the process's, as above).
//
// Threads: all but stop belong to one thread, the loop's; stop may be called from any thread,
// from the handler and from a signal handler too. The handler must not throw, nor destroy its
// clock.
class WAKEUP_CLOCK_EXPORT LoopClock {
public:
    // A clock that waits for nothing yet. Throws std::bad_alloc when there is no room for it.
    LoopClock();

    // Closes the handle: take it out of the loop first.
    ~LoopClock();

    LoopClock(const LoopClock&) = delete;
    LoopClock& operator=(const LoopClock&) = delete;
    LoopClock(LoopClock&&) = delete;
    LoopClock& operator=(LoopClock&&) = delete;

    // Takes the first reading, opens the handle and sets it for the next minute; from then on,
    // `handler` is called with `context` at each full minute, from dispatch. Returns why it
    // could not, as Clock::start does; the clock is then as it was.
    [[nodiscard]] std::error_code start(MinuteHandler handler, void* context);

    // The same, for each start of `period` (see Period), by the rule above with the period in
    // place of the minute, and as `calls` says; ClockError::period for a period that divides
    // no day as a Period says.
    [[nodiscard]] std::error_code start(Period period, StartHandler handler, void* context,
                                        Calls calls = Calls::at_starts);

    // The start of the period that local time is in now (the minute's before start), as
    // Clock::now tells it. From the loop's thread.
    [[nodiscard]] std::optional<Start> now() const;

    // The handle to wait on, once started: -1 (Linux) or null (Windows) before.
    [[nodiscard]] LoopHandle handle() const noexcept;

    // The loop's call when the handle is ready (a call at any other time does no harm): looks
    // at the time, calls the handler if a full minute began, and sets the handle for the next.
    // Returns whether the clock still runs: false before start and once stopped, when the loop
    // may drop the handle, which stays quiet.
    bool dispatch();

    // Stops the clock: no call begins after it returns, but one that dispatch was about to
    // begin as stop came from another thread. Async-signal-safe.
    void stop() noexcept;

private:
    struct State;
    State* state;  // the clock's own, made by the constructor, freed by the destructor
};

}  // namespace wakeup

namespace std {
template <>
struct is_error_code_enum<wakeup::ClockError> : true_type {};
}  // namespace std
