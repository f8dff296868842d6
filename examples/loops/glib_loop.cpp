// glib_loop: the minute clock in a GLib main loop, as a source on its file descriptor.
#include <glib-unix.h>
#include <glib.h>

#include "display.h"

namespace {

GMainLoop* loop = nullptr;

// The source's callback: the clock's turn in the loop.
gboolean on_ready(gint /*fd*/, GIOCondition /*condition*/, gpointer context) {
    if (static_cast<Display*>(context)->clock.dispatch()) {
        return G_SOURCE_CONTINUE;
    }
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    if (!start(display, argc, argv, "glib_loop")) {
        return 1;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(display.clock.handle(), G_IO_IN, &on_ready, &display);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
