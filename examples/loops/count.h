// What the loop examples share: the count of minutes to show, from the command line, and the
// showing of one.
#pragma once

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

// The count that argv[1] gives, 3 if none; 0 (after saying why) if it is no positive number.
inline int minutes_to_show(int argc, char** argv) {
    int count = 3;
    if (argc > 1) {
        const std::string_view given(argv[1]);
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), count);
        if (error != std::errc() || end != given.data() + given.size() || count < 1) {
            std::fputs("usage: COUNT, a number of minutes of 1 or more\n", stderr);
            return 0;
        }
    }
    return count;
}

// Prints the minute as the clock handed it: 10:01.
inline void show(const std::tm& minute) {
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M\n", &minute);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
}
