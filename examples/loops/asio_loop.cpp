// asio_loop: the minute clock in an asio io_context, as a descriptor that it waits on.
#include <wakeup/clock.h>

#include <asio.hpp>
#include <cstdio>

#include "count.h"

namespace {

struct Display {
    wakeup::LoopClock clock;
    int minutes_left = 0;
};

void on_minute(void* context, const wakeup::Minute& minute) {
    auto& display = *static_cast<Display*>(context);
    show(minute.local);
    if (--display.minutes_left == 0) {
        display.clock.stop();
    }
}

// Waits for the clock's turn, and waits again after it, until the clock stops.
void wait_for_minutes(asio::posix::stream_descriptor& handle, Display& display) {
    handle.async_wait(asio::posix::stream_descriptor::wait_read,
                      [&handle, &display](const asio::error_code& error) {
                          if (!error && display.clock.dispatch()) {
                              wait_for_minutes(handle, display);
                          }
                      });
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    display.minutes_left = minutes_to_show(argc, argv);
    if (display.minutes_left == 0) {
        return 2;
    }
    if (const std::error_code error = display.clock.start(&on_minute, &display)) {
        std::fprintf(stderr, "asio_loop: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    asio::io_context io;
    asio::posix::stream_descriptor handle(io, display.clock.handle());
    wait_for_minutes(handle, display);
    io.run();
    handle.release();  // the clock's own, which it closes
    return 0;
}
