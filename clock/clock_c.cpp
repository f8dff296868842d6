// The C interface: each C handle holds its C++ clock, and each C handler is called through a
// function of the C++ form that turns the start into the C struct. Nothing throws across it.
#include <wakeup/clock.h>
#include <wakeup/clock_c.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "clock/rule.h"

namespace {

// A C handler and its context, as the C++ form's context, and the clock that calls it.
struct Handler {
    wakeup_start_handler function = nullptr;
    void* context = nullptr;
    const void* clock = nullptr;
};

// The clock whose handler the calling thread is inside, if any.
thread_local const void* in_handler_of = nullptr;

// Writes `name` into the field, cut to it, which a NUL ends.
void put_zone(std::string_view name, wakeup_start& out) {
    const std::size_t length = std::min(name.size(), sizeof out.zone - 1);
    std::memcpy(&out.zone[0], name.data(), length);
    out.zone[length] = '\0';  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
}

// The zone's abbreviation where the C library gives it (glibc's tm_zone), else its offset as
// ISO 8601 writes it, "+0530".
void name_zone(const std::tm& local, std::int32_t offset, wakeup_start& out) {
#ifdef __linux__
    if (local.tm_zone != nullptr) {
        put_zone(local.tm_zone, out);
        return;
    }
#else
    static_cast<void>(local);
#endif
    const std::int32_t east = offset < 0 ? -offset : offset;
    std::string name(1, offset < 0 ? '-' : '+');
    for (const std::int32_t value : {east / 3600, east / 60 % 60}) {
        name += static_cast<char>('0' + value / 10);
        name += static_cast<char>('0' + value % 10);
    }
    put_zone(name, out);
}

wakeup_start to_c(const wakeup::Start& start) {
    const std::tm& local = start.local;
    wakeup_start out{};
    out.time = start.time;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.weekday = local.tm_wday;
    out.day_of_year = local.tm_yday + 1;
    out.summer_time = local.tm_isdst > 0 ? 1 : (local.tm_isdst == 0 ? 0 : -1);
    out.utc_offset =
        static_cast<std::int32_t>(wakeup::rule::offset_of({start.time, start.local, 0}));
    switch (start.why) {
        case wakeup::Why::period_began:
            out.why = WAKEUP_PERIOD_BEGAN;
            break;
        case wakeup::Why::clock_set:
            out.why = WAKEUP_CLOCK_SET;
            break;
        case wakeup::Why::zone_changed:
            out.why = WAKEUP_ZONE_CHANGED;
            break;
    }
    name_zone(local, out.utc_offset, out);
    return out;
}

// Calls the C handler that `context` holds, with the start in C's form.
void call_c(void* context, const wakeup::Start& start) {
    const Handler handler = *static_cast<const Handler*>(context);
    if (handler.function != nullptr) {
        const wakeup_start told = to_c(start);
        const void* const outer = std::exchange(in_handler_of, handler.clock);
        handler.function(handler.context, &told);
        in_handler_of = outer;
    }
}

// The number that the C interface gives for `error`.
int number_of(const std::error_code& error) {
    if (!error) {
        return 0;
    }
    if (error.category() == wakeup::clock_category()) {
        return error.value();
    }
    const std::error_condition condition = error.default_error_condition();
    return condition.category() == std::generic_category() ? -condition.value() : -EIO;
}

int now_into(const std::optional<wakeup::Start>& now, wakeup_start* into) {
    if (!now) {
        return -ERANGE;
    }
    *into = to_c(*now);
    return 0;
}

}  // namespace

// The handler outlives the clock, whose destruction waits for a call in progress.
struct wakeup_clock {
    explicit wakeup_clock(std::int64_t period, int calls)
        : clock(wakeup::Period{period}, calls == WAKEUP_ALSO_WHEN_MOVED
                                            ? wakeup::Calls::also_when_moved
                                            : wakeup::Calls::at_starts) {}

    std::unique_ptr<Handler> handler;  // the one the clock calls
    std::mutex setting;                // around a change of the handler, from any thread
    wakeup::Clock clock;
};

