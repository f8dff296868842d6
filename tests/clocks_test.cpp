// The clock on the real platform layer and the real system, on every target: on the minute,
// prompt to stop, a thousand at once, and nothing left behind. No test waits for a minute of
// UTC: each sets a zone whose offset makes local time's next minute begin seconds later.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>  // _putenv_s
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/once_within.h"

namespace wakeup {
namespace {

using namespace std::chrono;

nanoseconds wall_now() {
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
}

// Sets the process's zone to `east_s` seconds east of UTC, as POSIX and the Windows C runtime
// both read it.
void set_zone(int east_s) {
    const std::string zone =
        "WKU-00:00:" + std::string(east_s < 10 ? "0" : "") + std::to_string(east_s);
#ifdef _WIN32
    ASSERT_EQ(_putenv_s("TZ", zone.c_str()), 0);
    _tzset();
#else
    ASSERT_EQ(setenv("TZ", zone.c_str(), 1), 0);  // NOLINT(concurrency-mt-unsafe): no clock runs
    tzset();
#endif
}

// Waits until the wall clock is `phase` into a second, then sets a zone in which a full minute
// of local time begins `lead` whole seconds later. Returns when it begins.
nanoseconds minute_in(seconds lead, milliseconds phase = milliseconds{0}) {
    nanoseconds now = wall_now();
    const nanoseconds into_second = now % seconds{1};
    if (into_second > phase) {
        std::this_thread::sleep_for(seconds{1} - into_second + phase);
    } else {
        std::this_thread::sleep_for(phase - into_second);
    }
    now = wall_now();
    const auto utc_second = static_cast<int>(duration_cast<seconds>(now).count() % 60);
    const auto lead_s = static_cast<int>(lead.count());
    set_zone((120 - lead_s - utc_second) % 60);
    return floor<seconds>(now) + lead;
}

struct Minutes {
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> first_ns{0};  // the wall time of the first call
};

// Notes the first call's time before counting it, so that a reader who sees a call sees its
// time too.
void count(void* context, const std::tm& /*minute*/) {
    auto& minutes = *static_cast<Minutes*>(context);
    std::int64_t none = 0;
    minutes.first_ns.compare_exchange_strong(none, wall_now().count());
    ++minutes.calls;
}

// Waits up to `limit` for `done`.
template <class Done>
bool within(milliseconds limit, Done done) {
    const auto deadline = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds{5});
    }
    return true;
}

