// The real wakeup binary, run as a user runs it, under a faked and sped-up wall clock
// (libfaketime), so that its full minute comes within a second or two of real time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/child_process.h"

namespace wakeup {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::Output;

constexpr std::string_view all_lines = "zzz...\nwake up!!!\ngo to work...\n";

// A zone half a minute east of UTC, in POSIX form: its full minutes fall at UTC's second 30.
constexpr std::string_view half_a_minute_east = "XXX-00:00:30";

// The child's environment: local time is `zone`'s, and the sanitizers' settings pass through.
std::vector<std::string> plain_environment(std::string_view zone = "UTC0") {
    std::vector<std::string> environment{"TZ=" + std::string(zone)};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        if (entry.find("SAN_OPTIONS=") != std::string_view::npos && !entry.starts_with("ASAN")) {
            environment.emplace_back(entry);
        }
    }
    // The faked clock's library comes first in the child; ASan would refuse to start.
    const char* asan = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe): one thread
    environment.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                          (asan != nullptr ? std::string(":") + asan : ""));
    return environment;
}

// Why libfaketime's clock cannot reach wakeup here, or nothing when it can: a probe built as
// wakeup is, with 64-bit time, reads the wall clock under it, at the start of the year 2000,
// and sleeps two seconds of it at 20 times real time. On a 32-bit system libfaketime 0.9.10
// takes neither call of such a program, and 0.9.12 not the sleep: the program would read the
// real time, or sleep for real, and its tests fail.
const std::string& faked_clock_unreached() {
    static const std::string reason = [] {
        ChildOptions options;
        options.program = WAKEUP_FAKED_CLOCK_PROBE;
        options.environment = plain_environment();
        options.environment.push_back(std::string("LD_PRELOAD=") + WAKEUP_FAKETIME_LIBRARY);
        options.environment.emplace_back("FAKETIME=@2000-01-01 00:00:00 x20");
        const ChildResult result = run_child(options);
        if (result.exit_status != 0) {
            throw std::runtime_error("the faked clock's probe failed: " + result.error_output);
        }
        const std::string library = "libfaketime (" + std::string(WAKEUP_FAKETIME_LIBRARY) + ")";
        constexpr long long day_after = 946771200;  // 2000-01-02 00:00:00 UTC
        if (const long long seconds = std::stoll(result.output()); seconds >= day_after) {
            return library + " does not reach a program with 64-bit time: its probe read " +
                   std::to_string(seconds) + " s since 1970, not the year 2000; on a 32-bit " +
                   "system it needs libfaketime 0.9.12 or later";
        }
        // A tenth of a second, but for a slow machine.
        if (result.ended_s > 1.0) {
            return library + " does not shorten the sleeps of a program with 64-bit time: its " +
                   "probe's two seconds at 20 times real time took " +
                   std::to_string(result.ended_s) + " s; on a 32-bit system, 0.9.12 does not";
        }
        return std::string();
    }();
    return reason;
}

// The tests that run wakeup under the faked clock, skipped where it cannot reach the program.
class FakedClock : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string& why = faked_clock_unreached(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};
template <typename Row>
class FakedClockWithParam : public FakedClock, public ::testing::WithParamInterface<Row> {};
class Program : public FakedClock {};

// wakeup with its wall clock starting at `start` (local time of `zone`, as libfaketime reads
// it) and running `rate` times as fast as real time; its sleeps shrink by the same factor.
ChildOptions wakeup_at(std::string_view start, int rate, std::string_view zone = "UTC0") {
    ChildOptions options;
    options.program = WAKEUP_PROGRAM;
    options.environment = plain_environment(zone);
    options.environment.push_back(std::string("LD_PRELOAD=") + WAKEUP_FAKETIME_LIBRARY);
    options.environment.push_back("FAKETIME=@" + std::string(start) + " x" + std::to_string(rate));
    return options;
}

// wakeup with its wall clock starting at calendar time `start` (seconds since 1970, as the
// zone counts them) and running `rate` times as fast as real time. Given as a number, the
// start is the same whatever clock the test itself runs on, and no zone can read it two ways,
// as it may a time of day in the hour that the end of summer time repeats.
ChildOptions wakeup_from(std::int64_t start, int rate, std::string_view zone) {
    ChildOptions options;
    options.program = WAKEUP_PROGRAM;
    options.environment = plain_environment(zone);
    options.environment.push_back(std::string("LD_PRELOAD=") + WAKEUP_FAKETIME_LIBRARY);
    options.environment.emplace_back("FAKETIME_FMT=%s");
    options.environment.push_back("FAKETIME=@" + std::to_string(start) + " x" +
                                  std::to_string(rate));
    return options;
}

