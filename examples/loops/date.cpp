// date: a date display that turns at local midnight, in a plain poll loop. Draws today's date at
// once, then again at the start of each of the next few days of local time (and at once when a
// set clock or a changed zone moves it to another day), and ends:
//   date [COUNT]   (1 if not given)
#include <poll.h>
#include <wakeup/clock.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

struct Display {
    wakeup::LoopClock clock;
    int days_left = 1;
};

void draw(const std::tm& local) {
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %A\n", &local);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
}

// From dispatch, on the loop's thread.
void turn(void* context, const wakeup::Start& start) {
    auto& display = *static_cast<Display*>(context);
    draw(start.local);
    if (start.why == wakeup::Why::period_began && --display.days_left == 0) {
        display.clock.stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    if (argc > 1) {
        const std::string_view given(argv[1]);
        const auto [end, error] =
            std::from_chars(given.data(), given.data() + given.size(), display.days_left);
        if (error != std::errc() || end != given.data() + given.size() || display.days_left < 1) {
            std::fprintf(stderr, "usage: date [COUNT], a number of days of 1 or more\n");
            return 2;
        }
    }
    if (const std::error_code error = display.clock.start(wakeup::Period::day(), &turn, &display,
                                                          wakeup::Calls::also_when_moved)) {
        std::fprintf(stderr, "date: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    if (const std::optional<wakeup::Start> today = display.clock.now()) {
        draw(today->local);
    }
    pollfd day{display.clock.handle(), POLLIN, 0};
    for (;;) {
        if (poll(&day, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "date: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if ((day.revents & POLLIN) != 0 && !display.clock.dispatch()) {
            return 0;  // stopped
        }
    }
}
