// Clock::start when memory runs out, with the real platform layer: this program replaces
// operator new with one that fails on request, on the thread that asks.
#include <gtest/gtest.h>
#include <wakeup/clock.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <system_error>

namespace {

// How many more allocations of this thread succeed before the next fails; -1: all succeed.
thread_local int allocations_left = -1;

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): new is malloc
void* operator new(std::size_t size) {
    if (allocations_left == 0) {
        throw std::bad_alloc();
    }
    if (allocations_left > 0) {
        --allocations_left;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Also the form that returns null, which a sanitizer's runtime would otherwise give, uncounted.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Inlined where the test's code deletes, these look to GCC like free() of memory from new: they
// are the pair of the new above, which takes it from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)

namespace wakeup {
namespace {

// Starts a worker of `clock` with only `succeeding` allocations left to this thread.
std::error_code start_short_of_memory(Clock& clock, int succeeding) {
    allocations_left = succeeding;
    try {
        const std::error_code error = clock.start();
        allocations_left = -1;
        return error;
    } catch (...) {
        allocations_left = -1;
        throw;
    }
}

// Each allocation that a start makes, failing in turn.
struct ShortCase {
    std::string name;
    int succeeding;  // allocations that succeed before one fails

    friend void PrintTo(const ShortCase& row, std::ostream* out) {
        *out << row.name;
    }
};

// The system's zone, which the first look of the process reads, read already: so what a start
// allocates is its own.
void read_the_zone() {
    Clock clock;
    ASSERT_FALSE(clock.start());
}

class OutOfMemory : public ::testing::TestWithParam<ShortCase> {
protected:
    void SetUp() override {
        read_the_zone();
    }
};

// The failure is returned, not thrown, and the clock is as it was: it starts, and stops.
TEST_P(OutOfMemory, StartSaysSoAndLeavesTheClockAsItWas) {
    Clock clock;
    std::error_code error;
    EXPECT_NO_THROW(error = start_short_of_memory(clock, GetParam().succeeding));
    EXPECT_EQ(error, std::errc::not_enough_memory) << error.message();
    EXPECT_FALSE(clock.start()) << "cannot start after the failure";
    clock.stop();
}

INSTANTIATE_TEST_SUITE_P(Clock, OutOfMemory,
                         ::testing::Values(ShortCase{"NoRoomForTheState", 0},
                                           ShortCase{"NoRoomForTheAlarm", 1}),
                         [](const auto& row) { return row.param.name; });

// Every later allocation of a start too (the zone's watch, which the platform makes as it
// makes it, and the thread), failing in turn, up to the first start with enough, which comes
// within a few: each is said, and leaves the clock as it was.
TEST(OutOfMemory, EachLaterAllocationOfAStartIsSaid) {
    read_the_zone();
    constexpr int most = 16;
    int succeeding = 2;
    for (; succeeding < most; ++succeeding) {
        Clock clock;
        std::error_code error;
        EXPECT_NO_THROW(error = start_short_of_memory(clock, succeeding));
        if (!error) {
            break;
        }
        EXPECT_EQ(error, std::errc::not_enough_memory) << succeeding << ": " << error.message();
        EXPECT_FALSE(clock.start()) << succeeding << ": cannot start after the failure";
    }
    EXPECT_GT(succeeding, 2) << "no allocation for the thread";
    EXPECT_LT(succeeding, most) << "a start allocates without end";
}

}  // namespace

// Each allocation of the process's first reading of the system's zone (in a process of its own,
// as CTest runs each test) fails in turn, and the start succeeds all the same (its first look tells
// nothing then) or says that memory ran out; and the next start reads the zone.
TEST(OutOfMemoryFirst, ReadingTheZoneShortOfMemoryIsNoFailureOfTheClock) {
    for (int succeeding = 0; succeeding < 40; ++succeeding) {
        Clock clock;
        std::error_code error;
        EXPECT_NO_THROW(error = start_short_of_memory(clock, succeeding)) << succeeding;
        EXPECT_TRUE(!error || error == std::errc::not_enough_memory) << error.message();
    }
}

namespace {

// A clock made with a pacing makes its state at once, and says so as constructors do.
TEST(OutOfMemory, ClockWithAPacingThrowsBadAlloc) {
    allocations_left = 0;
    EXPECT_THROW(Clock{Pacing::each_minute}, std::bad_alloc);
    allocations_left = -1;
}

}  // namespace
}  // namespace wakeup
