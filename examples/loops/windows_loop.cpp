// windows_loop: the minute clock in a WaitForMultipleObjects loop, beside another handle the
// loop waits for (here, an event that nothing sets).
#define WIN32_LEAN_AND_MEAN
#include <wakeup/clock.h>
#include <windows.h>

#include <array>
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

}  // namespace

int main(int argc, char** argv) {
    Display display;
    display.minutes_left = minutes_to_show(argc, argv);
    if (display.minutes_left == 0) {
        return 2;
    }
    if (const std::error_code error = display.clock.start(&on_minute, &display)) {
        std::fprintf(stderr, "windows_loop: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    const HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const std::array<HANDLE, 2> handles{other, display.clock.handle()};
    for (;;) {
        const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                   handles.data(), FALSE, INFINITE);
        if (ready == WAIT_FAILED) {
            std::fprintf(stderr, "windows_loop: the wait failed: %lu\n", GetLastError());
            return 1;
        }
        if (ready == WAIT_OBJECT_0 + 1 && !display.clock.dispatch()) {
            break;  // stopped
        }
    }
    CloseHandle(other);
    return 0;
}
