// windows_loop: the minute clock in a WaitForMultipleObjects loop, beside another handle the
// loop waits for (here, an event that nothing sets).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <cstdio>

#include "display.h"

int main(int argc, char** argv) {
    Display display;
    if (!start(display, argc, argv, "windows_loop")) {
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
