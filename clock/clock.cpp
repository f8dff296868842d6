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
std::optional<Reading> read_time(rule::Period period) {
    platform::refresh_zone();
    return rule::reading_at(platform::calendar_time(), period, &platform::to_local_time);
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
        latest = read_time(period);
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

struct CloseAlarm {
    void operator()(platform::Alarm* alarm) const {
        platform::close_alarm(alarm);
    }
};

// The one driver of the rule, for either form: its phase (idle, running, stopped), its alarm,
// and its looks. A taker's loop waits for the alarm's handle and dispatches; a Clock's worker
// waits for the alarm itself, and dispatches the same way.
class Driver {
public:
    // How it aims: at each start of `asked`, or, for Pacing::each_second, a look each second.
    Driver(rule::Period asked, bool second_by_second)
        : period(asked), each_second(second_by_second) {}

    // The error of a start that finds the driver other than idle, or none.
    [[nodiscard]] std::error_code refusal() const {
        const Phase now = phase.load();
        if (now == Phase::idle) {
            return {};
        }
        return make_error_code(now == Phase::running ? ClockError::running : ClockError::stopped);
    }

    // Takes the first reading and sets `to` for the next look. Takes `calls` as asked.
    void begin(platform::Alarm& to, Calls calls) {
        looks.emplace(read_time(period), period, calls);
        set_next(to);
    }

    // The look that the alarm made due: takes what made it ready, looks at the time, has `call`
    // make the call the rule asks for, and sets the alarm for the next look. Returns whether the
    // clock still runs.
    template <class Call>
    bool dispatch(Call&& call) {
        platform::Alarm* const to = alarm.load();
        if (to == nullptr) {
            return false;
        }
        platform::clear_alarm(*to);
        if (phase.load() != Phase::running) {
            return false;
        }
        if (const std::optional<Told> told = looks->look()) {
            call(*told);
        }
        if (phase.load() != Phase::running) {
            platform::clear_alarm(*to);  // the stop's wake, which this return tells already
            return false;
        }
        set_next(*to);
        return true;
    }

    // Stops the clock: the alarm, once there, is woken for good. Async-signal-safe.
    void stop() noexcept {
        phase.store(Phase::stopped);
        if (platform::Alarm* const to = alarm.load()) {
            platform::wake_for_good(*to);
        }
    }

    rule::Period period;  // set before the first look, for good
    std::atomic<Phase> phase{Phase::idle};
    std::atomic<platform::Alarm*> alarm{nullptr};  // once opened; read by stop too

private:
    // Sets the alarm for the next look: a second's tick, paced each second; else the next
    // period's start, or a second from now after a look that told nothing.
    void set_next(platform::Alarm& to) const {
        if (each_second) {
            platform::alarm_each(to, poll_interval_ms);
        } else if (const std::optional<std::int64_t> aim = looks->next_aim()) {
            platform::alarm_until(to, *aim);
        } else {
            platform::alarm_after(to, poll_interval_ms);
        }
    }

    const bool each_second;
    std::optional<Looks> looks;
};

// The state of the clock whose worker the calling thread is, if any: kept here, not in the
// class, where it would be exported.
thread_local const void* worker_of = nullptr;

}  // namespace

// A Clock is the driver and a thread of the library's own that waits for its alarm.
struct Clock::State {
    State(Pacing pace, const Callback& first, Phase at)
        : pacing(pace), driver(rule::minute, pace == Pacing::each_second), callback(first) {
        driver.phase.store(at);
    }

