// poll_loop: the minute clock in a plain poll loop, beside whatever else the loop waits for
// (here, nothing).
#include <poll.h>
#include <wakeup/clock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "count.h"

namespace {

struct Display {
    wakeup::LoopClock clock;
    int minutes_left = 0;
};

// Called from dispatch, on the loop's own thread: no lock, no handing over.
void on_minute(void* context, const wakeup::Minute& minute) {
    auto& display = *static_cast<Display*>(context);
    show(minute.local);
    if (--display.minutes_left == 0) {
        display.clock.stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    display.minutes_left = minutes_to_show(argc, argv);
    if (display.minutes_left == 0) {
        return 2;
    }
    if (const std::error_code error = display.clock.start(&on_minute, &display)) {
        std::fprintf(stderr, "poll_loop: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    pollfd minute{display.clock.handle(), POLLIN, 0};
    for (;;) {
        if (poll(&minute, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "poll_loop: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if ((minute.revents & POLLIN) != 0 && !display.clock.dispatch()) {
            return 0;  // stopped
        }
    }
}