// The faked clock's files in /dev/shm, with what tells one file from another of its name.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> faked_clock_files() {
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        struct stat status {};
        if (name.find("faketime_") != std::string::npos &&
            stat(entry.path().c_str(), &status) == 0) {
            files[entry.path().string()] = {
                status.st_ino, status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec};
        }
    }
    return files;
}

// A faked child that execs (a shell's last command, here) keeps the id under which libfaketime
// made its files in /dev/shm, and so does not remove them: none is left all the same, nor is
// one there for a later process of that id to fail on. A file of that name that was there
// before the child (a killed run's, whose process had the same id) is not the child's.
TEST(FakedChildren, LeaveNothingInDevShm) {
    const auto before = faked_clock_files();
    ChildOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "exec /bin/true"};
    options.environment = plain_environment("UTC0");
    options.environment.push_back(std::string("LD_PRELOAD=") + WAKEUP_FAKETIME_LIBRARY);
    options.environment.emplace_back("FAKETIME=@2000-01-01 00:00:00");
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_status, 0) << result.error_output;
    const auto after = faked_clock_files();
    for (const char* name : {"/dev/shm/faketime_shm_", "/dev/shm/sem.faketime_sem_"}) {
        const std::string file = name + std::to_string(result.pid);
        const auto left = after.find(file);
        const auto was = before.find(file);
        EXPECT_TRUE(left == after.end() || (was != before.end() && was->second == left->second))
            << file << " left behind";
    }
}

// One of the zones that the build makes for the tests, as TZ names a zone file.
std::string test_zone(std::string_view name) {
    return ":" + std::string(WAKEUP_TEST_ZONES) + "/" + std::string(name);
}

std::string describe(const ChildResult& result) {
    std::string text = "status " + std::to_string(result.exit_status) + ", signal " +
                       std::to_string(result.signal) + ", after " + std::to_string(result.ended_s) +
                       " s" + (result.timed_out ? " (timed out)" : "") + "\nstdout:\n";
    for (const testing::Line& line : result.lines) {
        text += "  " + std::to_string(line.at_s) + " s: " + line.text;
    }
    return text + "stderr:\n" + result.error_output;
}