struct wakeup_loop_clock {
    Handler handler;  // set by start, on the loop's thread
    wakeup::LoopClock clock;
};

extern "C" {

const char* wakeup_error_message(int error) {
    // Each message once, kept for good: a string that the caller need not free.
    static std::mutex keeping;
    static std::map<int, std::string> kept;
    try {
        const std::lock_guard lock(keeping);
        auto found = kept.find(error);
        if (found == kept.end()) {
            std::string message;
            if (error == 0) {
                message = "no error";
            } else if (error > 0) {
                message = wakeup::clock_category().message(error);
            } else {
                message = std::generic_category().message(-error);
            }
            found = kept.emplace(error, std::move(message)).first;
        }
        return found->second.c_str();
    } catch (...) {
        return "no room to say what went wrong";
    }
}

int wakeup_clock_new(wakeup_clock** clock, std::int64_t period, int calls) {
    try {
        *clock = new wakeup_clock(period, calls);  // NOLINT(*-owning-memory): wakeup_clock_free's
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

void wakeup_clock_free(wakeup_clock* clock) {
    delete clock;  // NOLINT(cppcoreguidelines-owning-memory): made by wakeup_clock_new
}

int wakeup_clock_set_handler(wakeup_clock* clock, wakeup_start_handler handler, void* context) {
    // cppcheck-suppress unreadVariable ; read by .get() and moved below
    std::unique_ptr<Handler> next(new (std::nothrow) Handler{handler, context, clock});
    if (!next) {
        return -ENOMEM;
    }
    // The one replaced is called no more: from another thread, its call has returned; from
    // inside it, call_c holds a copy of it. Inside the handler, the worker holds the clock's
    // lock of calls, for which another thread's setting may wait with `setting` held: so the
    // handler's own setting takes no `setting`, and comes before that thread's, which waits.
    if (in_handler_of == clock) {
        clock->clock.set_handler(&call_c, next.get());
        clock->handler = std::move(next);
        return 0;
    }
    const std::lock_guard lock(clock->setting);
    clock->clock.set_handler(&call_c, next.get());
    clock->handler = std::move(next);
    return 0;
}

int wakeup_clock_start(wakeup_clock* clock) {
    return number_of(clock->clock.start());
}

void wakeup_clock_stop(wakeup_clock* clock) {
    clock->clock.stop();
}

int wakeup_clock_now(const wakeup_clock* clock, wakeup_start* now) {
    return now_into(clock->clock.now(), now);
}

int wakeup_loop_clock_new(wakeup_loop_clock** clock) {
    try {
        *clock = new wakeup_loop_clock;  // NOLINT(*-owning-memory): wakeup_loop_clock_free's
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

void wakeup_loop_clock_free(wakeup_loop_clock* clock) {
    delete clock;  // NOLINT(cppcoreguidelines-owning-memory): made by wakeup_loop_clock_new
}

int wakeup_loop_clock_start(wakeup_loop_clock* clock, std::int64_t period,
                            wakeup_start_handler handler, void* context, int calls) {
    const Handler before = clock->handler;
    clock->handler = {handler, context};
    const std::error_code error =
        clock->clock.start(wakeup::Period{period}, &call_c, &clock->handler,
                           calls == WAKEUP_ALSO_WHEN_MOVED ? wakeup::Calls::also_when_moved
                                                           : wakeup::Calls::at_starts);
    if (error) {
        clock->handler = before;
    }
    return number_of(error);
}

wakeup_handle wakeup_loop_clock_handle(const wakeup_loop_clock* clock) {
    return clock->clock.handle();
}

int wakeup_loop_clock_dispatch(wakeup_loop_clock* clock) {
    return clock->clock.dispatch() ? 1 : 0;
}

void wakeup_loop_clock_stop(wakeup_loop_clock* clock) {
    clock->clock.stop();
}

int wakeup_loop_clock_now(const wakeup_loop_clock* clock, wakeup_start* now) {
    return now_into(clock->clock.now(), now);
}

}  // extern "C"
