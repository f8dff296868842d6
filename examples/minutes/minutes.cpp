// minutes: prints the local time, to the minute, at each of the next few full minutes.
//   minutes [COUNT]   (3 if not given)
#include <wakeup/clock.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// How many full minutes are still to be printed; the clock's worker counts them down.
std::atomic<int> minutes_left{3};

// Called by the clock on its own thread at every full minute.
void print_the_time() {
    if (minutes_left.load() <= 0) {
        return;  // a call that comes as the clock stops
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M\n", &local);
    std::fputs(text.data(), stdout);
    std::fflush(stdout);
    minutes_left.fetch_sub(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view count(argv[1]);
        int value = 0;
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), value);
        if (error != std::errc() || end != count.data() + count.size() || value < 1) {
            std::fprintf(stderr, "minutes: not a count of minutes: %s\n", argv[1]);
            return 2;
        }
        minutes_left.store(value);
    }
    wakeup::Clock clock;
    clock.set_callback(print_the_time);
    if (const std::error_code error = clock.start()) {
        std::fprintf(stderr, "minutes: cannot start the clock: %s\n", error.message().c_str());
        return 1;
    }
    while (minutes_left.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;  // the clock's destructor stops it and waits for its worker
}
