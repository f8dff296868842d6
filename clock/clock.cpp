// The two drivers of the rule: Clock, on a worker thread of its own, and LoopClock, on the
// taker's loop; each looks at the time through the platform layer, and calls at each start of a
// period that the rule finds.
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

#include "clock/rule.h"
#include "platform/platform.h"

namespace wakeup {
namespace {

constexpr int poll_interval_ms = 1000;
constexpr std::size_t worker_stack_bytes = std::size_t{512} * 1024;

using rule::Reading;

// Empty when the time has no local form (or the system has no zone for a moment); such a look
// tells nothing. The zone is read again first, should the system's have changed.
std::optional<Reading> read_time(std::int64_t& time, rule::Period period) {
    platform::refresh_zone();
    time = platform::calendar_time();
    return rule::reading_at(time, period, &platform::to_local_time);
}

std::optional<Reading> read_time(rule::Period period) {
    std::int64_t time = 0;
    return read_time(time, period);
}

// The start of the period that `reading` is in, told for `why`.
Start start_of(const Reading& reading, rule::Period period, Why why) {
    const std::int64_t time = rule::start_of(reading, period, &platform::to_local_time);
    Start start{time, reading.local, why};
    if (!platform::to_local_time(time, start.local)) {
        start.local = reading.local;
    }
    return start;
}

// A look that calls: its reading, and why.
struct Told {
    Reading reading;
    Why why;
};

// What a driver of the clock (its worker, a taker's loop) keeps from look to look: the first
// reading, then the last good one, against which the next is compared, and the latest; and, for
// a taker told when local time moves, where the start of the period stood when last told.
class Looks {
public:
    Looks(const std::optional<Reading>& baseline, rule::Period in, Calls told)
        : period(in), calls(told), previous(baseline), latest(baseline) {
        if (baseline && calls == Calls::also_when_moved) {
            shown = place_of(*baseline);
        }
    }

    // Looks at the time: the reading, when a period began since the last good one, or when
    // the period's start moved, for a taker told so.
    std::optional<Told> look() {
        latest = read_time(looked_at, period);
        if (!latest) {
            return std::nullopt;  // the next good reading is compared with the last good one
        }
        std::optional<Told> told;
        if (rule::began(previous, *latest, period)) {
            told = Told{*latest, Why::period_began};
        } else if (calls == Calls::also_when_moved && previous && place_of(*latest) != shown) {
            const bool zone = rule::offset_of(*latest) != rule::offset_of(*previous);
            told = Told{*latest, zone ? Why::zone_changed : Why::clock_set};
        }
        if (told && calls == Calls::also_when_moved) {
            shown = place_of(*latest);
        }
        previous = latest;
        return told;
    }

    // The calendar time of the next period's start, aimed at by the latest look; empty after a
    // look that told nothing, when the next is due a second later.
    [[nodiscard]] std::optional<std::int64_t> next_aim() const {
        if (!latest) {
            return std::nullopt;
        }
        return rule::next_start(*latest, period, &platform::to_local_time);
    }

    // The next second's start, after the latest look.
    [[nodiscard]] std::int64_t next_second() const {
        return looked_at + 1;
    }

private:
    // Where a period's start stands: its calendar time, and the period of local time it opens.
    struct Place {
        std::int64_t start = 0;
        std::int64_t period = 0;

        bool operator!=(const Place& other) const {
            return start != other.start || period != other.period;
        }
    };

    [[nodiscard]] Place place_of(const Reading& reading) const {
        return {rule::start_of(reading, period, &platform::to_local_time), reading.period};
    }

    rule::Period period;
    Calls calls;
    std::optional<Reading> previous;
    std::optional<Reading> latest;
    std::int64_t looked_at = 0;
    Place shown;
};

// The minute that `reading` is in, as the handlers of minutes have it: its second 0.
Minute minute_of(const Reading& reading) {
    Minute minute{rule::start_of(reading, rule::minute, &platform::to_local_time), reading.local};
    minute.local.tm_sec = 0;
    return minute;
}

// The period `seconds` long, or empty where the rule takes no such period.
std::optional<rule::Period> period_of(std::int64_t seconds) {
    if (!rule::is_period(seconds)) {
        return std::nullopt;
    }
    return rule::Period{static_cast<int>(seconds)};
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
            case ClockError::period:
                return "the period divides no day: take a second, minutes that divide an hour, "
                       "or hours that divide a day";
        }
        return "unknown clock error " + decimal(value);
    }

private:
    // As std::to_string writes it, whose table of digits is a unique symbol, which would keep
    // the library loaded for good once a plugin that takes it is unloaded.
    static std::string decimal(int value) {
        std::string digits;
        long long rest = value;
        const bool negative = rest < 0;
        rest = negative ? -rest : rest;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
            rest /= 10;
        } while (rest != 0);
        return negative ? "-" + digits : digits;
    }

    // As 1.1 reported them, so that a taker's comparison with these still holds.
    [[nodiscard]] std::error_condition default_error_condition(int value) const noexcept override {
        switch (static_cast<ClockError>(value)) {
            case ClockError::running:
                return std::errc::connection_already_in_progress;
            case ClockError::stopped:
                return std::errc::operation_canceled;
            case ClockError::period:
                return std::errc::invalid_argument;
        }
        return {value, *this};
    }
};

