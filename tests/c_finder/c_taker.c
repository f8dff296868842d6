/* A C taker of the clock, built as C99 with every warning an error: both forms on the real
 * system, without waiting for time to pass. Prints what it checked, or fails saying what. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wakeup/clock_c.h>

/* Shared by check, which adds to it, and main, which turns it into the exit status: a failed check
   does not end the run, so one run reports each that fails. */
static int failures = 0;

static void check(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "c_taker: %s\n", what);
        ++failures;
    }
}

static void never(void* context, const wakeup_start* start) {
    (void)context;
    (void)start;
}

int main(void) {
    wakeup_loop_clock* loop = NULL;
    wakeup_clock* clock = NULL;
    wakeup_start now;
    int error = 0;
    /* Zeroed because the checks go on after a failed wakeup_loop_clock_now, and would otherwise
       read indeterminate fields. */
    memset(&now, 0, sizeof now);

    check(wakeup_loop_clock_new(&loop) == 0, "no loop clock made");
    if (loop == NULL) {
        return 1;
    }
#ifdef _WIN32
    check(wakeup_loop_clock_handle(loop) == NULL, "a handle before start");
#else
    check(wakeup_loop_clock_handle(loop) == -1, "a handle before start");
#endif
    /* A day has 1440 minutes, and 1440 = 205 * 7 + 5, so periods of 7 minutes leave 5 over. The
       same clock is started again below, so a refusal must leave it usable. */
    error = wakeup_loop_clock_start(loop, WAKEUP_MINUTES(7), never, NULL, WAKEUP_AT_STARTS);
    check(error == WAKEUP_ERROR_PERIOD, "a period of 7 minutes not refused");
    check(strstr(wakeup_error_message(error), "divides no day") != NULL, "the period's words");
    error = wakeup_loop_clock_start(loop, WAKEUP_DAY, never, NULL, WAKEUP_ALSO_WHEN_MOVED);
    check(error == 0, wakeup_error_message(error));
    check(wakeup_loop_clock_now(loop, &now) == 0, "no time now");
    /* With a period of a day, now is the start of the current day, not the present moment, so this
       holds at whatever hour the test runs. */
    check(now.hour == 0 && now.minute == 0 && now.second == 0, "the day's start not at midnight");
    check(now.year >= 2000 && now.month >= 1 && now.month <= 12, "no date now");
    check(now.why == WAKEUP_PERIOD_BEGAN, "the time now not told as a start");
    /* memchr stays within the array, where strlen would run past a missing terminator. */
    check(now.zone[0] != '\0' && memchr(now.zone, '\0', sizeof now.zone) != NULL, "no zone");
    wakeup_loop_clock_stop(loop);
    check(wakeup_loop_clock_dispatch(loop) == 0, "a stopped loop clock runs on");
    wakeup_loop_clock_free(loop);

    check(wakeup_clock_new(&clock, WAKEUP_HOURS(1), WAKEUP_AT_STARTS) == 0, "no clock made");
    if (clock == NULL) {
        return 1;
    }
    check(wakeup_clock_set_handler(clock, never, NULL) == 0, "no handler set");
    check(wakeup_clock_start(clock) == 0, "the clock did not start");
    check(wakeup_clock_start(clock) == WAKEUP_ERROR_RUNNING, "a second start not refused");
    /* The call's result comes first: now still holds the loop clock's midnight, whose zeros would
       pass. */
    check(wakeup_clock_now(clock, &now) == 0 && now.minute == 0 && now.second == 0,
          "the hour's start not at minute 0");
    wakeup_clock_stop(clock);
    wakeup_clock_free(clock);
    /* Freeing NULL must do nothing; returning from these calls is the whole test. */
    wakeup_clock_free(NULL);
    wakeup_loop_clock_free(NULL);
    if (failures == 0) {
        printf("c_taker: both forms, from C\n");
    }
    return failures == 0 ? 0 : 1;
}