// Whether the loop clock's handle is ready within `ms`, as a loop's wait sees it.
bool ready_within(const LoopClock& clock, int ms) {
#ifdef _WIN32
    return WaitForSingleObject(clock.handle(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
#else
    pollfd ready{clock.handle(), POLLIN, 0};
    return poll(&ready, 1, ms) == 1;
#endif
}

struct LoopMinutes {
    int calls = 0;
    Minute first{};
    nanoseconds first_at{0};
};

void count_in_the_loop(void* context, const Minute& minute) {
    auto& minutes = *static_cast<LoopMinutes*>(context);
    if (minutes.calls++ == 0) {
        minutes.first = minute;
        minutes.first_at = wall_now();
    }
}

// In a loop of the test's own: the handle is ready on the minute, and stays so through a look
// until dispatch calls there, with the minute's calendar time and its local form; then the
// handle is quiet until the next.
TEST(LoopClocks, HandleIsReadyOnTheMinuteAndDispatchCalls) {
    const auto on_the_minute = [] {
        LoopMinutes minutes;
        LoopClock clock;
        const nanoseconds minute_begins = minute_in(seconds{2}, milliseconds{500});
        EXPECT_FALSE(clock.start(count_in_the_loop, &minutes));
        const auto deadline = steady_clock::now() + seconds{4};
        while (minutes.calls == 0 && steady_clock::now() < deadline) {
            if (ready_within(clock, 100)) {
                EXPECT_TRUE(ready_within(clock, 0)) << "a look made the handle quiet";
                EXPECT_TRUE(clock.dispatch());
            }
        }
        EXPECT_EQ(minutes.calls, 1);
        if (minutes.calls == 0) {
            return nanoseconds::max();
        }
        const auto late = minutes.first_at - minute_begins;
        EXPECT_GE(late, nanoseconds{0});
        EXPECT_EQ(minutes.first.time, duration_cast<seconds>(minute_begins).count());
        EXPECT_EQ(minutes.first.local.tm_sec, 0);
        EXPECT_FALSE(ready_within(clock, 200)) << "ready again within the minute";
        return late;
    };
    EXPECT_TRUE(testing::once_within(milliseconds{150}, on_the_minute, 3, seconds{10})) << "late";
}

// Where a loop clock's stop comes from, and what the loop sees of it on the system's own handle:
// ready until a dispatch (a look of no time leaves it so), which returns false; then quiet.
enum class StopFrom { before_a_dispatch, a_signal_handler, the_handler, another_thread, signal };

struct StopCase {
    std::string name;
    StopFrom from;

    friend void PrintTo(const StopCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class LoopStop : public ::testing::TestWithParam<StopCase> {};

LoopClock* stopped_by_raise =
    nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void stop_the_loop_clock(int /*signal*/) {
    stopped_by_raise->stop();
}

// As a taker's handler of SIGTERM would: raised on this thread, it runs before raise returns.
void stop_by_a_signal(LoopClock& clock) {
    stopped_by_raise = &clock;
    const auto before = std::signal(SIGTERM, stop_the_loop_clock);
    ASSERT_NE(before, SIG_ERR);
    EXPECT_EQ(std::raise(SIGTERM), 0);
    std::signal(SIGTERM, before);
    stopped_by_raise = nullptr;
}

void stop_in_the_handler(void* context, const Minute& /*minute*/) {
    auto& [clock, from, calls] = *static_cast<std::tuple<LoopClock*, StopFrom, int>*>(context);
    ++calls;
    if (from == StopFrom::the_handler) {
        clock->stop();
    } else if (from == StopFrom::another_thread) {
        std::thread([clock = clock] { clock->stop(); }).join();
    } else if (from == StopFrom::signal) {
        stop_by_a_signal(*clock);
    }
}

TEST_P(LoopStop, IsSaidOnceAndTheHandleStaysQuiet) {
    const StopFrom from = GetParam().from;
    LoopClock clock;
    std::tuple<LoopClock*, StopFrom, int> context{&clock, from, 0};
    const bool in_the_handler =
        from != StopFrom::before_a_dispatch && from != StopFrom::a_signal_handler;
    if (in_the_handler) {
        minute_in(seconds{1}, milliseconds{500});
    }
    ASSERT_FALSE(clock.start(stop_in_the_handler, &context));
    if (from == StopFrom::before_a_dispatch) {
        clock.stop();
    } else if (from == StopFrom::a_signal_handler) {
        stop_by_a_signal(clock);
    }
    bool runs = true;
    const auto deadline = steady_clock::now() + seconds{4};
    while (runs && steady_clock::now() < deadline) {
        if (ready_within(clock, 100)) {
            EXPECT_TRUE(ready_within(clock, 0)) << "a look made the handle quiet";
            runs = clock.dispatch();
        }
    }
    EXPECT_FALSE(runs) << "no dispatch said the stop";
    EXPECT_EQ(std::get<2>(context), in_the_handler ? 1 : 0);
    EXPECT_FALSE(ready_within(clock, 200)) << "ready again after the stop";
    EXPECT_FALSE(clock.dispatch());
}

INSTANTIATE_TEST_SUITE_P(
    LoopClocks, LoopStop,
    ::testing::Values(StopCase{"BeforeADispatch", StopFrom::before_a_dispatch},
                      StopCase{"FromASignalHandler", StopFrom::a_signal_handler},
                      StopCase{"FromTheHandler", StopFrom::the_handler},
                      StopCase{"FromAnotherThreadDuringTheHandler", StopFrom::another_thread},
                      StopCase{"FromASignalHandlerDuringTheHandler", StopFrom::signal}),
    [](const auto& row) { return row.param.name; });

TEST(LoopClocks, RefusesASecondStartAndAStartAfterStop) {
    LoopClock clock;
    EXPECT_FALSE(clock.dispatch()) << "dispatched before start";
    ASSERT_FALSE(clock.start(count_in_the_loop, nullptr));
    EXPECT_EQ(clock.start(count_in_the_loop, nullptr), ClockError::running);
    clock.stop();
    EXPECT_EQ(clock.start(count_in_the_loop, nullptr), ClockError::stopped);
    LoopClock stopped_first;
    stopped_first.stop();
    EXPECT_EQ(stopped_first.start(count_in_the_loop, nullptr), ClockError::stopped);
#ifdef _WIN32
    EXPECT_EQ(stopped_first.handle(), nullptr);
#else
    EXPECT_EQ(stopped_first.handle(), -1);
#endif
}

// Paced each minute, the call comes on the minute; each second, within the second, at the
// phase of the start: here half a second, far out of the bound.
TEST(Clocks, EachMinuteCallsOnTheMinute) {
    const auto on_the_minute = [] {
        Minutes minutes;
        Clock clock(Pacing::each_minute);
        clock.set_callback(count, &minutes);
        const nanoseconds minute_begins = minute_in(seconds{2}, milliseconds{500});
        EXPECT_FALSE(clock.start());
        if (!within(milliseconds{4000}, [&] { return minutes.calls > 0; })) {
            ADD_FAILURE() << "no call";
            return nanoseconds::max();
        }
        const auto late = nanoseconds{minutes.first_ns.load()} - minute_begins;
        EXPECT_GE(late, nanoseconds{0});
        EXPECT_EQ(minutes.calls, 1);
        return late;
    };
    EXPECT_TRUE(testing::once_within(milliseconds{150}, on_the_minute, 3, seconds{10})) << "late";
}

// A stopped clock's destruction returns at once, with either pacing.
class PromptStop : public ::testing::TestWithParam<Pacing> {};

TEST_P(PromptStop, DestructionOfAStoppedClockTakesNoTime) {
    const auto destruction_after_the_stop = [] {
        auto clock = std::make_unique<Clock>(GetParam());
        EXPECT_FALSE(clock->start());
        std::this_thread::sleep_for(milliseconds{50});  // the worker asleep
        clock->stop();
        const auto before = steady_clock::now();
        clock.reset();
        return steady_clock::now() - before;
    };
    EXPECT_TRUE(testing::once_within(milliseconds{10}, destruction_after_the_stop));
}

INSTANTIATE_TEST_SUITE_P(Clock, PromptStop,
                         ::testing::Values(Pacing::each_second, Pacing::each_minute),
                         [](const auto& row) {
                             return row.param == Pacing::each_second ? "EachSecond" : "EachMinute";
                         });

// What start says when the clock itself refuses, as its taker reads it on every system: its
// own words, which no C library lacks, and the std::errc value that 1.1 gave.
struct RefusalCase {
    std::string name;
    bool stop_first;  // else started twice
    ClockError error;
    std::errc as_before;
    std::string message;

    friend void PrintTo(const RefusalCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhatHappened) {
    const RefusalCase& c = GetParam();
    Clock clock(Pacing::each_minute);
    ASSERT_FALSE(clock.start());
    if (c.stop_first) {
        clock.stop();
    }
    const std::error_code error = clock.start();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error, c.as_before);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_STREQ(error.category().name(), "wakeup clock");
}

INSTANTIATE_TEST_SUITE_P(
    Clock, Refusal,
    ::testing::Values(RefusalCase{"SecondStart", false, ClockError::running,
                                  std::errc::connection_already_in_progress,
                                  "the clock runs already"},
                      RefusalCase{"StartAfterStop", true, ClockError::stopped,
                                  std::errc::operation_canceled,
                                  "the clock has stopped: a clock runs once, make a new one"}),
    [](const auto& row) { return row.param.name; });

// A period that divides no day is refused by either form at its start, which opens nothing.
TEST(ClockRefusal, APeriodThatDividesNoDaySaysSo) {
    const auto no_start = [](void* /*context*/, const Start& /*start*/) {};
    const std::string says =
        "the period divides no day: take a second, minutes that divide an "
        "hour, or hours that divide a day";
    Clock clock(Period::minutes(7));
    const std::error_code error = clock.start();
    EXPECT_EQ(error, ClockError::period);
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_EQ(error.message(), says);
    LoopClock loop;
    EXPECT_EQ(loop.start(Period::hours(5), no_start, nullptr), ClockError::period);
    EXPECT_EQ(loop.handle(), LoopClock().handle()) << "a handle opened";
    EXPECT_FALSE(loop.start(Period::hours(6), no_start, nullptr)) << "a good period after";
}

// A value that no release has given says its number, whatever its sign.
TEST(ClockCategory, SaysAnUnknownValuesNumber) {
    for (const auto& [value, message] : std::vector<std::pair<int, std::string>>{
             {0, "unknown clock error 0"},
             {4, "unknown clock error 4"},
             {-42, "unknown clock error -42"},
             {2147483647, "unknown clock error 2147483647"},
             {-2147483647 - 1, "unknown clock error -2147483648"}}) {
        EXPECT_EQ(clock_category().message(value), message);
    }
}

#ifndef _WIN32
// A handler of a signal stops the clock while the thread it interrupts is inside stop itself,
// as a status bar's SIGTERM handler may: stop takes no lock that the handler would wait for.
Clock* stopped_by_signal = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void stop_the_clock(int /*signal*/) {
    stopped_by_signal->stop();
}

TEST(Clocks, StopFromASignalHandlerAmidTheOwnersStops) {
    for (const Pacing pacing : {Pacing::each_second, Pacing::each_minute}) {
        Clock clock(pacing);
        ASSERT_FALSE(clock.start());
        // cppcheck-suppress danglingLifetime ; cleared below, before the clock goes
        stopped_by_signal = &clock;
        struct sigaction action {};
        action.sa_handler = stop_the_clock;
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        const pthread_t owner = pthread_self();
        std::atomic<bool> done{false};
        std::thread signalling([&] {
            while (!done.load()) {
                pthread_kill(owner, SIGUSR1);
                std::this_thread::sleep_for(microseconds{50});
            }
        });
        for (int i = 0; i < 20'000; ++i) {
            clock.stop();
        }
        done = true;
        signalling.join();
        action.sa_handler = SIG_DFL;
        sigaction(SIGUSR1, &action, nullptr);
        stopped_by_signal = nullptr;
    }
}
#endif

#ifdef __linux__
// How many of the process's threads go by `name`.
int threads_named(const std::string& name) {
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        found += std::getline(comm, shown) && shown == name ? 1 : 0;
    }
    return found;
}

// The worker shows under its own name among the process's threads, and goes with its clock.
TEST(Clocks, WorkerIsNamedAmongTheProcesssThreads) {
    const int before = threads_named("wakeup clock");
    {
        Clock clock(Pacing::each_minute);
        ASSERT_FALSE(clock.start());
        EXPECT_TRUE(within(milliseconds{2000},
                           [&] { return threads_named("wakeup clock") == before + 1; }));
    }
    // The join returns once the thread has run its last, and the kernel lists it a little
    // longer (about 1 join in 100 here): gone soon, not at once.
    EXPECT_TRUE(
        within(milliseconds{2000}, [&] { return threads_named("wakeup clock") == before; }));
}

// What descriptors a shell that this process runs lists, one to a line: its own, which it
// inherited across the exec, or (`own`) this process's. Spawned as a taker may, without fork's
// handlers, which drop the zone's watch in a forked child.
std::string descriptors_shown(bool own) {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        return "no pipe";
    }
    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::string list = own ? "for f in /proc/" + std::to_string(getpid()) + "/fd/*"
                           : std::string("for f in /proc/$$/fd/*");
    list += "; do readlink \"$f\"; done";
    std::array<char*, 4> arguments{const_cast<char*>("sh"), const_cast<char*>("-c"),  // NOLINT
                                   list.data(), nullptr};
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, "/bin/sh", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    std::string shown;
    std::array<char, 512> chunk{};
    for (ssize_t got = 0; (got = read(ends[0], chunk.data(), chunk.size())) > 0;) {
        shown.append(chunk.data(), static_cast<std::size_t>(got));
    }
    close(ends[0]);
    if (spawned != 0) {
        return "no shell";
    }
    waitpid(child, nullptr, 0);
    return shown;
}

// No descriptor of either form reaches a program that the taker runs: the threaded clock's
// timer, the loop form's epoll set and timer, the zone's watch.
TEST(Clocks, NoDescriptorReachesAProgramTheTakerRuns) {
    const char* zone = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): no clock runs
    const std::string saved = zone != nullptr ? zone : "";
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): so that the clocks watch the zone
    {
        Clock threaded(Pacing::each_minute);
        LoopClock looped;
        LoopMinutes minutes;
        ASSERT_FALSE(threaded.start());
        ASSERT_FALSE(looped.start(count_in_the_loop, &minutes));
        const std::string own = descriptors_shown(true);
        for (const char* kind : {"timerfd", "eventpoll", "inotify"}) {
            EXPECT_NE(own.find(kind), std::string::npos) << "the clocks hold no " << kind;
        }
        const std::string inherited = descriptors_shown(false);
        EXPECT_EQ(inherited.find("anon_inode"), std::string::npos)
            << "a program the taker runs holds:\n"
            << inherited;
    }
    if (zone != nullptr) {
        setenv("TZ", saved.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the clocks are gone
    }
}
#endif

// A thousand clocks: all start, each calls once at the minute, and all are stopped and destroyed
// one after another. A worker that the stop did not wake would hold its destruction until the
// next minute, at least 47 s away: all of them take less than half that. On Linux, a destruction
// that waited 10 ms for the kernel to close a watch would hold each of them that long: the
// fastest of them takes less than half that. The fastest is the code's own time: a loaded
// machine, or a spent CPU quota, holds off some of them, and may hold off all of them together
// for seconds (9.6 s seen under the address sanitizer, where the quota of two processors was
// spent), but not every one of a thousand.
constexpr milliseconds all_destroyed_within{23000};
constexpr milliseconds each_destroyed_within{5};

// How many of `minutes` were called, and how long after `minute_begins` the last of them.
std::string called_of(const std::vector<Minutes>& minutes, nanoseconds minute_begins) {
    std::ptrdiff_t called = 0;
    std::int64_t latest = 0;
    for (const Minutes& each : minutes) {
        called += each.calls > 0 ? 1 : 0;
        latest = std::max(latest, each.first_ns.load());
    }
    std::ostringstream told;
    told << called << " called, the last "
         << (nanoseconds{latest} - minute_begins) / milliseconds{1} << " ms after the minute";
    return told.str();
}

TEST(Clocks, AThousandStartCallAndStopPromptly) {
    constexpr int many = 1000;
#ifndef _WIN32
    // Each clock holds a descriptor: room for them all, as far as the hard limit allows.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    constexpr rlim_t needed = many + 64;
    if (files.rlim_cur < needed) {
        if (files.rlim_max < needed) {
            GTEST_SKIP() << "the hard limit of open files, " << files.rlim_max
                         << ", leaves no room for " << many << " clocks";
        }
        files.rlim_cur = needed;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
#endif
    std::vector<Minutes> minutes(many);
    std::vector<std::unique_ptr<Clock>> clocks;
    // Time to start them all, also under an emulator on a busy machine (up to 6 s seen).
    const nanoseconds minute_begins = minute_in(seconds{10});
    for (Minutes& each : minutes) {
        clocks.push_back(std::make_unique<Clock>(Pacing::each_minute));
        clocks.back()->set_callback(count, &each);
        const std::error_code error = clocks.back()->start();
        ASSERT_FALSE(error) << "clock " << clocks.size() << ": " << error.message();
    }
    ASSERT_LT(wall_now(), minute_begins) << "starting them took too long to test the minute";
    const auto all_called = [&] {
        return std::all_of(minutes.begin(), minutes.end(),
                           [](const Minutes& each) { return each.calls > 0; });
    };
    EXPECT_TRUE(within(milliseconds{13000}, all_called)) << called_of(minutes, minute_begins);
    std::vector<nanoseconds> took;
    took.reserve(many);
    const auto before = steady_clock::now();
    while (!clocks.empty()) {
        const auto start = steady_clock::now();
        clocks.pop_back();
        took.push_back(steady_clock::now() - start);
    }
    const nanoseconds all = steady_clock::now() - before;
    std::sort(took.begin(), took.end());
    const auto told = [&] {
        std::ostringstream destroyed;
        destroyed << "destroyed in " << all / milliseconds{1} << " ms, each in "
                  << took.front() / microseconds{1} << " µs at the fastest, "
                  << took[took.size() / 2] / microseconds{1} << " µs at the median, "
                  << took.back() / microseconds{1} << " µs at the slowest";
        return destroyed.str();
    };
    EXPECT_LT(all, all_destroyed_within) << told();
    EXPECT_LT(took.front(), each_destroyed_within) << told();
    for (const Minutes& each : minutes) {
        EXPECT_EQ(each.calls, 1);
    }
}

#ifdef __linux__
// The threads of this process, and its address space in kB, as the process itself sees them
// (also under an emulator, which keeps its own figures in /proc/self/status).
long threads() {
    std::ifstream file("/proc/self/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stol(line.substr(std::string("Threads:").size()));
        }
    }
    return -1;
}

// The count once the threads that are ending have gone: a joined thread's task may outlive the
// join a little, and an emulator's own threads come and go (qemu-user counts its host threads).
long settled_threads() {
    long settled = threads();
    for (int look = 0; look < 20; ++look) {
        std::this_thread::sleep_for(milliseconds{50});
        const long now = threads();
        if (now == settled) {
            break;
        }
        settled = now;
    }
    return settled;
}

long address_space_kb() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    unsigned long long bytes = 0;
    while (std::getline(maps, line)) {
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ', dash);
        bytes += std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16) -
                 std::stoull(line.substr(0, dash), nullptr, 16);
    }
    return static_cast<long>(bytes / 1024);
}

// Ten thousand clocks started and stopped in turn leave no thread and no stack behind.
TEST(Clocks, StartsAndStopsLeaveNothingBehind) {
    const auto cycle = [] {
        Clock clock;
        ASSERT_FALSE(clock.start());
        clock.stop();
        EXPECT_TRUE(clock.start()) << "a stopped clock started again";
    };
    cycle();
    const long threads_before = settled_threads();
    const long address_space_before = address_space_kb();
    ASSERT_GT(threads_before, 0);
    for (int i = 0; i < 10'000; ++i) {
        cycle();
    }
    EXPECT_TRUE(within(milliseconds{2000}, [&] { return threads() <= threads_before; }))
        << threads() << " threads, " << threads_before << " before";
    EXPECT_LT(address_space_kb() - address_space_before, 4096) << "kB more address space";
}
#endif

}  // namespace
}  // namespace wakeup