struct Callback {
    ClockCallback plain = nullptr;
    ClockHandler handler = nullptr;
    void* context = nullptr;
    MinuteHandler minute = nullptr;
    StartHandler start = nullptr;
};

// Calls what `callback` holds for `told`, a look in a period of `period`: a handler of starts for
// every call, the others at a period's start alone, with its minute.
void deliver(const Callback& callback, const Told& told, rule::Period period) {
    if (callback.start != nullptr) {
        callback.start(callback.context, start_of(told.reading, period, told.why));
        return;
    }
    if (told.why != Why::period_began) {
        return;
    }
    Minute minute = minute_of(told.reading);
    if (period.seconds != rule::minute.seconds) {
        const Start start = start_of(told.reading, period, told.why);
        minute = Minute{start.time, start.local};
    }
    if (callback.minute != nullptr) {
        callback.minute(callback.context, minute);
    } else if (callback.handler != nullptr) {
        callback.handler(callback.context, minute.local);
    } else if (callback.plain != nullptr) {
        callback.plain();
    }
}

// The start of the period that local time is in now.
std::optional<Start> now_in(rule::Period period) {
    const std::optional<Reading> reading = read_time(period);
    if (!reading) {
        return std::nullopt;
    }
    return start_of(*reading, period, Why::period_began);
}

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

    State(std::int64_t seconds, Calls told)
        : pacing(Pacing::each_minute), asked(seconds), calls(told), phase(Phase::idle) {}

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

    // The call for `told`, unless the clock has stopped.
    void call(const Told& told) {
        const std::lock_guard lock(calling);
        if (phase.load() != Phase::running) {
            return;
        }
        deliver(callback, told, period);
    }

    // The worker's wait for its next look: each second on a period of its own, which keeps its
    // phase whatever a look costs; each minute until the next one's start, or, after a look that
    // told nothing (the zone missing for a moment, say), until the next second's, which a change
    // of the zone ends too.
    void pace(const Looks& looks) const {
        platform::Sleeper& sleep = *sleeper.load();
        if (pacing == Pacing::each_second) {
            platform::sleep_each(sleep, poll_interval_ms);
        } else if (const std::optional<std::int64_t> aim = looks.next_aim()) {
            platform::sleep_until(sleep, *aim);
        } else {
            platform::sleep_until(sleep, looks.next_second());
        }
    }

    // The worker's routine: runs until the clock is stopped. `state` is the State.
    static void run(void* state);

    const Pacing pacing;
    const std::int64_t asked = rule::minute.seconds;  // the period asked for, checked by start
    const Calls calls = Calls::at_starts;
    rule::Period period = rule::minute;  // the period asked for, once start has found it good
    std::atomic<Phase> phase;
    std::atomic<platform::Sleeper*> sleeper{nullptr};                // opened by the first start
    std::unique_ptr<platform::Sleeper, CloseSleeper> sleeper_owned;  // the owner's alone
    std::unique_ptr<platform::Thread, JoinThread> worker;            // the owner's alone
    std::optional<Reading> baseline;  // start's look; the worker's once it runs
    // Held around each call, so that set_callback waits for the call in progress; guards
    // `callback`, four words, more than one atomic holds everywhere.
    std::mutex calling;
    Callback callback;
};

Clock::Clock(Pacing pacing)
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
    : state(new State(pacing, {}, Phase::idle)) {}