// What it says, byte for byte, whatever its arguments.
struct ArgumentsCase {
    std::string name;
    std::vector<std::string> arguments;
    friend void PrintTo(const ArgumentsCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Arguments : public FakedClockWithParam<ArgumentsCase> {};

TEST_P(Arguments, ChangeNothing) {
    ChildOptions options = wakeup_at("2026-12-22 10:00:59", 10);
    options.arguments = GetParam().arguments;
    const ChildResult result = run_child(options);
    EXPECT_EQ(result.output(), all_lines) << describe(result);
    EXPECT_EQ(result.error_output, "") << describe(result);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Program, Arguments,
    ::testing::Values(ArgumentsCase{"None", {}}, ArgumentsCase{"Help", {"--help"}},
                      ArgumentsCase{"Many", {"-v", "--version", "now", "-", "--", "x"}},
                      ArgumentsCase{"FormatDirectives", {"%s%n%x", "%%d"}},
                      ArgumentsCase{"EmptyAndBlank", {"", " ", "a b\tc"}},
                      ArgumentsCase{"Long", {std::string(100000, 'x')}}),
    [](const auto& row) { return row.param.name; });

// How far from its time a line may arrive, in seconds of the faked clock. A loaded machine only
// delays a program, and so its lines, but the test may read one line later than the next: a
// little early, more late; less than the second by which a fault errs.
constexpr double early = 0.6;
constexpr double late = 1.0;

// How many times a test whose faked clock runs ten times as fast runs the child, while its times
// are out of bounds: a faked second is then a tenth of a real one, for which a loaded machine
// (a container whose CPU quota is spent) may hold the program or the test off its processor.
// A fault errs in every run.
constexpr int runs_at_speed = 3;

// When each line arrived and when the child ended, in seconds of its faked clock.
struct FakedTimes {
    double zzz;
    double wake;
    double work;
    double end;
};

FakedTimes faked_times(const ChildResult& result, int rate) {
    return {result.lines.at(0).at_s * rate, result.lines.at(1).at_s * rate,
            result.lines.at(2).at_s * rate, result.ended_s * rate};
}

// Started in second 59, with the faked clock twice as fast as real time: each line is on its
// way out when it is said, and says it at its time, on a pipe (which stdio buffers fully) as on
// a terminal (line by line; the terminal ends each line in CR LF), in UTC, in a zone whose
// full minutes are not UTC's, and in a zone that cannot be read, which is UTC.
struct OnTimeCase {
    std::string name;
    Output output;
    std::string text;
    std::string_view zone = "UTC0";
    friend void PrintTo(const OnTimeCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class OnTime : public FakedClockWithParam<OnTimeCase> {};

TEST_P(OnTime, StartedInSecond59WakesASecondLater) {
    constexpr int rate = 2;
    ChildOptions options = wakeup_at("2026-12-22 10:00:59", rate, GetParam().zone);
    options.output = GetParam().output;
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.output(), GetParam().text) << describe(result);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    const FakedTimes times = faked_times(result, rate);
    EXPECT_LT(times.zzz, 0.5) << describe(result);
    EXPECT_GT(times.wake - times.zzz, 1.0 - early) << describe(result);
    EXPECT_LT(times.wake - times.zzz, 1.0 + late) << describe(result);
    EXPECT_GE(times.work - times.wake, 0.0) << describe(result);
    EXPECT_LT(times.work - times.wake, 1.0 + late) << describe(result);
    EXPECT_GT(times.end - times.work, 1.0 - early) << describe(result);
    EXPECT_LT(times.end - times.work, 1.0 + late) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Program, OnTime,
                         ::testing::Values(OnTimeCase{"Pipe", Output::pipe, std::string(all_lines)},
                                           OnTimeCase{"Terminal", Output::terminal,
                                                      "zzz...\r\nwake up!!!\r\ngo to work...\r\n"},
                                           OnTimeCase{"PipeHalfAMinuteEast", Output::pipe,
                                                      std::string(all_lines), half_a_minute_east},
                                           // A zone that the C library cannot read: UTC.
                                           OnTimeCase{"PipeUnreadableZone", Output::pipe,
                                                      std::string(all_lines), "No/Such_Zone"}),
                         [](const auto& row) { return row.param.name; });

// Started just after a full minute, with the faked clock 30 times as fast: the first look is
// in second 0, which only sets the baseline; the wake-up comes at the next full minute.
TEST_F(Program, StartedEarlyInSecondZeroWakesAMinuteLater) {
    constexpr int rate = 30;
    const ChildResult result = run_child(wakeup_at("2026-12-22 10:01:00", rate));
    ASSERT_EQ(result.output(), all_lines) << describe(result);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    const FakedTimes times = faked_times(result, rate);
    EXPECT_GT(times.wake - times.zzz, 50.0) << "woke at the first look: " << describe(result);
    EXPECT_LT(times.wake - times.zzz, 65.0) << "missed the minute: " << describe(result);
}

// Local time that steps while the program sleeps: a leap second, which is no second 0, and the
// end of a summer time that sets local time back off a full minute, by half a minute within it
// or by 34:39 over many. Each wakes at the next full minute of local time that comes after.
struct StepCase {
    std::string name;
    std::string zone;      // as TZ gives it
    std::int64_t start;    // the calendar time at the start: local second 57 before the step
    double wakes_after_s;  // of the faked clock, after zzz...
    friend void PrintTo(const StepCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class LocalTimeSteps : public FakedClockWithParam<StepCase> {};

TEST_P(LocalTimeSteps, WakeAtTheNextFullMinute) {
    const StepCase& c = GetParam();
    constexpr int rate = 10;
    for (int run = 1;; ++run) {
        const ChildResult result = run_child(wakeup_from(c.start, rate, c.zone));
        ASSERT_EQ(result.output(), all_lines) << describe(result);
        ASSERT_EQ(result.exit_status, 0) << describe(result);
        const FakedTimes times = faked_times(result, rate);
        const double slept = times.wake - times.zzz;
        if (run < runs_at_speed &&
            (slept <= c.wakes_after_s - early || slept >= c.wakes_after_s + late)) {
            continue;
        }
        EXPECT_GT(slept, c.wakes_after_s - early) << "run " << run << ": " << describe(result);
        EXPECT_LT(slept, c.wakes_after_s + late) << "run " << run << ": " << describe(result);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Program, LocalTimeSteps,
    ::testing::Values(
        // 2016-12-31 23:59:57 in a zone that counts that leap second: 23:59:60 comes before
        // 00:00.
        StepCase{"LeapSecond", test_zone("Test/LeapSecond"), 1483228797, 4.0},
        // 2026-10-25 02:59:57 in summer time, which ends at 03:00 by going back to 02:59:30.
        StepCase{"HalfAMinuteBackWithinTheMinute", "AAA0BBB-00:00:30,M3.5.0,M10.5.0/3", 1792897167,
                 33.0},
        // 2026-10-25 02:59:57 in a summer time 34:39 ahead, a second before it goes back to
        // 02:25:21, as Dublin's did in 1916.
        StepCase{"BackOverMinutesOffASecondZero", test_zone("Test/BackOver"), 1792895118, 42.0}),
    [](const auto& row) { return row.param.name; });

// The wall clock set back by 90 s just after 10:00:20, while both of the program's threads
// sleep, as someone might: the program goes by the time it now reads, and wakes at 09:59:00,
// 10 s after its start; it goes to work within a second, and ends a second later. Its sleeps
// measure time, not the wall clock: one that slept until a time of the wall clock would sleep
// 90 s more.
TEST_F(Program, WallClockSetBackWakesAtTheNewTimesMinute) {
    constexpr int rate = 10;
    const std::filesystem::path start_file =
        std::filesystem::temp_directory_path() /
        ("wakeup-program-test-" + std::to_string(::getpid()) + ".faketime");
    // Replaced whole, by a rename: libfaketime rereads the file at every look at the clock, and
    // stops the program if it ever reads one half written. Both starts count from the process's
    // own, at the same rate: the change sets the clock back by exactly their difference.
    const auto set_start = [&start_file](const std::string& start) {
        std::filesystem::path next = start_file;
        next += ".next";
        std::ofstream(next) << "@" << start << " x" << std::to_string(rate) << "\n";
        std::filesystem::rename(next, start_file);
    };
    for (int run = 1;; ++run) {
        set_start("2026-12-22 10:00:20");
        ChildOptions options;
        options.program = WAKEUP_PROGRAM;
        options.environment = plain_environment();
        options.environment.push_back(std::string("LD_PRELOAD=") + WAKEUP_FAKETIME_LIBRARY);
        options.environment.push_back("FAKETIME_TIMESTAMP_FILE=" + start_file.string());
        options.environment.emplace_back("FAKETIME_NO_CACHE=1");
        bool both_slept = false;
        options.on_lines = [&](std::size_t lines, pid_t child) {
            if (lines == 1) {
                both_slept = testing::wait_until_both_block(child, 5.0);
                set_start("2026-12-22 09:58:50");
            }
        };
        const ChildResult result = run_child(options);
        std::filesystem::remove(start_file);
        ASSERT_TRUE(both_slept) << "the clock was set back before both threads slept: "
                                << describe(result);
        ASSERT_EQ(result.output(), all_lines) << describe(result);
        ASSERT_EQ(result.exit_status, 0) << describe(result);
        const FakedTimes times = faked_times(result, rate);
        const double slept = times.wake - times.zzz;
        const double to_work = times.work - times.wake;
        const double to_end = times.end - times.work;
        if (run < runs_at_speed && (slept <= 8.0 || slept >= 14.0 || to_work >= 1.0 + late ||
                                    to_end <= 1.0 - early || to_end >= 1.0 + late)) {
            continue;
        }
        const std::string told = "run " + std::to_string(run) + ": " + describe(result);
        EXPECT_GT(slept, 8.0) << "woke before 09:59: " << told;
        EXPECT_LT(slept, 14.0) << "slept past 09:59: " << told;
        EXPECT_LT(to_work, 1.0 + late) << "went to work late: " << told;
        EXPECT_GT(to_end, 1.0 - early) << told;
        EXPECT_LT(to_end, 1.0 + late) << "ended late: " << told;
        break;
    }
}

// On the real wall clock, started a millisecond into a second: the readings of each poll fall
// in the first milliseconds of a second too, where a clock that lags reads the second before.
// The real one whatever clock the test itself runs on: the child has no faked clock.
// The zone is chosen so that this second is local second 57, or 0, whatever the time is.
struct EdgeCase {
    std::string name;
    int local_second;
    friend void PrintTo(const EdgeCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class SecondsEdge : public ::testing::TestWithParam<EdgeCase> {
protected:
    // Waits until a millisecond into the next second that the test has time to prepare for,
    // and returns the zone in which that second is `local_second` of its minute.
    static std::string zone_at_next_second(int local_second) {
        using namespace std::chrono;
        const auto now = testing::real_now();
        auto next = ceil<seconds>(now);
        if (next - now < milliseconds{50}) {
            next += seconds{1};
        }
        const auto utc_second = static_cast<int>(next.time_since_epoch().count() % 60);
        const int east = ((local_second - utc_second) % 60 + 60) % 60;
        std::this_thread::sleep_for(next + milliseconds{1} - testing::real_now());
        return "XXX-00:00:" + std::string(east < 10 ? "0" : "") + std::to_string(east);
    }
};

TEST_P(SecondsEdge, WakesAtTheFullMinuteOnly) {
    const int local_second = GetParam().local_second;
    ChildOptions options;
    options.program = WAKEUP_PROGRAM;
    options.timeout_s = 4.5;
    options.environment = plain_environment(zone_at_next_second(local_second));
    const ChildResult result = run_child(options);
    if (local_second == 0) {
        // The first look only sets the baseline: the next full minute is a minute away.
        EXPECT_EQ(result.output(), "zzz...\n") << describe(result);
        EXPECT_TRUE(result.timed_out) << describe(result);
        return;
    }
    ASSERT_EQ(result.output(), all_lines) << describe(result);
    EXPECT_GT(result.lines.at(1).at_s, 3.0 - early / 2) << describe(result);
    EXPECT_LT(result.lines.at(1).at_s, 3.0 + late / 2) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Program, SecondsEdge,
                         ::testing::Values(EdgeCase{"IntoSecond57", 57},
                                           EdgeCase{"IntoSecondZero", 0}),
                         [](const auto& row) { return row.param.name; });

// Standard output whose close fails, as where a file system reports a lost write only then:
// all three lines were said, but not kept, and the program says so.
TEST_F(Program, WriteLostAtTheCloseIsAFailure) {
    if (!testing::can_fail_close()) {
        GTEST_SKIP() << "no filter of system calls here to make the close fail";
    }
    ChildOptions options = wakeup_at("2026-12-22 10:00:59", 10);
    options.close_of_output_fails = true;
    const ChildResult result = run_child(options);
    if (result.exit_status == 126 && result.lines.empty()) {
        GTEST_SKIP() << "the system refused the filter of system calls (a sandbox's own?)";
    }
    EXPECT_EQ(result.output(), all_lines) << describe(result);
    EXPECT_EQ(result.error_output, "wakeup: write error: Input/output error\n") << describe(result);
    EXPECT_EQ(result.exit_status, 1) << describe(result);
}

// Standard output that cannot be written: the program says so on standard error and ends
// with status 1, at once, as not even "zzz..." got out. On the real clock: libfaketime opens a
// descriptor of its own, which would take the place of a closed standard output.
struct UnwritableCase {
    std::string name;
    Output output;
    std::string diagnostic;
    friend void PrintTo(const UnwritableCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Unwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(Unwritable, IsAFailure) {
    ChildOptions options;
    options.program = WAKEUP_PROGRAM;
    options.environment = plain_environment();
    options.output = GetParam().output;
    options.timeout_s = 5;
    const ChildResult result = run_child(options);
    EXPECT_EQ(result.error_output, GetParam().diagnostic) << describe(result);
    EXPECT_EQ(result.exit_status, 1) << describe(result);
    EXPECT_LT(result.ended_s, 1.0) << "went on to sleep: " << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Program, Unwritable,
    ::testing::Values(
        UnwritableCase{"DiskFull", Output::dev_full,
                       "wakeup: write error: No space left on device\n"},
        UnwritableCase{"Closed", Output::closed, "wakeup: write error: Bad file descriptor\n"},
        UnwritableCase{"ReadOnly", Output::read_only, "wakeup: write error: Bad file descriptor\n"},
        UnwritableCase{"FullAndNonBlocking", Output::full_nonblocking_pipe,
                       "wakeup: write error: Resource temporarily unavailable\n"}),
    [](const auto& row) { return row.param.name; });

// The reader goes away after "zzz...": the wake-up, written on the clock's thread, fails.
// On a pipe the program dies of SIGPIPE, as command-line tools in a pipeline do, unless it was
// started with SIGPIPE ignored; its controlling terminal closed, it dies of SIGHUP unless that
// is ignored; another terminal closed fails the write.
struct OutputGoneCase {
    std::string name;
    Output output;
    bool ignore_signal;  // SIGPIPE, or SIGHUP for a controlling terminal
    std::string diagnostic;
    int exit_status;  // -1 when a signal ends it
    int signal;

    friend void PrintTo(const OutputGoneCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class OutputGone : public FakedClockWithParam<OutputGoneCase> {};

TEST_P(OutputGone, AfterTheFirstLineIsAFailure) {
    const OutputGoneCase& c = GetParam();
    ChildOptions options = wakeup_at("2026-12-22 10:00:59", 10);
    options.output = c.output;
    options.close_after_lines = 1;
    options.ignore_sigpipe = c.ignore_signal && c.output == Output::pipe;
    options.ignore_sighup = c.ignore_signal && c.output == Output::controlling_terminal;
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.lines.size(), 1U) << describe(result);
    EXPECT_EQ(result.error_output, c.diagnostic) << describe(result);
    EXPECT_EQ(result.exit_status, c.exit_status) << describe(result);
    EXPECT_EQ(result.signal, c.signal) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Program, OutputGone,
    ::testing::Values(OutputGoneCase{"PipeKillsByDefault", Output::pipe, false, "", -1, SIGPIPE},
                      OutputGoneCase{"PipeWithSigpipeIgnored", Output::pipe, true,
                                     "wakeup: write error: Broken pipe\n", 1, 0},
                      OutputGoneCase{"TerminalClosed", Output::terminal, false,
                                     "wakeup: write error: Input/output error\n", 1, 0},
                      OutputGoneCase{"ControllingTerminalHangsUpByDefault",
                                     Output::controlling_terminal, false, "", -1, SIGHUP},
                      OutputGoneCase{"ControllingTerminalWithSighupIgnored",
                                     Output::controlling_terminal, true,
                                     "wakeup: write error: Input/output error\n", 1, 0}),
    [](const auto& row) { return row.param.name; });

// Stopped (Ctrl-Z, a closed lid) after each line in turn, and continued over a minute later:
// the program still wakes once and says its three lines.
class Suspended : public FakedClockWithParam<std::size_t> {};

TEST_P(Suspended, ForAMinuteStillWakesOnce) {
    constexpr int rate = 30;
    ChildOptions options = wakeup_at("2026-12-22 10:00:59", rate);
    options.suspend_after_lines = GetParam();
    options.suspend_for_s = 65.0 / rate;
    const ChildResult result = run_child(options);
    EXPECT_EQ(result.output(), all_lines) << describe(result);
    EXPECT_EQ(result.error_output, "") << describe(result);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Program, Suspended, ::testing::Values(1, 2, 3),
                         [](const auto& row) { return "AfterLine" + std::to_string(row.param); });

// No file descriptor left for the clock's timer.
TEST_F(Program, ClockThatCannotStartIsAFailure) {
    ChildOptions options = wakeup_at("2026-12-22 10:00:30", 10);
    // No faked clock: the run fails before any wait. Nor a leak check at the end, which would
    // need a descriptor.
    options.environment = {"TZ=UTC0", std::string("LD_PRELOAD=") + WAKEUP_TAKE_DESCRIPTORS,
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    options.open_files_limit = 64;
    const ChildResult result = run_child(options);
    EXPECT_EQ(result.output(), "zzz...\n") << describe(result);
    EXPECT_EQ(result.error_output, "wakeup: cannot start the clock: Too many open files\n")
        << describe(result);
    EXPECT_EQ(result.exit_status, 1) << describe(result);
    EXPECT_LT(result.ended_s, 1.0) << "waited after the failure: " << describe(result);
}

}  // namespace
}  // namespace wakeup
