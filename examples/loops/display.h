// What the loop examples share: a display of the local time, to the minute, at each of the
// next few full minutes, on a LoopClock that each example's loop drives in its own way.
#pragma once

#include <wakeup/clock.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

struct Display {
    wakeup::LoopClock clock;
    int minutes_left = 3;
};

// Called from dispatch, on the loop's own thread: no lock, no handing over. Stops the clock
// after the last minute, and dispatch then says so.
inline void show(void* context, const wakeup::Minute& minute) {
    auto& display = *static_cast<Display*>(context);
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M\n", &minute.local);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
    if (--display.minutes_left == 0) {
        display.clock.stop();
    }
}

// Takes the count of minutes from argv[1] (3 if none) and starts the clock; false, after
// saying why on standard error as program `name`, when it cannot.
inline bool start(Display& display, int argc, char** argv, const char* name) {
    if (argc > 1) {
        const std::string_view given(argv[1]);
        const auto [end, error] =
            std::from_chars(given.data(), given.data() + given.size(), display.minutes_left);
        if (error != std::errc() || end != given.data() + given.size() ||
            display.minutes_left < 1) {
            std::fprintf(stderr, "usage: %s [COUNT], a number of minutes of 1 or more\n", name);
            return false;
        }
    }
    if (const std::error_code error = display.clock.start(&show, &display)) {
        std::fprintf(stderr, "%s: cannot start the clock: %s\n", name, error.message().c_str());
        return false;
    }
    return true;
}
