// For scripts/bench clock: the minute clock against its floor, side by side over MINUTES real
// minutes. The floor is one thread that makes one absolute sleep to each full minute; beside
// it run a clock paced each minute, one paced each second, and a LoopClock in a thread's poll
// loop, as a taker's loop would run it. At each minute each one's thread
// counts its own voluntary switches and CPU (getrusage(RUSAGE_THREAD)) and how late it came
// after the minute's start. Then a stopped clock of each pacing is destroyed, and timed. Then,
// over a minute, the period of a second in either form beside its floor, a timer with an
// interval of a second aligned to the second's start, each sampled at each second.
// Built with WAKEUP_BENCH_FIRST_RELEASE against the first release's clock, which had one pacing,
// each second, and a callback without arguments, it runs that clock alone beside the floor and
// prints its row.
//   bench-clock MINUTES
#include <poll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <wakeup/clock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

struct Sample {
    long switches;
    double cpu_us;
    double late_ms;
};

// One contender's samples, one a minute (or a second), taken on its own thread.
struct Record {
    std::mutex mutex;
    std::vector<Sample> samples;
    bool of_seconds = false;  // lateness after the second's start, not the minute's
};

std::int64_t wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// How far the wall clock is into its minute of local time, in ms.
double into_minute_ms(std::int64_t ns) {
    const std::time_t seconds = ns / 1'000'000'000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return local.tm_sec * 1000.0 + static_cast<double>(ns % 1'000'000'000) / 1e6;
}

