// The C interface against virtual time: what it tells of a start, in C's struct, in zones whose
// offsets are whole hours and half a minute; the numbers of its errors and their words; a
// handler replaced from inside itself.
#include <gtest/gtest.h>
#include <wakeup/clock.h>
#include <wakeup/clock_c.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace wakeup {
namespace {

using fake::at;
using fake::second;

// Filled by record() on the loop's thread or the clock's own worker; the tests read it only after
// the loop is joined or the clock freed.
std::vector<wakeup_start> told;

void record(void* /*context*/, const wakeup_start* start) {
    told.push_back(*start);
}

class CInterface : public ::testing::Test {
protected:
    void SetUp() override {
        // The vector outlives each test, so a start left from an earlier row would be what
        // told.front() returns.
        told.clear();
    }

    void TearDown() override {
        fake::run_freely();
    }
};

// A loop clock of an hour, driven as a C loop drives it.
void run_loop(void* clock) {
    auto* own = static_cast<wakeup_loop_clock*>(clock);
    // Waits before the first dispatch too. Dispatch returns 1 while the clock runs; a stop makes
    // the handle ready once more, and the dispatch that follows returns 0 and ends the loop.
    do {
        fake::wait_ready(wakeup_loop_clock_handle(own));
    } while (wakeup_loop_clock_dispatch(own) == 1);
}

struct ZoneCase {
    std::int64_t offset_s;
    std::int32_t hour;  // local, at the first start after 2026-12-22 09:59 UTC
    std::int32_t day;
    // Sign, hours and minutes only: an offset of 9 h and 30 s still reads "+0900".
    const char* zone;
};

class StartInC : public CInterface, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(StartInC, TellsEachFieldOfTheStart) {
    const ZoneCase& c = GetParam();
    // With whole-minute offsets the first start is 10:00:00 UTC. At 9 h 30 s east it is local
    // 18:59:30 now, so 19:00:00 comes at 09:59:30 UTC.
    fake::reset(at(9, 59, 0), c.offset_s);
    wakeup_loop_clock* clock = nullptr;
    ASSERT_EQ(wakeup_loop_clock_new(&clock), 0);
    ASSERT_EQ(wakeup_loop_clock_start(clock, WAKEUP_MINUTES(1), &record, nullptr, WAKEUP_AT_STARTS),
              0);
    platform::Thread* loop = nullptr;
    ASSERT_FALSE(platform::start_thread(loop, &run_loop, clock, std::size_t{256} * 1024));
    fake::advance(2 * fake::minute);
    // The order matters: stop lets run_loop leave its wait, join waits until it has, and only then
    // may the clock that it uses be freed.
    wakeup_loop_clock_stop(clock);
    platform::join_thread(loop);
    wakeup_loop_clock_free(clock);
    ASSERT_FALSE(told.empty());
    const wakeup_start& start = told.front();
    EXPECT_EQ(start.year, 2026);
    EXPECT_EQ(start.month, 12);
    EXPECT_EQ(start.day, c.day);
    EXPECT_EQ(start.hour, c.hour);
    EXPECT_EQ(start.second, 0);
    EXPECT_EQ(start.weekday, c.day == 22 ? 2 : 3);  // a Tuesday, or the Wednesday after
    // Counted from 1, unlike tm_yday: 334 days to the end of November, plus 22, is 356.
    EXPECT_EQ(start.day_of_year, c.day == 22 ? 356 : 357);
    EXPECT_EQ(start.utc_offset, c.offset_s);
    EXPECT_EQ(start.why, WAKEUP_PERIOD_BEGAN);
    // For 9 h 30 s east, the time is at UTC's second 30 and the offset, 32430, leaves 30 over a
    // minute; together they make a whole one.
    EXPECT_EQ((start.time + start.utc_offset) % 60, 0) << "a minute's start, as local time reads";
    EXPECT_EQ(std::string(&start.zone[0]), c.zone);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, StartInC,
    ::testing::Values(ZoneCase{0, 10, 22, "+0000"},
                      ZoneCase{std::int64_t{9} * 3600 + 30, 19, 22, "+0900"},
                      ZoneCase{std::int64_t{14} * 3600, 0, 23, "+1400"},
                      ZoneCase{std::int64_t{15} * 3600, 1, 23, "+1500"},
                      ZoneCase{-(std::int64_t{5} * 3600 + 1800), 4, 22, "-0530"}),
    [](const auto& row) {
        // A test's name may not hold a minus sign, so -19800 becomes "Minus19800sEast".
        const std::int64_t offset = row.param.offset_s;
        return (offset < 0 ? "Minus" + std::to_string(-offset) : std::to_string(offset)) + "sEast";
    });

// Each error of the C++ form, as its number and its words.
TEST_F(CInterface, ErrorsAreTheCategorysNumbersAndTheSystemsNegative) {
    fake::reset(at(10, 0, 30));
    wakeup_loop_clock* clock = nullptr;
    ASSERT_EQ(wakeup_loop_clock_new(&clock), 0);
    // Seven minutes divide neither an hour nor a day evenly. The refusal leaves the clock able to
    // start, as the later calls on it show.
    EXPECT_EQ(wakeup_loop_clock_start(clock, WAKEUP_MINUTES(7), &record, nullptr, WAKEUP_AT_STARTS),
              WAKEUP_ERROR_PERIOD);
    // Fails one open only, so the same start succeeds when repeated below.
    fake::fail_next_open(std::errc::too_many_files_open);
    EXPECT_EQ(wakeup_loop_clock_start(clock, WAKEUP_SECOND, &record, nullptr, WAKEUP_AT_STARTS),
              -EMFILE);
    EXPECT_EQ(wakeup_loop_clock_start(clock, WAKEUP_SECOND, &record, nullptr, WAKEUP_AT_STARTS), 0);
    EXPECT_EQ(wakeup_loop_clock_start(clock, WAKEUP_SECOND, &record, nullptr, WAKEUP_AT_STARTS),
              WAKEUP_ERROR_RUNNING);
    wakeup_loop_clock_stop(clock);
    EXPECT_EQ(wakeup_loop_clock_dispatch(clock), 0);
    wakeup_loop_clock_free(clock);

    wakeup_clock* threaded = nullptr;
    ASSERT_EQ(wakeup_clock_new(&threaded, WAKEUP_HOURS(1), WAKEUP_AT_STARTS), 0);
    // Stopped without ever having run: a stop is final even then.
    wakeup_clock_stop(threaded);
    EXPECT_EQ(wakeup_clock_start(threaded), WAKEUP_ERROR_STOPPED);
    wakeup_clock_free(threaded);

    EXPECT_STREQ(wakeup_error_message(0), "no error");
    EXPECT_EQ(std::string(wakeup_error_message(WAKEUP_ERROR_PERIOD)),
              make_error_code(ClockError::period).message());
    EXPECT_EQ(std::string(wakeup_error_message(WAKEUP_ERROR_RUNNING)),
              make_error_code(ClockError::running).message());
    EXPECT_EQ(std::string(wakeup_error_message(-EMFILE)), std::generic_category().message(EMFILE));
    // Compares the two pointers, not the text: asking again for the same error must give the same
    // string in memory.
    EXPECT_EQ(wakeup_error_message(-EMFILE), wakeup_error_message(-EMFILE)) << "kept once";
}

// A handler of the threaded clock that replaces itself: the next call is the new one's.
wakeup_clock* replacing = nullptr;

void second_handler(void* context, const wakeup_start* start) {
    record(context, start);
    // The start itself is const, so the mark goes on the copy that record() has just added.
    told.back().why = 100;  // marks the new one's calls
}

void first_handler(void* context, const wakeup_start* start) {
    record(context, start);
    // Made while this handler is still running, so the call must not wait for the handler to
    // return.
    ASSERT_EQ(wakeup_clock_set_handler(replacing, &second_handler, nullptr), 0);
}

TEST_F(CInterface, AThreadedClocksHandlerReplacedFromInsideIt) {
    fake::reset(at(10, 0, 30), 3600);
    ASSERT_EQ(wakeup_clock_new(&replacing, WAKEUP_MINUTES(1), WAKEUP_AT_STARTS), 0);
    ASSERT_EQ(wakeup_clock_set_handler(replacing, &first_handler, nullptr), 0);
    // Asked before the clock starts, at local 11:00:30: it tells the start of the minute in
    // progress, 11:00:00.
    wakeup_start now{};
    ASSERT_EQ(wakeup_clock_now(replacing, &now), 0);
    EXPECT_EQ(now.hour, 11);
    EXPECT_EQ(now.minute, 0);
    EXPECT_EQ(now.second, 0);
    EXPECT_EQ(now.time * second, at(10, 0, 0));
    ASSERT_EQ(wakeup_clock_start(replacing), 0);
    // Passes 10:01:00 and 10:02:00 UTC: one call for each handler.
    fake::advance(2 * fake::minute);
    wakeup_clock_free(replacing);
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(told[0].why, WAKEUP_PERIOD_BEGAN);
    EXPECT_EQ(told[1].why, 100);
    EXPECT_EQ(told[1].minute, 2);
}

}  // namespace
}  // namespace wakeup
