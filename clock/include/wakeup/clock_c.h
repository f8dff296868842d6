/* The clock for C, and for any language that calls C (Python's ctypes, say): both forms, each
 * period, the time now and the notice of a move, as <wakeup/clock.h> gives them to C++, behind
 * opaque handles and plain structs of fixed-width fields, the same on every C library.
 *
 * A wakeup_clock calls its handler from a thread of its own at each start of its period; a
 * wakeup_loop_clock, from wakeup_loop_clock_dispatch, which the taker's loop calls when the
 * handle it waits on (a file descriptor on Linux, a HANDLE on Windows) is ready. Both call by the
 * rule that <wakeup/clock.h> states, and follow the system's zone as it says.
 *
 * Errors are numbers: 0 for none; WAKEUP_ERROR_RUNNING, WAKEUP_ERROR_STOPPED and
 * WAKEUP_ERROR_PERIOD for the clock's own reasons, as its C++ error category has them; the
 * system's reasons as a negative errno value (-EMFILE: no file descriptor left; -ENOMEM: no room,
 * which an allocation that fails says too). wakeup_error_message says each. Nothing throws.
 *
 * Threads: as <wakeup/clock.h> says for each form. wakeup_clock_stop and wakeup_loop_clock_stop
 * may be called from any thread, from the handler, and from a signal handler. */
#ifndef WAKEUP_CLOCK_C_H
#define WAKEUP_CLOCK_C_H

#include <stddef.h>
#include <stdint.h>

#include "wakeup/clock_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The clock's own reasons; the system's are negative errno values. */
enum {
    WAKEUP_ERROR_RUNNING = 1, /* the clock runs already */
    WAKEUP_ERROR_STOPPED = 2, /* the clock has stopped: a clock runs once */
    WAKEUP_ERROR_PERIOD = 3   /* the period divides no day as a period must */
};

/* Periods of local time, in seconds: a second; a number of minutes that divides an hour
 * (WAKEUP_MINUTES(15)); a number of hours that divides a day (WAKEUP_HOURS(1)); the day, which
 * begins at local midnight. Any other length is refused at start. */
#define WAKEUP_SECOND INT64_C(1)
#define WAKEUP_MINUTES(count) ((count)*INT64_C(60))
#define WAKEUP_HOURS(count) ((count)*INT64_C(3600))
#define WAKEUP_DAY INT64_C(86400)

/* Which calls a handler takes: at each start, or also when local time moves to another
 * period's start without a new period (the wall clock set, the zone changed). */
enum { WAKEUP_AT_STARTS = 0, WAKEUP_ALSO_WHEN_MOVED = 1 };

/* Why a handler is called. */
enum { WAKEUP_PERIOD_BEGAN = 0, WAKEUP_CLOCK_SET = 1, WAKEUP_ZONE_CHANGED = 2 };

/* The start of a period of local time, and why it is told. */
typedef struct wakeup_start {
    int64_t time;        /* calendar time: seconds since 1970-01-01 00:00:00 UTC */
    int32_t year;        /* 2027, say */
    int32_t month;       /* 1 to 12 */
    int32_t day;         /* of the month, 1 to 31 */
    int32_t hour;        /* 0 to 23 */
    int32_t minute;      /* 0 to 59 */
    int32_t second;      /* 0 to 60, 60 in a leap second */
    int32_t weekday;     /* 0 (Sunday) to 6 */
    int32_t day_of_year; /* 1 to 366 */
    int32_t summer_time; /* 1 in summer time, 0 not, -1 where the system does not say */
    int32_t utc_offset;  /* seconds east of UTC */
    int32_t why;         /* WAKEUP_PERIOD_BEGAN, WAKEUP_CLOCK_SET or WAKEUP_ZONE_CHANGED */
    char zone[16];       /* the zone's abbreviation, "JST" or "+0530", ended by a NUL */
} wakeup_start;

/* Called with the context it was registered with and the start it is called for. It must not
 * free its clock. */
typedef void (*wakeup_start_handler)(void* context, const wakeup_start* start);

/* What a taker's loop waits on. */
#ifdef _WIN32
typedef void* wakeup_handle;
#else
typedef int wakeup_handle;
#endif

