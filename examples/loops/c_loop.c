/* c_loop: the clock from C, in a plain poll loop. Prints the local time, to the minute, at each
 * of the next few full minutes, and ends:
 *   c_loop [COUNT]   (3 if not given) */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wakeup/clock_c.h>

struct display {
    wakeup_loop_clock* clock;
    long minutes_left;
};

/* From dispatch, on the loop's own thread. */
static void show(void* context, const wakeup_start* start) {
    struct display* display = context;
    printf("%02d:%02d\n", (int)start->hour, (int)start->minute);
    fflush(stdout);
    if (--display->minutes_left == 0) {
        wakeup_loop_clock_stop(display->clock);
    }
}

int main(int argc, char** argv) {
    struct display display = {NULL, 3};
    char* end = NULL;
    int error = 0;
    struct pollfd minute;
    if (argc > 1) {
        display.minutes_left = strtol(argv[1], &end, 10);
        if (*end != '\0' || display.minutes_left < 1) {
            fprintf(stderr, "usage: c_loop [COUNT], a number of minutes of 1 or more\n");
            return 2;
        }
    }
    error = wakeup_loop_clock_new(&display.clock);
    if (error == 0) {
        error = wakeup_loop_clock_start(display.clock, WAKEUP_MINUTES(1), show, &display,
                                        WAKEUP_AT_STARTS);
    }
    if (error != 0) {
        fprintf(stderr, "c_loop: cannot start the clock: %s\n", wakeup_error_message(error));
        wakeup_loop_clock_free(display.clock);
        return 1;
    }
    minute.fd = wakeup_loop_clock_handle(display.clock);
    minute.events = POLLIN;
    for (;;) {
        if (poll(&minute, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fprintf(stderr, "c_loop: poll: %s\n", strerror(errno));
            wakeup_loop_clock_free(display.clock);
            return 1;
        }
        if ((minute.revents & POLLIN) != 0 && !wakeup_loop_clock_dispatch(display.clock)) {
            wakeup_loop_clock_free(display.clock);
            return 0; /* stopped */
        }
    }
}
