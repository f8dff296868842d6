// poll_loop: the minute clock in a plain poll loop, beside whatever else the loop waits for
// (here, nothing).
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "display.h"

int main(int argc, char** argv) {
    Display display;
    if (!start(display, argc, argv, "poll_loop")) {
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