    State(std::int64_t seconds, Calls told)
        : pacing(Pacing::each_minute),
          asked(seconds),
          calls(told),
          driver(period_of(seconds).value_or(rule::minute), false) {}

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
        if (driver.phase.load() != Phase::running) {
            return;
        }
        deliver(callback, told, driver.period);
    }

    // The worker's routine: runs until the clock is stopped. `state` is the State.
    static void run(void* state);

    const Pacing pacing;
    const std::int64_t asked = rule::minute.seconds;  // the period asked for, checked by start
    const Calls calls = Calls::at_starts;
    Driver driver;
    std::unique_ptr<platform::Alarm, CloseAlarm> alarm_owned;  // the owner's alone
    std::unique_ptr<platform::Thread, JoinThread> worker;      // the owner's alone
    // Held around each call, so that set_callback waits for the call in progress; guards
    // `callback`, five words, more than one atomic holds everywhere.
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
    Driver& driver = shared.driver;
    if (const std::error_code refused = driver.refusal()) {
        return refused;
    }
    if (!period_of(shared.asked)) {
        return make_error_code(ClockError::period);
    }
    if (!shared.alarm_owned) {
        platform::Alarm* made = nullptr;
        // Paced each second too, the alarm follows the zone: so a look reads nothing of it.
        if (const std::error_code error = platform::open_alarm(made, true)) {
            return error;
        }
        shared.alarm_owned.reset(made);
        driver.alarm.store(made);
    }
    // A stop from another thread meanwhile wins: it finds the alarm, or start finds it.
    Phase idle = Phase::idle;
    if (!driver.phase.compare_exchange_strong(idle, Phase::running)) {
        return make_error_code(idle == Phase::running ? ClockError::running : ClockError::stopped);
    }
    // The baseline before start returns, so that every period that begins after it brings a
    // call, however late the worker first runs.
    driver.begin(*shared.alarm_owned, shared.calls);
    platform::Thread* thread = nullptr;
    if (const std::error_code error =
            platform::start_thread(thread, &State::run, &shared, worker_stack_bytes)) {
        Phase started = Phase::running;
        driver.phase.compare_exchange_strong(started, Phase::idle);  // unless stopped meanwhile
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
    return now_in(state != nullptr ? state->driver.period : rule::minute);
}

void Clock::stop() {
    if (state == nullptr) {
        stopped = true;
        return;
    }
    state->driver.stop();
}

void Clock::State::run(void* state) {
    State& shared = *static_cast<State*>(state);
    worker_of = &shared;
    platform::name_this_thread("wakeup clock");
    platform::Alarm& alarm = *shared.alarm_owned;
    do {
        platform::wait_alarm(alarm);
    } while (shared.driver.dispatch([&shared](const Told& told) { shared.call(told); }));
}

// The loop's form: the driver alone, whose alarm's handle the taker's loop waits on.
struct LoopClock::State {
    // What LoopClock::start does, for `handler` at each start of `asked`.
    std::error_code start(rule::Period asked, const Callback& handler, Calls calls);

    Driver driver{rule::minute, false};  // its period set by start
    Callback callback;
    platform::Handle handle{};
};

// NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by the destructor
LoopClock::LoopClock() : state(new State) {}

LoopClock::~LoopClock() {
    if (platform::Alarm* alarm = state->driver.alarm.load()) {
        platform::close_alarm(alarm);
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
    if (const std::error_code refused = driver.refusal()) {
        return refused;
    }
    platform::Alarm* opened_alarm = nullptr;
    platform::Handle opened{};
    if (const std::error_code error = platform::open_alarm(opened_alarm, true, &opened)) {
        return error;
    }
    driver.period = asked;
    callback = handler;
    handle = opened;
    driver.begin(*opened_alarm, calls);
    driver.alarm.store(opened_alarm);
    // A stop meanwhile (from a signal handler, say) found no alarm to wake, or woke it already.
    Phase idle = Phase::idle;
    if (!driver.phase.compare_exchange_strong(idle, Phase::running)) {
        platform::wake_for_good(*opened_alarm);       // stopped meanwhile, by a signal handler say
        return make_error_code(ClockError::stopped);  // as Clock::start says it
    }
    return {};
}

std::optional<Start> LoopClock::now() const {
    return now_in(state->driver.period);
}

LoopHandle LoopClock::handle() const noexcept {
    if (state->driver.alarm.load() == nullptr) {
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
    return own.driver.dispatch(
        [&own](const Told& told) { deliver(own.callback, told, own.driver.period); });
}

void LoopClock::stop() noexcept {
    state->driver.stop();
}

const std::error_category& clock_category() noexcept {
    static const ClockCategory category;
    return category;
}

#ifdef WAKEUP_CLOCK_BUILT_WITH
void abi::WAKEUP_CLOCK_BUILT_WITH() noexcept {}
#endif

}  // namespace wakeup
