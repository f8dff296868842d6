// Clock: calls a registered function at every full minute of local time.
//
// A clock watches the local time from a worker thread of its own. Once a second the worker
// reads the time and, when a new minute has begun since its previous reading, calls the
// registered callback on the worker thread. A minute has begun when the seconds read 0 (a leap
// second, 60, is not 0), or, should a late poll have stepped over second 0, when local time
// reads a later minute than at the previous reading. So polls a second apart bring one call at
// every full minute, also when they drift; a poll after a stall or a clock step over several
// minutes brings one call for them all; local time set back (the wall clock, or the zone at the
// end of summer time, by seconds or by minutes) brings none, unless onto a second 0. The
// worker's first reading is taken when it starts and only sets the baseline: the first poll
// comes a second later.
//
// States: constructed (nothing runs) -> started (start) -> stopping (stop: the worker finishes
// the pass it is in, which may still call the callback once, then ends) -> destroyed. Stopping
// is final: a start after stop starts a worker that ends at once without polling.
//
// Threads: construction, start, set_callback, stop and destruction belong to the owner's
// thread. The callback runs on a worker, and must not destroy the clock: the destructor waits
// for that very worker. A callback stored by set_callback is seen by the worker from its next
// poll on. Nothing else passes between the threads: the callback reaches its own state, and
// must guard what it shares with the owner's thread (an atomic flag, say).
//
// The callback must not throw: an exception that leaves it ends the process (std::terminate),
// as one that leaves any thread's routine does. Catch what it may throw inside it.
//
// Stopping: each worker sees stop at its next test of the run flag, once the pass in hand is
// done: the rest of its sleep of a second, its reading, and the callback if that reading
// begins a minute; a worker inside the callback ends as soon as the callback returns. So a
// worker ends within a second of stop, plus the time of a callback in progress or due.
//
// Lifetime: the destructor stops the clock and waits for every worker it started, as long as
// the pass each has in hand takes, callback included: up to a second. No worker outlives the
// clock. Running clocks destroyed one after another wait in turn, up to a second each; stop
// them all first, and their workers end together, within the one second.
//
// What the workers share with the owner is kept behind the class, made by the first start: so
// Clock's layout is the same whatever mode of the C++ library (libstdc++'s _GLIBCXX_DEBUG, say)
// a program is built in, and stays so as the clock's insides change.
#pragma once

#include <system_error>

#include "wakeup/clock_export.h"
#include "wakeup/clock_version.h"

namespace wakeup {

// Called at each full minute, on the clock's worker thread. It reaches its own state through
// process-wide variables, as it takes no arguments.
using ClockCallback = void (*)();

class WAKEUP_CLOCK_EXPORT Clock {
public:
    // A clock that runs no worker yet and has no callback.
    Clock() = default;

    // Stops the clock and waits until every worker has finished.
    ~Clock();

    // Workers hold the clock's address, so it stays where it was made.
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    Clock(Clock&&) = delete;
    Clock& operator=(Clock&&) = delete;

    // Starts a worker, which polls the local time once a second from one second from now.
    // Each call adds one more worker; each fires the callback from its own readings. Returns
    // why, when the worker could not be started; the clock is then as it was.
    [[nodiscard]] std::error_code start();

    // Registers the function to call at each full minute, replacing any earlier one. May be
    // called before or after start.
    void set_callback(ClockCallback function);

    // Asks the workers to end, and returns at once without waiting for them.
    void stop();

private:
    // The workers, their run flag and callback slot, shared with them; made by the first start.
    struct State;

    // The worker's routine: polls until the run flag is cleared. `state` is the State.
    static void run(void* state);

    // The owner's own, for the start that makes the state.
    ClockCallback callback = nullptr;
    bool stopped = false;
    State* state = nullptr;  // the clock's own, freed by the destructor
};

}  // namespace wakeup
