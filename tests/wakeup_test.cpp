// The program's own thread and the clock's worker, run together against virtual time: what it
// says, when, and with which status, through every ordering that the test can force.
#include "app/wakeup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/fake_platform.h"

namespace wakeup {
namespace fake {

void PrintTo(const Message& message, std::ostream* out) {
    *out << '"' << message.text.substr(0, message.text.size() - 1) << "\\n\" at "
         << time_of_day(message.wall_ms);
}

}  // namespace fake

namespace {

using fake::at;
using fake::second;

using fake::Message;

std::string diagnostic(std::string_view what, std::errc why) {
    return std::string("wakeup: ")
        .append(what)
        .append(": ")
        .append(std::make_error_code(why).message())
        .append("\n");
}

// Runs the program on this thread, which takes part in virtual time as its main thread. A
// program still running after ten virtual minutes is stuck, and the fake aborts the test.
int run_wakeup() {
    fake::run_freely(600 * second);
    const fake::Participant main_thread("the program's main thread");
    return run_program();
}

// Half a minute east of UTC, where local time's full minutes fall at UTC's second 30.
constexpr std::int64_t half_a_minute_east = 30;

struct TimingCase {
    std::string name;
    std::int64_t start;
    std::int64_t wake;  // when "wake up!!!" is said; "go to work..." follows at the next look
    std::int64_t go_to_work;
    std::int64_t zone_offset_s = 0;

    friend void PrintTo(const TimingCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, SaysItsThreeLinesAndEndsASecondLater) {
    const TimingCase& c = GetParam();
    fake::reset(c.start, c.zone_offset_s);
    EXPECT_EQ(run_wakeup(), 0);
    EXPECT_EQ(fake::output(), (std::vector<Message>{{c.start, "zzz...\n"},
                                                    {c.wake, "wake up!!!\n"},
                                                    {c.go_to_work, "go to work...\n"}}));
    EXPECT_EQ(fake::errors(), "");
    EXPECT_EQ(fake::now_ms(), c.go_to_work + second) << "ended at another time";
    EXPECT_EQ(fake::live_threads(), 0);
    EXPECT_TRUE(fake::output_closed());
}

INSTANTIATE_TEST_SUITE_P(
    Wakeup, Timing,
    ::testing::Values(TimingCase{"StartedInSecond59", at(10, 0, 59), at(10, 1, 0), at(10, 1, 0)},
                      TimingCase{"StartedEarlyInSecondZero", at(10, 1, 0, 100), at(10, 2, 0, 100),
                                 at(10, 2, 0, 100)},
                      TimingCase{"StartedMidMinute", at(10, 0, 30, 500), at(10, 1, 0, 500),
                                 at(10, 1, 0, 500)},
                      // Local 10:00:59 is 10:00:29 UTC.
                      TimingCase{"StartedInSecond59HalfAMinuteEast", at(10, 0, 29), at(10, 0, 30),
                                 at(10, 0, 30), half_a_minute_east},
                      // Local 10:01:00.1: UTC's second 30 is no full minute.
                      TimingCase{"StartedInSecondZeroHalfAMinuteEast", at(10, 0, 30, 100),
                                 at(10, 1, 30, 100), at(10, 1, 30, 100), half_a_minute_east}),
    [](const auto& row) { return row.param.name; });

// The main thread held up right after starting the clock, long enough for the clock's first
// poll to come first and find its minute: the program still says "zzz..." first, wakes at
// that minute, and wakes once.
TEST(Wakeup, MainThreadHeldUpAtStartStillSaysZzzFirstAndWakesOnce) {
    fake::reset(at(10, 0, 59));
    fake::hold_up_starter(1500);
    EXPECT_EQ(run_wakeup(), 0);
    EXPECT_EQ(fake::output(), (std::vector<Message>{{at(10, 0, 59), "zzz...\n"},
                                                    {at(10, 1, 0), "wake up!!!\n"},
                                                    {at(10, 1, 0, 500), "go to work...\n"}}));
}

// "wake up!!!" takes half a second to write: the main thread runs meanwhile, and must not go
// to work before the wake-up is out.
TEST(Wakeup, SaysItWokeBeforeItGoesToWorkWhenTheWriteIsSlow) {
    fake::reset(at(10, 0, 59));
    fake::slow_write(1, 500);
    EXPECT_EQ(run_wakeup(), 0);
    const std::vector<Message> output = fake::output();
    ASSERT_EQ(output.size(), 3U);
    EXPECT_EQ(output[0], (Message{at(10, 0, 59), "zzz...\n"}));
    EXPECT_EQ(output[1], (Message{at(10, 1, 0, 500), "wake up!!!\n"}));
    EXPECT_EQ(output[2].text, "go to work...\n");
    // Its next look after the wake-up is out, within the second that looks are apart.
    EXPECT_GE(output[2].wall_ms, output[1].wall_ms);
    EXPECT_LE(output[2].wall_ms, output[1].wall_ms + second);
}

// The process suspended, or the wall clock set, at a moment of the run: the program wakes
// once. The clock may call again after the wake-up (late, it catches up with the minute it
// missed; set back onto second 0, it sees a full minute), and the program ignores that call.
struct DisturbedCase {
    std::string name;
    std::function<void()> disturb;
    std::vector<Message> output;