Clock::Clock(Period period, Calls calls)
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
    : state(new State(period.seconds, calls)) {}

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
    const std::optional<rule::Period> period = period_of(shared.asked);
    if (phase == Phase::idle && !period) {
        return make_error_code(ClockError::period);
    }
    if (phase == Phase::idle && !shared.sleeper_owned) {
        platform::Sleeper* made = nullptr;
        // Paced each minute, the worker sleeps through a change of the zone unless it ends the
        // sleep; paced each second, its next look sees it.
        if (const std::error_code error =
                platform::open_sleeper(made, shared.pacing == Pacing::each_minute)) {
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
    shared.period = *period;
    shared.baseline = read_time(shared.period);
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

void Clock::set_handler(MinuteHandler function, void* context) {
    if (state == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
        state = new State(Pacing::each_second, {}, stopped ? Phase::stopped : Phase::idle);
    }
    state->set({nullptr, nullptr, context, function});
}

void Clock::set_handler(StartHandler function, void* context) {
    if (state == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
        state = new State(Pacing::each_second, {}, stopped ? Phase::stopped : Phase::idle);
    }
    state->set({nullptr, nullptr, context, nullptr, function});
}

std::optional<Start> Clock::now() const {
    const std::optional<rule::Period> period =
        period_of(state != nullptr ? state->asked : rule::minute.seconds);
    return now_in(period.value_or(rule::minute));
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
    Looks looks(shared.baseline, shared.period, shared.calls);
    while (shared.phase.load() == Phase::running) {
        shared.pace(looks);
        if (shared.phase.load() != Phase::running) {
            break;
        }
        if (const std::optional<Told> told = looks.look()) {
            shared.call(*told);
        }
    }
}

// The loop's driver: the same looks, with the handle's alarm in place of the worker's sleeps.
struct LoopClock::State {
    std::atomic<Phase> phase{Phase::idle};
    Callback callback;
    rule::Period period = rule::minute;
    std::atomic<platform::Sleeper*> alarm{nullptr};  // once started; read by stop too
    platform::Handle handle{};
    std::optional<Looks> looks;

    // What LoopClock::start does, for `handler` at each start of `asked`.
    std::error_code start(rule::Period asked, const Callback& handler, Calls calls);

    // Sets the handle for the next look: the next minute's start, or a second from now after a
    // look that told nothing.
    void set_next(platform::Sleeper& to) const {
        if (const std::optional<std::int64_t> aim = looks->next_aim()) {
            platform::alarm_until(to, *aim);
        } else {
            platform::alarm_after(to, poll_interval_ms);
        }
    }
};

// NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
LoopClock::LoopClock() : state(new State) {}

LoopClock::~LoopClock() {
    if (platform::Sleeper* alarm = state->alarm.load()) {
        platform::close_sleeper(alarm);
    }
    delete state;  // NOLINT(cppcoreguidelines-owning-memory): the header stays plain
}

std::error_code LoopClock::start(MinuteHandler handler, void* context) {
    return state->start(rule::minute, {nullptr, nullptr, context, handler}, Calls::at_starts);
}

std::error_code LoopClock::start(Period period, StartHandler handler, void* context, Calls calls) {
    const std::optional<rule::Period> good = period_of(period.seconds);
    if (!good) {
        return make_error_code(ClockError::period);
    }
    return state->start(*good, {nullptr, nullptr, context, nullptr, handler}, calls);
}

std::error_code LoopClock::State::start(rule::Period asked, const Callback& handler, Calls calls) {
    if (phase.load() != Phase::idle) {
        return make_error_code(phase.load() == Phase::running ? ClockError::running
                                                              : ClockError::stopped);
    }
    platform::Sleeper* opened_alarm = nullptr;
    platform::Handle opened{};
    if (const std::error_code error = platform::open_alarm(opened_alarm, opened)) {
        return error;
    }
    callback = handler;
    period = asked;
    looks.emplace(read_time(period), period, calls);
    handle = opened;
    set_next(*opened_alarm);
    alarm.store(opened_alarm);
    // A stop meanwhile (from a signal handler, say) found no alarm to wake, or woke it already.
    Phase idle = Phase::idle;
    if (!phase.compare_exchange_strong(idle, Phase::running)) {
        platform::wake_for_good(*opened_alarm);       // stopped meanwhile, by a signal handler say
        return make_error_code(ClockError::stopped);  // as Clock::start says it
    }
    return {};
}

std::optional<Start> LoopClock::now() const {
    return now_in(state->period);
}

LoopHandle LoopClock::handle() const noexcept {
    if (state->alarm.load() == nullptr) {
#ifdef _WIN32
        return nullptr;
#else
        return -1;
#endif
    }
    return state->handle;
}

bool LoopClock::dispatch() {
    State& own = *state;
    platform::Sleeper* alarm = own.alarm.load();
    if (alarm == nullptr) {
        return false;
    }
    platform::clear_alarm(*alarm);
    if (own.phase.load() != Phase::running) {
        return false;
    }
    if (const std::optional<Told> told = own.looks->look()) {
        deliver(own.callback, *told, own.period);
    }
    if (own.phase.load() != Phase::running) {
        platform::clear_alarm(*alarm);  // the stop's wake, which this return tells already
        return false;
    }
    own.set_next(*alarm);
    return true;
}

void LoopClock::stop() noexcept {
    State& own = *state;
    own.phase.store(Phase::stopped);
    if (platform::Sleeper* alarm = own.alarm.load()) {
        platform::wake_for_good(*alarm);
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
