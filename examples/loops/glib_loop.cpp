// glib_loop: the minute clock in a GLib main loop, as a source on its file descriptor.
#include <glib-unix.h>
#include <glib.h>
#include <wakeup/clock.h>

#include <cstdio>

#include "count.h"

namespace {

struct Display {
    wakeup::LoopClock clock;
    GMainLoop* loop = nullptr;
    int minutes_left = 0;
};

void on_minute(void* context, const wakeup::Minute& minute) {
    auto& display = *static_cast<Display*>(context);
    show(minute.local);
    if (--display.minutes_left == 0) {
        display.clock.stop();
    }
}

// The source's callback: the clock's turn in the loop.
gboolean on_ready(gint /*fd*/, GIOCondition /*condition*/, gpointer context) {
    auto& display = *static_cast<Display*>(context);
    if (display.clock.dispatch()) {
        return G_SOURCE_CONTINUE;
    }
    g_main_loop_quit(display.loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    display.minutes_left = minutes_to_show(argc, argv);
    if (display.minutes_left == 0) {
        return 2;
    }
    if (const std::error_code error = display.clock.start(&on_minute, &display)) {
        std::fprintf(stderr, "glib_loop: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    display.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(display.clock.handle(), G_IO_IN, &on_ready, &display);
    g_main_loop_run(display.loop);
    g_main_loop_unref(display.loop);
    return 0;
}