    friend void PrintTo(const DisturbedCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Disturbed : public ::testing::TestWithParam<DisturbedCase> {};

TEST_P(Disturbed, StillWakesOnce) {
    fake::reset(at(10, 0, 59));
    GetParam().disturb();
    EXPECT_EQ(run_wakeup(), 0);
    EXPECT_EQ(fake::output(), GetParam().output);
    EXPECT_EQ(fake::errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Wakeup, Disturbed,
    ::testing::Values(DisturbedCase{"SuspendedWhileAsleep",
                                    [] { fake::suspend_at(at(10, 0, 59, 500), 90 * second); },
                                    {{at(10, 0, 59), "zzz...\n"},
                                     {at(10, 2, 29, 500), "wake up!!!\n"},
                                     {at(10, 2, 29, 500), "go to work...\n"}}},
                      DisturbedCase{"SuspendedForAMinuteAfterTheWakeUp",
                                    [] { fake::suspend_at(at(10, 1, 0, 1), 61 * second); },
                                    {{at(10, 0, 59), "zzz...\n"},
                                     {at(10, 1, 0), "wake up!!!\n"},
                                     {at(10, 1, 0), "go to work...\n"}}},
                      DisturbedCase{"WallClockSetBackOntoSecondZeroAfterTheWakeUp",
                                    [] { fake::shift_wall_at(at(10, 1, 0, 500), -second); },
                                    {{at(10, 0, 59), "zzz...\n"},
                                     {at(10, 1, 0), "wake up!!!\n"},
                                     {at(10, 1, 0), "go to work...\n"}}},
                      // The main thread held up, so that the clock calls again before it
                      // looks: the wall clock set a minute forward right after the wake-up.
                      DisturbedCase{"CalledAgainBeforeTheMainThreadLooks",
                                    [] {
                                        const std::thread::id main = std::this_thread::get_id();
                                        fake::set_oversleep([main] {
                                            return std::this_thread::get_id() == main ? 1500 : 0;
                                        });
                                        fake::shift_wall_at(at(10, 1, 0, 1), 60 * second);
                                    },
                                    {{at(10, 0, 59), "zzz...\n"},
                                     {at(10, 1, 0), "wake up!!!\n"},
                                     {at(10, 2, 1, 500), "go to work...\n"}}},
                      DisturbedCase{"WallClockSetBackWhileAsleep",
                                    [] { fake::shift_wall_at(at(10, 0, 59, 500), -30 * second); },
                                    {{at(10, 0, 59), "zzz...\n"},
                                     {at(10, 1, 0), "wake up!!!\n"},
                                     {at(10, 1, 0), "go to work...\n"}}},
                      // The system's zone replaced by one half a minute west: it wakes at the
                      // new zone's full minute, UTC's second 30. The clock, woken by the change,
                      // looks at that second after the main thread, which goes to work at its
                      // next look.
                      DisturbedCase{"ZoneReplacedWhileAsleep",
                                    [] { fake::replace_zone_at(at(10, 0, 59, 500), -30); },
                                    {{at(10, 0, 59), "zzz...\n"},
                                     {at(10, 1, 30), "wake up!!!\n"},
                                     {at(10, 1, 31), "go to work...\n"}}}),
    [](const auto& row) { return row.param.name; });

// Standard output fails from one message on, as a full disk or a closed pipe does; each
// failing message with a reason of its own, of which the first is reported.
struct WriteFailureCase {
    std::string name;
    std::size_t first_failing;
    std::vector<std::errc> whys;
    std::vector<std::string> written;
    std::int64_t runs_for;

    friend void PrintTo(const WriteFailureCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailure, IsReportedOnceAndEndsWithStatus1) {
    const WriteFailureCase& c = GetParam();
    const std::int64_t start = at(10, 0, 59);
    fake::reset(start);
    fake::fail_writes_from(c.first_failing, c.whys);
    EXPECT_EQ(run_wakeup(), 1);
    std::vector<std::string> written;
    for (const Message& message : fake::output()) {
        written.push_back(message.text);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fake::errors(), diagnostic("write error", c.whys.front()));
    EXPECT_EQ(fake::now_ms() - start, c.runs_for);
}

INSTANTIATE_TEST_SUITE_P(
    Wakeup, WriteFailure,
    ::testing::Values(
        // Nobody would hear the wake-up: no clock, no wait.
        WriteFailureCase{"FromTheFirstLine", 0, {std::errc::no_space_on_device}, {}, 0},
        // Written on the clock's worker; the program learns of it there.
        WriteFailureCase{"FromTheWakeUp",
                         1,
                         {std::errc::broken_pipe, std::errc::io_error},
                         {"zzz...\n"},
                         2 * second},
        WriteFailureCase{
            "OnlyTheLastLine", 2, {std::errc::io_error}, {"zzz...\n", "wake up!!!\n"}, 2 * second}),
    [](const auto& row) { return row.param.name; });

// A write that the file system lost shows only when standard output is closed at the end (as
// NFS reports a failed delayed write): that is a write error too.
TEST(Wakeup, WriteErrorAtTheCloseIsAFailure) {
    fake::reset(at(10, 0, 59));
    fake::fail_close(std::errc::io_error);
    EXPECT_EQ(run_wakeup(), 1);
    EXPECT_EQ(fake::output().size(), 3U);
    EXPECT_EQ(fake::errors(), diagnostic("write error", std::errc::io_error));
}

// Of an earlier write error and one at the close, the first is reported.
TEST(Wakeup, WriteErrorAtTheCloseAfterAFailedLineReportsTheLine) {
    fake::reset(at(10, 0, 59));
    fake::fail_writes_from(2, {std::errc::no_space_on_device});
    fake::fail_close(std::errc::io_error);
    EXPECT_EQ(run_wakeup(), 1);
    EXPECT_EQ(fake::errors(), diagnostic("write error", std::errc::no_space_on_device));
}

TEST(Wakeup, ClockThatCannotStartIsReportedAtOnce) {
    const std::int64_t start = at(10, 0, 59);
    fake::reset(start);
    fake::fail_next_start(std::errc::resource_unavailable_try_again);
    EXPECT_EQ(run_wakeup(), 1);
    ASSERT_EQ(fake::output().size(), 1U);
    EXPECT_EQ(fake::errors(),
              diagnostic("cannot start the clock", std::errc::resource_unavailable_try_again));
    EXPECT_EQ(fake::now_ms(), start) << "waited after the failure";
}

}  // namespace
}  // namespace wakeup
