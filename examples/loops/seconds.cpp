// seconds: a seconds display in a plain poll loop. Draws the time now at once, then again at the
// start of each of the next few seconds of local time, and ends:
//   seconds [COUNT]   (3 if not given)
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
    int seconds_left = 3;
};

void draw(const std::tm& local) {
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M:%S\n", &local);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
}

// From dispatch, on the loop's thread: at each second's start, and at once when a set clock or
// a changed zone moves local time to another second.
void tick(void* context, const wakeup::Start& start) {
    auto& display = *static_cast<Display*>(context);
    draw(start.local);
    if (start.why == wakeup::Why::period_began && --display.seconds_left == 0) {
        display.clock.stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    if (argc > 1) {
        const std::string_view given(argv[1]);
        const auto [end, error] =
            std::from_chars(given.data(), given.data() + given.size(), display.seconds_left);
        if (error != std::errc() || end != given.data() + given.size() ||
            display.seconds_left < 1) {
            std::fprintf(stderr, "usage: seconds [COUNT], a number of seconds of 1 or more\n");
            return 2;
        }
    }
    if (const std::error_code error = display.clock.start(wakeup::Period::second(), &tick, &display,
                                                          wakeup::Calls::also_when_moved)) {
        std::fprintf(stderr, "seconds: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    if (const std::optional<wakeup::Start> now = display.clock.now()) {
        draw(now->local);  // the first frame, before the next second begins
    }
    pollfd second{display.clock.handle(), POLLIN, 0};
    for (;;) {
        if (poll(&second, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "seconds: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if ((second.revents & POLLIN) != 0 && !display.clock.dispatch()) {
            return 0;  // stopped
        }
    }
}
