// minutes: a minute display. Prints the local time, to the minute, at each of the next few full
// minutes, as it begins, and sleeps in between.
//   minutes [COUNT]   (3 if not given)
#include <wakeup/clock.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

namespace {

// What the display shows and how long; the clock hands it to each call.
struct Display {
    wakeup::Clock* clock = nullptr;
    int minutes_left = 3;  // counted down by the clock's worker alone
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// Called by the clock on its own thread at every full minute, with the minute it is for.
void show(void* context, const std::tm& minute) {
    Display& display = *static_cast<Display*>(context);
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M\n", &minute);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
    if (--display.minutes_left == 0) {
        display.clock->stop();  // no more calls
        const std::lock_guard lock(display.mutex);
        display.done = true;
        display.changed.notify_one();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Display display;
    if (argc > 1) {
        const std::string_view count(argv[1]);
        const auto [end, error] =
            std::from_chars(count.data(), count.data() + count.size(), display.minutes_left);
        if (error != std::errc() || end != count.data() + count.size() ||
            display.minutes_left < 1) {
            std::fprintf(stderr, "minutes: not a count of minutes: %s\n", argv[1]);
            return 2;
        }
    }
    wakeup::Clock clock(wakeup::Pacing::each_minute);  // destroyed first: no call after it
    display.clock = &clock;
    clock.set_callback(show, &display);
    if (const std::error_code error = clock.start()) {
        std::fprintf(stderr, "minutes: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    std::unique_lock lock(display.mutex);
    display.changed.wait(lock, [&] { return display.done; });
    return 0;  // the clock's destructor waits for its worker
}
