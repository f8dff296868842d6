// Prints the wall clock's time, in seconds since 1970, as wakeup reads it: with the 64-bit time
// call that a 32-bit system's programs take when built with 64-bit time. Run under libfaketime,
// it tells whether the faked clock reaches such a program: libfaketime before 0.9.12 takes only
// the 32-bit call there, and the probe then prints the real time.
#include <cstdio>
#include <ctime>
#include <iostream>

int main() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        std::perror("faked_clock_probe: clock_gettime");
        return 1;
    }
    std::cout << static_cast<long long>(now.tv_sec) << '\n';
    return std::cout.flush() ? 0 : 1;
}
