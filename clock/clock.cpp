#include <wakeup/clock.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace wakeup {
namespace {

constexpr int poll_interval_ms = 1000;
constexpr std::size_t worker_stack_bytes = std::size_t{512} * 1024;

// One look at the time: when it was, its local time, and the minute of local time it falls in,
// as a number that grows with the local date and time.
struct Reading {
    std::int64_t time;
    std::tm local;
    std::int64_t minute;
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
    const std::int64_t time = platform::calendar_time();
    std::tm local{};
    if (!platform::to_local_time(time, local)) {
        return std::nullopt;
    }
    return Reading{time, local, minute_of(local)};
}

// Whether a full minute of local time began since `previous`: seen at its second 0 (never a
// leap second, 60), or stepped over by a late look, which shows as a later minute of local
// time. A clock or a zone that sets local time back, even by seconds, counts at second 0 only.
// A second look within the second 0 of the previous one begins nothing: a clock set then, by
// however little, ends an absolute sleep at once, and one set back brings a poll there again.
bool minute_began(const std::optional<Reading>& previous, const Reading& current) {
    if (!previous) {
        return current.local.tm_sec == 0;
    }
    if (current.minute > previous->minute) {
        return true;
    }
    const bool same_second_zero = previous->local.tm_sec == 0 && previous->minute == current.minute;
    return current.local.tm_sec == 0 && !same_second_zero;
}

// The calendar time of the next full minute of local time after `reading`: its second 0 as
// the zone has it then, or sooner, should the zone change its offset on the way (summer time
// begins, say), at the first second that reads 0 or a later minute. Once a minute, one more
// conversion; seconds by the dozen only on a day the zone changes.
std::int64_t next_minute(const Reading& reading) {
    constexpr int minute_s = 60;
    const int second = reading.local.tm_sec;
    const std::int64_t due =
        reading.time + (second < minute_s ? minute_s - second : 1);  // 60: leap
    std::tm local{};
    if (platform::to_local_time(due, local) && local.tm_sec == 0) {
        return due;
    }
    for (std::int64_t time = reading.time + 1; time < due; ++time) {
        if (platform::to_local_time(time, local) &&
            (local.tm_sec == 0 || minute_of(local) > reading.minute)) {
            return time;
        }
    }
    return due;
}

enum class Phase { idle, running, stopped };

// The clock's own reasons, which the system's C library may not know the words for (Windows'
// does not know std::errc's connection_already_in_progress, say).
class ClockCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override {
        return "wakeup clock";
    }

    [[nodiscard]] std::string message(int value) const override {
        switch (static_cast<ClockError>(value)) {
            case ClockError::running:
                return "the clock runs already";
            case ClockError::stopped:
                return "the clock has stopped: a clock runs once, make a new one";
        }
        return "unknown clock error " + std::to_string(value);
    }

    // As 1.1 reported them, so that a taker's comparison with these still holds.
    [[nodiscard]] std::error_condition default_error_condition(int value) const noexcept override {
        switch (static_cast<ClockError>(value)) {
            case ClockError::running:
                return std::errc::connection_already_in_progress;
            case ClockError::stopped:
                return std::errc::operation_canceled;
        }
        return {value, *this};
    }
};

struct Callback {
    ClockCallback plain = nullptr;
    ClockHandler handler = nullptr;
    void* context = nullptr;
};

struct JoinThread {
    void operator()(platform::Thread* thread) const {
        platform::join_thread(thread);
    }
};

struct CloseSleeper {
    void operator()(platform::Sleeper* sleeper) const {
        platform::close_sleeper(sleeper);
    }
};

// The state of the clock whose worker the calling thread is, if any: kept here, not in the
// class, where it would be exported.
thread_local const void* worker_of = nullptr;

}  // namespace

struct Clock::State {
    State(Pacing pace, const Callback& first, Phase at)
        : pacing(pace), phase(at), callback(first) {}

    // Whether the calling thread is this clock's worker, which is inside the callback then.
    [[nodiscard]] bool on_worker() const {
        return worker_of == this;
    }

    void set(const Callback& next) {
        if (on_worker()) {
            callback = next;  // the worker holds `calling`, around the call that asks this
            return;
        }
        const std::lock_guard lock(calling);
        callback = next;
    }

    // The call for `minute`, unless the clock has stopped.
    void call(const Reading& minute) {
        const std::lock_guard lock(calling);
        if (phase.load() != Phase::running) {
            return;
        }
        const Callback now = callback;
        if (now.handler != nullptr) {
            std::tm start = minute.local;
            start.tm_sec = 0;
            now.handler(now.context, start);
        } else if (now.plain != nullptr) {
            now.plain();
        }
    }

