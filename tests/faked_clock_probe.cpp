// Reads the wall clock and sleeps as wakeup does, with the 64-bit time calls that a 32-bit
// system's programs take when built with 64-bit time: prints the time, in seconds since 1970,
// then sleeps two seconds. Run under libfaketime at 20 times real time, it tells whether the
// faked clock reaches such a program: its time is the faked one, and its sleep takes a tenth of
// a second. libfaketime before 0.9.12 takes neither call there, and 0.9.12 not the sleep.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

int main() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        std::perror("faked_clock_probe: clock_gettime");
        return 1;
    }
    std::cout << static_cast<long long>(now.tv_sec) << '\n';
    std::this_thread::sleep_for(std::chrono::seconds{2});
    return std::cout.flush() ? 0 : 1;
}