/* What `error` means, in words; a string that lives as long as the process. */
WAKEUP_CLOCK_EXPORT const char* wakeup_error_message(int error);

/* ---- A clock with a thread of its own ---- */

typedef struct wakeup_clock wakeup_clock;

/* Makes a clock of `period` that takes `calls` (WAKEUP_AT_STARTS or WAKEUP_ALSO_WHEN_MOVED) into
 * `*clock`; no thread runs yet. Returns 0, or -ENOMEM and leaves `*clock` as it was. */
WAKEUP_CLOCK_EXPORT int wakeup_clock_new(wakeup_clock** clock, int64_t period, int calls);

/* Stops the clock, waits for its thread, and frees it; a null clock is nothing. */
WAKEUP_CLOCK_EXPORT void wakeup_clock_free(wakeup_clock* clock);

/* Registers `handler` (null: none) with `context`, replacing any earlier one: when it returns,
 * the one replaced has returned from any call in progress (from inside the handler: once it
 * returns) and is never called again. Returns 0, or -ENOMEM. */
WAKEUP_CLOCK_EXPORT int wakeup_clock_set_handler(wakeup_clock* clock, wakeup_start_handler handler,
                                                 void* context);

/* Takes the first reading and starts the thread. Returns 0 or why not; the clock is then as it
 * was. */
WAKEUP_CLOCK_EXPORT int wakeup_clock_start(wakeup_clock* clock);

/* Stops the clock and returns at once: no call begins after it but one that the thread was
 * about to begin. Async-signal-safe. */
WAKEUP_CLOCK_EXPORT void wakeup_clock_stop(wakeup_clock* clock);

/* The start of the period that local time is in now, into `*now`, told as WAKEUP_PERIOD_BEGAN.
 * Returns 0, or -ERANGE when the time has no local form. From any thread. */
WAKEUP_CLOCK_EXPORT int wakeup_clock_now(const wakeup_clock* clock, wakeup_start* now);

/* ---- A clock for the taker's own loop ---- */

typedef struct wakeup_loop_clock wakeup_loop_clock;

/* Makes a loop clock into `*clock`, waiting for nothing yet. Returns 0, or -ENOMEM. */
WAKEUP_CLOCK_EXPORT int wakeup_loop_clock_new(wakeup_loop_clock** clock);

/* Closes its handle (take it out of the loop first) and frees it; a null clock is nothing. */
WAKEUP_CLOCK_EXPORT void wakeup_loop_clock_free(wakeup_loop_clock* clock);

/* Takes the first reading, opens the handle and sets it for the next start of `period`; from
 * then on `handler` is called with `context` as `calls` says, from dispatch. Returns 0 or why
 * not; the clock is then as it was. */
WAKEUP_CLOCK_EXPORT int wakeup_loop_clock_start(wakeup_loop_clock* clock, int64_t period,
                                                wakeup_start_handler handler, void* context,
                                                int calls);

/* The handle to wait on, once started: -1 (Linux) or null (Windows) before. */
WAKEUP_CLOCK_EXPORT wakeup_handle wakeup_loop_clock_handle(const wakeup_loop_clock* clock);

/* The loop's call when the handle is ready: looks at the time, calls the handler if a period
 * began (or local time moved, where asked), and sets the handle for the next. Returns 1 while
 * the clock runs, 0 before start and once stopped, when the loop may drop the handle. */
WAKEUP_CLOCK_EXPORT int wakeup_loop_clock_dispatch(wakeup_loop_clock* clock);

/* Stops the clock: no call begins after it returns but one that dispatch was about to begin as
 * it came from another thread. Async-signal-safe. */
WAKEUP_CLOCK_EXPORT void wakeup_loop_clock_stop(wakeup_loop_clock* clock);

/* As wakeup_clock_now, for the loop clock's period (the minute's before start). From the loop's
 * thread. */
WAKEUP_CLOCK_EXPORT int wakeup_loop_clock_now(const wakeup_loop_clock* clock, wakeup_start* now);

#ifdef __cplusplus
}
#endif

#endif /* WAKEUP_CLOCK_C_H */