    // The worker's wait for its next look: each second on a period of its own, which keeps its
    // phase whatever a look costs; each minute until the next one's start, or, after a look that
    // told nothing, a second from now.
    void pace(const std::optional<Reading>& latest) const {
        platform::Sleeper& sleep = *sleeper.load();
        if (pacing == Pacing::each_second) {
            platform::sleep_each(sleep, poll_interval_ms);
        } else if (latest) {
            platform::sleep_until(sleep, next_minute(*latest));
        } else {
            platform::sleep_ms(sleep, poll_interval_ms);
        }
    }

    // The worker's routine: runs until the clock is stopped. `state` is the State.
    static void run(void* state);

    const Pacing pacing;
    std::atomic<Phase> phase;
    std::atomic<platform::Sleeper*> sleeper{nullptr};                // opened by the first start
    std::unique_ptr<platform::Sleeper, CloseSleeper> sleeper_owned;  // the owner's alone
    std::unique_ptr<platform::Thread, JoinThread> worker;            // the owner's alone
    std::optional<Reading> baseline;  // start's look; the worker's once it runs
    // Held around each call, so that set_callback waits for the call in progress; guards
    // `callback`, three words, more than one atomic holds everywhere.
    std::mutex calling;
    Callback callback;
};

Clock::Clock(Pacing pacing)
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
    : state(new State(pacing, {}, Phase::idle)) {}

Clock::~Clock() {
    stop();
    if (state != nullptr) {
        state->worker.reset();  // joins it
        delete state;           // NOLINT(cppcoreguidelines-owning-memory): the header stays plain
    }
}

std::error_code Clock::start() {
    // A clock made without a pacing makes its state now, from what its owner set so far.
    try {
        if (state == nullptr) {
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
            state =
                new State(Pacing::each_second, {callback}, stopped ? Phase::stopped : Phase::idle);
        }
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    State& shared = *state;
    Phase phase = shared.phase.load();
    if (phase == Phase::idle && !shared.sleeper_owned) {
        platform::Sleeper* made = nullptr;
        if (const std::error_code error = platform::open_sleeper(made)) {
            return error;
        }
        shared.sleeper_owned.reset(made);
        shared.sleeper.store(made);
    }
    // A stop from another thread meanwhile wins: it finds the sleeper, or start finds it.
    if (phase != Phase::idle || !shared.phase.compare_exchange_strong(phase, Phase::running)) {
        return make_error_code(phase == Phase::running ? ClockError::running : ClockError::stopped);
    }
    // The baseline before start returns, so that every minute that begins after it brings a
    // call, however late the worker first runs.
    shared.baseline = read_time();
    platform::Thread* thread = nullptr;
    if (const std::error_code error =
            platform::start_thread(thread, &State::run, &shared, worker_stack_bytes)) {
        Phase started = Phase::running;
        shared.phase.compare_exchange_strong(started, Phase::idle);  // unless stopped meanwhile
        return error;
    }
    shared.worker.reset(thread);
    return {};
}

void Clock::set_callback(ClockCallback function) {
    if (state == nullptr) {
        callback = function;
        return;
    }
    state->set({function});
}

void Clock::set_callback(ClockHandler function, void* context) {
    if (state == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
        state = new State(Pacing::each_second, {}, stopped ? Phase::stopped : Phase::idle);
    }
    state->set({nullptr, function, context});
}

void Clock::stop() {
    if (state == nullptr) {
        stopped = true;
        return;
    }
    state->phase.store(Phase::stopped);
    if (platform::Sleeper* sleeper = state->sleeper.load()) {
        platform::wake_for_good(*sleeper);
    }
}

void Clock::State::run(void* state) {
    State& shared = *static_cast<State*>(state);
    worker_of = &shared;
    platform::name_this_thread("wakeup clock");
    std::optional<Reading> previous = shared.baseline;
    std::optional<Reading> latest = previous;
    while (shared.phase.load() == Phase::running) {
        shared.pace(latest);
        if (shared.phase.load() != Phase::running) {
            break;
        }
        latest = read_time();
        if (!latest) {
            continue;  // the next good reading is compared with the last good one
        }
        if (minute_began(previous, *latest)) {
            shared.call(*latest);
        }
        previous = latest;
    }
}

const std::error_category& clock_category() noexcept {
    static const ClockCategory category;
    return category;
}

#ifdef WAKEUP_CLOCK_BUILT_WITH
void abi::WAKEUP_CLOCK_BUILT_WITH() noexcept {}
#endif

}  // namespace wakeup
