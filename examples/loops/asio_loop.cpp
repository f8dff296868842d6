// asio_loop: the minute clock in an asio io_context, as a descriptor that it waits on.
#include <asio.hpp>

#include "display.h"

namespace {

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
    if (!start(display, argc, argv, "asio_loop")) {
        return 1;
    }
    asio::io_context io;
    asio::posix::stream_descriptor handle(io, display.clock.handle());
    wait_for_minutes(handle, display);
    io.run();
    static_cast<void>(handle.release());  // the clock's own, which it closes
    return 0;
}