void sample(void* context, const std::tm& /*minute*/) {
    auto& record = *static_cast<Record*>(context);
    const std::int64_t now = wall_ns();
    const double late =
        record.of_seconds ? static_cast<double>(now % 1'000'000'000) / 1e6 : into_minute_ms(now);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const std::lock_guard lock(record.mutex);
    record.samples.push_back({usage.ru_nvcsw, cpu, late});
}

// The floor: one absolute sleep on the wall clock to each next full minute.
void floor_thread(Record& record, int minutes, const std::atomic<bool>& going) {
    for (int i = 0; i <= minutes && going; ++i) {
        // Not std::time(), whose coarse clock may still read the minute just ended.
        const std::time_t now = wall_ns() / 1'000'000'000;
        std::tm local{};
        localtime_r(&now, &local);
        timespec due{now - local.tm_sec + 60, 0};
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        sample(&record, local);
    }
}

#ifndef WAKEUP_BENCH_FIRST_RELEASE
void sample_minute(void* context, const wakeup::Minute& minute) {
    sample(context, minute.local);
}

void sample_start(void* context, const wakeup::Start& start) {
    sample(context, start.local);
}

// The floor of a second: a timer with an interval of a second, aligned to the second's start.
void second_floor_thread(Record& record, int seconds) {
    const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    itimerspec due{};
    due.it_value.tv_sec = static_cast<std::time_t>(wall_ns() / 1'000'000'000 + 1);
    due.it_interval.tv_sec = 1;
    if (timer < 0 || timerfd_settime(timer, TFD_TIMER_ABSTIME, &due, nullptr) != 0) {
        std::fputs("bench-clock: no timer\n", stderr);
        std::exit(1);
    }
    for (int i = 0; i <= seconds; ++i) {
        std::uint64_t expirations = 0;
        while (read(timer, &expirations, sizeof expirations) < 0) {
        }
        sample(&record, std::tm{});
    }
    close(timer);
}

// A taker's loop: a poll of the clock's handle alone, and its dispatch, until the clock stops.
void loop_thread(wakeup::LoopClock& clock) {
    pollfd ready{clock.handle(), POLLIN, 0};
    do {
        while (poll(&ready, 1, -1) < 0) {
        }
    } while (clock.dispatch());
}
#endif

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

void report(const char* name, const Record& record, double destruction_ms) {
    // Per minute (or second): the differences between consecutive samples, the first minute's
    // setting up left out.
    std::vector<double> switches;
    std::vector<double> cpu;
    std::vector<double> late;
    for (std::size_t i = 1; i < record.samples.size(); ++i) {
        switches.push_back(
            static_cast<double>(record.samples[i].switches - record.samples[i - 1].switches));
        cpu.push_back(record.samples[i].cpu_us - record.samples[i - 1].cpu_us);
        late.push_back(record.samples[i].late_ms);
    }
    const double worst = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    std::printf(
        "| %s | %zu | %.0f | %.0f µs | %.2f ms | %.2f ms | %s |\n", name, late.size(),
        median(switches), median(cpu), median(late), worst,
        destruction_ms < 0 ? "-" : (std::to_string(destruction_ms).substr(0, 5) + " ms").c_str());
}

#ifndef WAKEUP_BENCH_FIRST_RELEASE
// Destroys a started, stopped clock of `pacing`, and says in ms how long that took.
double destruction_ms(wakeup::Pacing pacing) {
    auto clock = std::make_unique<wakeup::Clock>(pacing);
    if (clock->start()) {
        return -1;
    }
    std::this_thread::sleep_for(milliseconds{300});
    clock->stop();
    const auto before = steady_clock::now();
    clock.reset();
    return duration<double, std::milli>(steady_clock::now() - before).count();
}
#endif

#ifdef WAKEUP_BENCH_FIRST_RELEASE
Record first_release;

void sample_first_release() {
    sample(&first_release, std::tm{});
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 3;
    if (minutes < 2) {
        std::fputs("usage: bench-clock MINUTES (2 or more)\n", stderr);
        return 2;
    }
    Record floor;
    std::atomic<bool> going{true};
#ifdef WAKEUP_BENCH_FIRST_RELEASE
    wakeup::Clock first_clock;
    first_clock.set_callback(sample_first_release);
    if (first_clock.start()) {
        std::fputs("bench-clock: cannot start a clock\n", stderr);
        return 1;
    }
    floor_thread(floor, minutes, going);
    first_clock.stop();
    report("each_second, the first release's clock", first_release, -1);
    return 0;
#else
    Record each_minute;
    Record each_second;
    Record in_a_loop;
    wakeup::Clock minute_clock(wakeup::Pacing::each_minute);
    wakeup::Clock second_clock(wakeup::Pacing::each_second);
    wakeup::LoopClock loop_clock;
    minute_clock.set_callback(sample, &each_minute);
    second_clock.set_callback(sample, &each_second);
    if (minute_clock.start() || second_clock.start() ||
        loop_clock.start(sample_minute, &in_a_loop)) {
        std::fputs("bench-clock: cannot start a clock\n", stderr);
        return 1;
    }
    std::thread loop_worker(loop_thread, std::ref(loop_clock));
    std::thread floor_worker(floor_thread, std::ref(floor), minutes, std::cref(going));
    floor_worker.join();  // minutes + 1 full minutes
    minute_clock.stop();
    second_clock.stop();
    loop_clock.stop();
    loop_worker.join();
    std::vector<double> minute_destruction;
    std::vector<double> second_destruction;
    for (int i = 0; i < 20; ++i) {
        minute_destruction.push_back(destruction_ms(wakeup::Pacing::each_minute));
        second_destruction.push_back(destruction_ms(wakeup::Pacing::each_second));
    }
    std::printf(
        "Over %d minutes; per minute, medians; lateness after the minute's start; "
        "destruction of a stopped clock, median of 20.\n\n",
        minutes);
    std::puts(
        "| contender | minutes | voluntary switches | CPU | late, median | late, worst | "
        "destruction |");
    std::puts("| --- | --- | --- | --- | --- | --- | --- |");
    report("floor: one absolute sleep", floor, -1);
    report("each_minute", each_minute, median(minute_destruction));
    report("each_second", each_second, median(second_destruction));
    report("LoopClock, in a poll loop", in_a_loop, -1);

    // The period of a second, over a minute, beside its floor.
    constexpr int seconds = 60;
    Record second_floor;
    Record second_worker;
    Record second_loop;
    for (Record* record : {&second_floor, &second_worker, &second_loop}) {
        record->of_seconds = true;
    }
    wakeup::Clock each_second_start(wakeup::Period::second());
    wakeup::LoopClock each_second_loop;
    each_second_start.set_handler(sample_start, &second_worker);
    if (each_second_start.start() ||
        each_second_loop.start(wakeup::Period::second(), sample_start, &second_loop)) {
        std::fputs("bench-clock: cannot start a clock of a second\n", stderr);
        return 1;
    }
    std::thread second_loop_worker(loop_thread, std::ref(each_second_loop));
    second_floor_thread(second_floor, seconds);
    each_second_start.stop();
    each_second_loop.stop();
    second_loop_worker.join();
    std::printf(
        "\nPeriod::second() over %d seconds; per second, medians; lateness after the "
        "second's start.\n\n",
        seconds);
    std::puts(
        "| contender | seconds | voluntary switches | CPU | late, median | late, worst | "
        "destruction |");
    std::puts("| --- | --- | --- | --- | --- | --- | --- |");
    report("floor: a timer of a second's interval", second_floor, -1);
    report("Clock(Period::second())", second_worker, -1);
    report("LoopClock, Period::second(), in a poll loop", second_loop, -1);
    return 0;
#endif
}
