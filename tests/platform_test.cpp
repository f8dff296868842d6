// The real platform layer, where it can be checked without waiting long: the wall clock, local
// time, thread start, sleep. Runs in UTC, but for the zones that the local-time cases set for
// themselves.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "platform/failure_reason.h"
#include "platform/output.h"
#include "tests/once_within.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
namespace {
// An alarm to wake for good just before the next arming of a timer: the moment between the
// platform's first check of the wake and its arming, which no timing can place a stop in.
std::atomic<wakeup::platform::Alarm*> wake_before_arming{nullptr};
}  // namespace

// The system's timerfd_settime, which the platform layer, linked into this program, calls here;
// the wake that waits lands first, and the arming then overwrites the expiry that it set. The
// call goes on to the next definition, libfaketime's where it is preloaded (which converts a
// faked wall time to the kernel's), else the C library's. With 64-bit time on a 32-bit system
// the header names the function __timerfd_settime64, and so does this definition.
// The C library's own parameter names are reserved ones.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int timerfd_settime(int timer, int flags, const itimerspec* due,
                               itimerspec* before) noexcept {
    using SetTimer = int (*)(int, int, const itimerspec*, itimerspec*);
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
    constexpr const char* name = "__timerfd_settime64";
#else
    constexpr const char* name = "timerfd_settime";
#endif
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how dlsym hands it
    static const auto next = reinterpret_cast<SetTimer>(dlsym(RTLD_NEXT, name));
    if (wakeup::platform::Alarm* alarm = wake_before_arming.exchange(nullptr)) {
        wakeup::platform::wake_for_good(*alarm);
    }
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(timer, flags, due, before);
}

#endif

namespace wakeup {
namespace {

// Local time, in UTC, of instants from now to the far future: past the end of a 32-bit time_t
// in January 2038 on every system, and as far as each C library goes.
struct InstantCase {
    std::string name;
    std::int64_t time;
    int year;
    int month;  // 1 to 12
    int day;
    int hour;
    int minute;
    int second;

    friend void PrintTo(const InstantCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class Instant : public ::testing::TestWithParam<InstantCase> {};

TEST_P(Instant, HasItsLocalTime) {
    const InstantCase& c = GetParam();
    std::tm local{};
    ASSERT_TRUE(platform::to_local_time(c.time, local));
    EXPECT_EQ(local.tm_year + 1900, c.year);
    EXPECT_EQ(local.tm_mon + 1, c.month);
    EXPECT_EQ(local.tm_mday, c.day);
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.minute);
    EXPECT_EQ(local.tm_sec, c.second);
}

std::vector<InstantCase> instants() {
    std::vector<InstantCase> rows{
        {"Today", 1797933659, 2026, 12, 22, 10, 0, 59},
        {"LastSecondOf32BitTime", 2147483647, 2038, 1, 19, 3, 14, 7},
        {"FirstSecondPast32BitTime", 2147483648, 2038, 1, 19, 3, 14, 8},
    };
#ifdef _WIN32
    // The Microsoft C runtime goes to the end of the year 3000.
    rows.push_back({"LastSecondOf3000", 32535215999, 3000, 12, 31, 23, 59, 59});
#else
    rows.push_back({"LastSecondOf9999", 253402300799, 9999, 12, 31, 23, 59, 59});
    rows.push_back({"FirstSecondOf10000", 253402300800, 10000, 1, 1, 0, 0, 0});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Platform, Instant, ::testing::ValuesIn(instants()),
                         [](const auto& row) { return row.param.name; });

#ifdef _WIN32
TEST(Platform, TimeBeyondTheCRuntimesRangeHasNoLocalForm) {
    std::tm local{};
    EXPECT_FALSE(platform::to_local_time(253402300799, local));  // 9999-12-31 23:59:59
}
#endif

// Makes `zone`, in the POSIX form that the Windows C runtime reads as well, the local zone.
void set_zone(const std::string& zone) {
    // NOLINTBEGIN(concurrency-mt-unsafe): the tests run on one thread
#ifdef _WIN32
    ASSERT_EQ(_putenv(("TZ=" + zone).c_str()), 0);
    _tzset();
#else
    ASSERT_EQ(setenv("TZ", zone.c_str(), 1), 0);
    tzset();
#endif
    // NOLINTEND(concurrency-mt-unsafe)
}

// Local time in zones east and west of UTC, one of them by half a minute, so that the seconds
// of local time differ from those of UTC: second 0 is local time's, not UTC's.
struct ZoneCase {
    std::string name;
    std::string zone;
    std::int64_t time;
    int hour;
    int minute;
    int second;

    friend void PrintTo(const ZoneCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class LocalTime : public ::testing::TestWithParam<ZoneCase> {
protected:
    void TearDown() override {
        set_zone("UTC0");
    }
};

TEST_P(LocalTime, IsTheZones) {
    const ZoneCase& c = GetParam();
    set_zone(c.zone);
    std::tm local{};
    ASSERT_TRUE(platform::to_local_time(c.time, local));
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.minute);
    EXPECT_EQ(local.tm_sec, c.second);
}

// 2026-12-22 10:00:30 UTC
constexpr std::int64_t half_past_ten = 1797933630;

INSTANTIATE_TEST_SUITE_P(
    Platform, LocalTime,
    ::testing::Values(ZoneCase{"Utc", "UTC0", half_past_ten, 10, 0, 30},
                      ZoneCase{"HalfAMinuteEast", "XXX-00:00:30", half_past_ten, 10, 1, 0},
                      ZoneCase{"HalfAMinuteWest", "XXX+00:00:30", half_past_ten, 10, 0, 0},
                      ZoneCase{"NineHoursEast", "JST-9", half_past_ten, 19, 0, 30}),
    [](const auto& row) { return row.param.name; });

// Every clock reads the zone again at each look, from its own thread, while others convert:
// the reading must not show them a zone half read (the Windows C runtime's is no safer than its
// globals).
TEST(Platform, ZoneReadAgainAmidConversionsOfOtherThreads) {
    set_zone("XXX-00:00:30");
    std::atomic<int> wrong{0};
    constexpr int many = 8;
    std::vector<std::thread> threads;
    threads.reserve(many);
    for (int i = 0; i < many; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5000; ++round) {
                platform::refresh_zone();
                std::tm local{};
                if (!platform::to_local_time(half_past_ten, local) || local.tm_min != 1 ||
                    local.tm_sec != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    set_zone("UTC0");
    EXPECT_EQ(wrong.load(), 0) << "conversions in " << many << " threads of 5000";
}

TEST(Platform, TimeWithoutLocalFormLeavesTheCallersTmAlone) {
    std::tm local{};
    local.tm_sec = 42;
    EXPECT_FALSE(platform::to_local_time(std::numeric_limits<std::int64_t>::max(), local));
    EXPECT_EQ(local.tm_sec, 42);
}

// The wall clock as finely as the system gives it, since 1970.
std::chrono::nanoseconds precise_now() {
#ifdef _WIN32
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32U) | now.dwLowDateTime);
    constexpr std::int64_t ticks_from_1601_to_1970 = 116'444'736'000'000'000;
    return std::chrono::nanoseconds{(ticks - ticks_from_1601_to_1970) * 100};
#else
    return std::chrono::system_clock::now().time_since_epoch();
#endif
}

std::int64_t precise_seconds() {
    return std::chrono::floor<std::chrono::seconds>(precise_now()).count();
}

// Read again and again from just before a new second to well into it, the calendar time is
// neither behind nor ahead of the precise wall clock. A coarse clock lags each new second by
// a few milliseconds: long enough for polls that keep their place in the second to misread
// every second.
TEST(Platform, CalendarTimeKeepsUpWithTheWallClock) {
    using namespace std::chrono;
    constexpr int seconds_crossed = 3;
    for (int crossing = 0; crossing < seconds_crossed; ++crossing) {
        const nanoseconds now = precise_now();
        const nanoseconds next = floor<seconds>(now) + seconds{1};
        const std::int64_t new_second = duration_cast<seconds>(next).count();
        if (next - now > milliseconds{10}) {
            std::this_thread::sleep_for(next - now - milliseconds{10});
        }
        int behind = 0;
        int ahead = 0;
        int in_the_new_second = 0;
        // Into the new second, and on until a reading there: a loaded machine may hold this
        // thread off its processor for long (but not for ever).
        const auto give_up = steady_clock::now() + seconds{10};
        while (precise_now() < next + milliseconds{20} ||
               (in_the_new_second == 0 && steady_clock::now() < give_up)) {
            const std::int64_t before = precise_seconds();
            const std::int64_t time = platform::calendar_time();
            const std::int64_t after = precise_seconds();
            behind += time < before ? 1 : 0;
            ahead += time > after ? 1 : 0;
            in_the_new_second += time == new_second ? 1 : 0;
        }
        EXPECT_EQ(behind, 0) << "readings a second behind, at second " << new_second;
        EXPECT_EQ(ahead, 0) << "readings a second ahead, at second " << new_second;
        EXPECT_GT(in_the_new_second, 0) << "no reading in second " << new_second;
    }
}

TEST(Platform, StartedThreadRunsTheRoutineWithItsArgument) {
    std::atomic<int> value{0};
    platform::Thread* thread = nullptr;
    ASSERT_FALSE(platform::start_thread(
        thread, [](void* argument) { static_cast<std::atomic<int>*>(argument)->store(7); }, &value,
        0));
    ASSERT_NE(thread, nullptr);
    platform::join_thread(thread);
    EXPECT_EQ(value, 7);
}

TEST(Platform, SleepLastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    platform::sleep_ms(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// An alarm of a thread's own, as a Clock's worker has, opened for the test and closed after it.
class AlarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(platform::open_alarm(alarm, false));
    }

    void TearDown() override {
        if (alarm != nullptr) {
            platform::close_alarm(alarm);
        }
    }

    platform::Alarm* alarm = nullptr;
};

// How a thread waits for its alarm: set one of the three ways, waited for, and cleared.
enum class Kind { after, each, until_a_wall_time };

void wait_for(platform::Alarm& alarm, Kind kind, int milliseconds) {
    if (kind == Kind::until_a_wall_time) {
        platform::alarm_until(alarm, platform::calendar_time() + milliseconds / 1000);
    } else if (kind == Kind::each) {
        platform::alarm_each(alarm, milliseconds);
    } else {
        platform::alarm_after(alarm, milliseconds);
    }
    platform::wait_alarm(alarm);
    platform::clear_alarm(alarm);
}

TEST_F(AlarmTest, AfterLastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    wait_for(*alarm, Kind::after, 20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// The wake ends a wait in progress at once, of each kind, and the next, whatever the alarm was
// set for after it. Waits that the wake missed would last seconds.
TEST_F(AlarmTest, WakeEndsTheWaitInProgressAndTheNext) {
    using namespace std::chrono;
    constexpr int long_ms = 5000;
    for (const Kind kind : {Kind::after, Kind::each, Kind::until_a_wall_time}) {
        SCOPED_TRACE(kind == Kind::after  ? "alarm_after"
                     : kind == Kind::each ? "alarm_each"
                                          : "alarm_until");
        // The longer of the two: from the wake to the wait's end, and of the next wait, the
        // alarm set again of each kind before it.
        const auto wake_and_wait_again = [kind] {
            platform::Alarm* fresh = nullptr;
            EXPECT_FALSE(platform::open_alarm(fresh, false));
            std::atomic<bool> awake{false};
            std::thread waiting([&] {
                if (kind == Kind::until_a_wall_time) {
                    platform::alarm_until(*fresh, platform::calendar_time() + long_ms / 1000);
                } else if (kind == Kind::each) {
                    platform::alarm_each(*fresh, long_ms);
                } else {
                    platform::alarm_after(*fresh, long_ms);
                }
                platform::wait_alarm(*fresh);
                awake = true;
            });
            std::this_thread::sleep_for(milliseconds(50));
            EXPECT_FALSE(awake) << "the wait ended before the wake";
            const auto woken = steady_clock::now();
            platform::wake_for_good(*fresh);
            waiting.join();
            const auto later = steady_clock::now();
            platform::alarm_after(*fresh, long_ms);
            platform::alarm_each(*fresh, long_ms);
            platform::alarm_until(*fresh, platform::calendar_time() + long_ms / 1000);
            platform::wait_alarm(*fresh);
            const auto end = steady_clock::now();
            platform::close_alarm(fresh);
            return std::max<nanoseconds>(later - woken, end - later);
        };
        EXPECT_TRUE(testing::once_within(milliseconds{10}, wake_and_wait_again));
    }
}

// The ticks of a period keep its phase: a wait begun 7 ms after a tick of 20 ms ends at the
// next tick, 13 ms later, where an alarm set after the work would last all 20; and none ends
// before its tick. A loaded machine may hold the thread off its processor past a tick, which
// makes some waits longer (or, the tick missed, none at all); a wait of a period is never
// shorter than its period.
TEST_F(AlarmTest, TicksOfAPeriodKeepItsPhase) {
    using namespace std::chrono;
    constexpr milliseconds period{20};
    constexpr int ticks = 20;
    const auto start = steady_clock::now();
    int shorter_than_a_period = 0;
    for (int tick = 1; tick <= ticks; ++tick) {
        const auto before = steady_clock::now();
        wait_for(*alarm, Kind::each, static_cast<int>(period.count()));
        const auto after = steady_clock::now();
        EXPECT_GE(after - start, tick * period) << "tick " << tick << " early";
        // Below the period by more than Windows' timers may end early.
        shorter_than_a_period += tick > 1 && after - before < period * 3 / 4 ? 1 : 0;
        std::this_thread::sleep_for(milliseconds{7});
    }
    EXPECT_GE(shorter_than_a_period, (ticks - 1) / 2)
        << "of " << ticks - 1 << " waits begun after a tick's work";
}

// The wait ends as the wall clock reaches the second, and not before; at once for a time gone.
TEST_F(AlarmTest, UntilEndsOnTheSecond) {
    using namespace std::chrono;
    const auto lateness_at_the_next_second = [this] {
        const std::int64_t next = platform::calendar_time() + 1;
        platform::alarm_until(*alarm, next);
        platform::wait_alarm(*alarm);
        platform::clear_alarm(*alarm);
        const nanoseconds now = precise_now();
        const nanoseconds due = seconds{next};
        EXPECT_GE(now, due) << "early";
        return now - due;
    };
    EXPECT_TRUE(testing::once_within(milliseconds(50), lateness_at_the_next_second, 5, seconds{5}));
    const auto until_a_time_gone = [this] {
        const auto before = steady_clock::now();
        platform::alarm_until(*alarm, platform::calendar_time() - 5);
        platform::wait_alarm(*alarm);
        platform::clear_alarm(*alarm);
        return steady_clock::now() - before;
    };
    EXPECT_TRUE(testing::once_within(milliseconds(10), until_a_time_gone));
}

#ifdef _WIN32
// An alarm that follows the zone is ready at each change of the system's zone setting: the
// first, and the next, which a notice asked for again must tell too. A value of the test's own is
// set in the zone's key and taken out again.
TEST(Platform, AlarmUntilEndsAtEachChangeOfTheZoneSetting) {
    using namespace std::chrono;
    std::string saved;
    if (const char* zone = std::getenv("TZ")) {  // NOLINT(concurrency-mt-unsafe): one thread
        saved = zone;
    }
    ASSERT_EQ(_putenv_s("TZ", ""), 0);  // the system's zone, as a taker without TZ has it
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                         L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation",
                                         0, KEY_SET_VALUE, &key);
    platform::Alarm* alarm = nullptr;
    if (opened == ERROR_SUCCESS && !platform::open_alarm(alarm, true)) {
        for (DWORD change = 0; change < 2; ++change) {
            std::thread setting([&] {
                std::this_thread::sleep_for(milliseconds{200});
                RegSetValueExW(key, L"WakeupTestMark", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&change),  // NOLINT: Windows' form
                               sizeof change);
            });
            const auto before = steady_clock::now();
            platform::alarm_until(*alarm, platform::calendar_time() + 4);
            platform::wait_alarm(*alarm);
            platform::clear_alarm(*alarm);
            const auto slept = steady_clock::now() - before;
            setting.join();
            EXPECT_GE(slept, milliseconds{150}) << "change " << change << ": no sleep";
            EXPECT_LT(slept, seconds{2}) << "change " << change << ": slept on";
        }
        platform::close_alarm(alarm);
    }
    if (key != nullptr) {
        RegDeleteValueW(key, L"WakeupTestMark");
        RegCloseKey(key);
    }
    _putenv_s("TZ", saved.c_str());
    if (opened != ERROR_SUCCESS) {
        GTEST_SKIP() << "the zone's key cannot be written here (error " << opened
                     << "): not an administrator";
    }
}
#endif

#ifdef __linux__
// A descriptor's flags, -1 for one not open: fcntl's own form is a C vararg call.
int descriptor_flags(int fd) {
    return fcntl(fd, F_GETFD);  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

// The descriptors that the process has open.
std::vector<int> open_descriptors() {
    std::vector<int> found;
    for (int fd = 0; fd < 1024; ++fd) {
        if (descriptor_flags(fd) >= 0) {
            found.push_back(fd);
        }
    }
    return found;
}

// A thread's alarm is one descriptor, closed across an exec: no program that a taker runs
// inherits it.
TEST(Platform, AThreadsAlarmIsOneDescriptorNotInheritedByAnotherProgram) {
    const std::vector<int> before = open_descriptors();
    platform::Alarm* alarm = nullptr;
    ASSERT_FALSE(platform::open_alarm(alarm, false));
    const std::vector<int> after = open_descriptors();
    EXPECT_EQ(after.size(), before.size() + 1);
    for (const int fd : after) {
        if (std::find(before.begin(), before.end(), fd) == before.end()) {
            EXPECT_NE(descriptor_flags(fd) & FD_CLOEXEC, 0) << "descriptor " << fd;
        }
    }
    platform::close_alarm(alarm);
}

// A thread names itself as the system shows it: top -H and debuggers read this.
TEST(Platform, ThreadIsNamedAsTheSystemShows) {
    std::string shown;
    platform::Thread* thread = nullptr;
    ASSERT_FALSE(platform::start_thread(
        thread,
        [](void* into) {
            platform::name_this_thread("wakeup clock");
            std::ifstream comm("/proc/thread-self/comm");
            std::getline(comm, *static_cast<std::string*>(into));
        },
        &shown, 0));
    platform::join_thread(thread);
    EXPECT_EQ(shown, "wakeup clock");
}
#endif

// Standard output moved onto a pipe for the test's time, and put back.
class StandardOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::fflush(stdout), 0);
        saved = dup(1);
        ASSERT_GE(saved, 0);
    }

    void TearDown() override {
        std::fflush(stdout);
        std::clearerr(stdout);
        dup2(saved, 1);
        close(saved);
#ifndef _WIN32
        std::signal(SIGPIPE, SIG_DFL);
#endif
    }

    // Makes a new pipe standard output; keeps its reading end open when `with_reader`.
    void onto_a_pipe(bool with_reader) {
        std::array<int, 2> ends{};
#ifdef _WIN32
        ASSERT_EQ(_pipe(ends.data(), 4096, _O_BINARY), 0);
#else
        ASSERT_EQ(pipe(ends.data()), 0);
        std::signal(SIGPIPE, SIG_IGN);
#endif
        ASSERT_EQ(dup2(ends[1], 1), 1);
        close(ends[1]);
        if (with_reader) {
            reader = ends[0];
        } else {
            close(ends[0]);
        }
    }

    // What the reader has got.
    std::string read_back() {
        std::array<char, 64> buffer{};
        const auto n = read(reader, buffer.data(), static_cast<unsigned>(buffer.size()));
        close(reader);
        reader = -1;
        return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    }

private:
#ifdef _WIN32
    static int dup(int fd) {
        return _dup(fd);
    }
    static int dup2(int from, int to) {
        return _dup2(from, to) == 0 ? to : -1;
    }
    static int close(int fd) {
        return _close(fd);
    }
    static int read(int fd, char* buffer, unsigned size) {
        return _read(fd, buffer, size);
    }
    static int pipe(int* ends) {
        return _pipe(ends, 4096, _O_BINARY);
    }
#endif
    int saved = -1;
    int reader = -1;
};

// A pipe whose reader is gone (with SIGPIPE ignored, where there is one): the reason given is
// a broken pipe, on every system.
TEST_F(StandardOutput, WriteToAPipeWithoutReaderIsABrokenPipe) {
    onto_a_pipe(false);
    const std::error_code error = platform::write_out("lost\n");
    EXPECT_EQ(error, std::errc::broken_pipe) << error.message();
}

// A failed write leaves nothing behind that fails the next one: each stands on its own.
TEST_F(StandardOutput, WriteAfterAFailedOneStandsOnItsOwn) {
    onto_a_pipe(false);
    ASSERT_TRUE(platform::write_out("lost\n"));
    onto_a_pipe(true);
    const std::error_code error = platform::write_out("kept\n");
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(read_back(), "kept\n");
}

// Once standard output is closed, a write fails with EBADF and a second close does nothing.
// In a child process of its own, since the stream stays gone for the rest of the process.
TEST(PlatformDeathTest, AfterTheCloseAWriteIsABadDescriptorAndACloseNothing) {
    const auto close_write_close = [] {
        const std::error_code closed = platform::close_out();
        const std::error_code written = platform::write_out("late\n");
        const std::error_code closed_again = platform::close_out();
        const bool kept = !closed && written == std::errc::bad_file_descriptor && !closed_again;
        if (!kept) {
            platform::write_err("close: \"" + closed.message() + "\", write: \"" +
                                written.message() + "\", close again: \"" + closed_again.message() +
                                "\"\n");
        }
        std::exit(kept ? 0 : 1);  // NOLINT(concurrency-mt-unsafe): the child's one thread
    };
    EXPECT_EXIT(close_write_close(), ::testing::ExitedWithCode(0), "");
}

// A loop's alarm, opened for the test and closed after it, and its handle as a loop waits on it.
class LoopAlarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(platform::open_alarm(alarm, true, &handle));
    }

    void TearDown() override {
        if (alarm != nullptr) {
            platform::close_alarm(alarm);
        }
    }

    // Whether the handle is ready within `ms`, as a loop's wait sees it. On Windows the wait
    // that sees it also resets it, as a loop's does.
    [[nodiscard]] bool ready_within(int ms) const {
#ifdef _WIN32
        return WaitForSingleObject(handle, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
#else
        pollfd ready{handle, POLLIN, 0};
        return poll(&ready, 1, ms) == 1;
#endif
    }

    platform::Alarm* alarm = nullptr;
    platform::Handle handle{};
};

TEST_F(LoopAlarmTest, IsReadyWhenDueAndQuietOnceCleared) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    platform::alarm_after(*alarm, 30);
    EXPECT_FALSE(ready_within(0)) << "ready before it was due";
    ASSERT_TRUE(ready_within(2000));
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
    platform::clear_alarm(*alarm);
    EXPECT_FALSE(ready_within(50)) << "ready again with no alarm due";
}

TEST_F(LoopAlarmTest, UntilAWallTimeIsReadyThen) {
    const std::int64_t next_second = platform::calendar_time() + 1;
    platform::alarm_until(*alarm, next_second);
    ASSERT_TRUE(ready_within(2000));
    EXPECT_GE(platform::calendar_time(), next_second);
    platform::clear_alarm(*alarm);
    EXPECT_FALSE(ready_within(0));
}

// A loop that looks before the handle is ready does not block in the clearing, and the alarm
// set stays due.
TEST_F(LoopAlarmTest, ClearingEarlyNeitherWaitsNorEndsTheAlarm) {
    using namespace std::chrono;
    const auto clearing_before_the_alarm = [this] {
        platform::alarm_after(*alarm, 50);
        const auto start = steady_clock::now();
        platform::clear_alarm(*alarm);
        return steady_clock::now() - start;
    };
    EXPECT_TRUE(testing::once_within(milliseconds(20), clearing_before_the_alarm));
    platform::alarm_after(*alarm, 50);
    EXPECT_TRUE(ready_within(2000));
}

// Woken, the handle is ready once, and no later alarm makes it ready again.
TEST_F(LoopAlarmTest, WakeMakesItReadyOnceAndEndsTheAlarms) {
    platform::alarm_until(*alarm, platform::calendar_time() + 30);
    platform::wake_for_good(*alarm);
    ASSERT_TRUE(ready_within(1000));
    platform::clear_alarm(*alarm);
    platform::alarm_after(*alarm, 1);
    platform::alarm_until(*alarm, platform::calendar_time());
    EXPECT_FALSE(ready_within(100)) << "an alarm set after the wake";
}

#ifdef __linux__
namespace {

// A setting of an alarm, in a loop or on a thread, that a stop meets as it arms the timer.
struct ArmingCase {
    std::string name;
    void (*set)(platform::Alarm& alarm);
    bool in_a_loop;

    friend void PrintTo(const ArmingCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class StopWhileArming : public ::testing::TestWithParam<ArmingCase> {};

// The stop is not lost: the loop's handle is ready, or the thread's wait ends, at once, not at
// the alarm's time (a minute on, or a second for the period): within half a second.
TEST_P(StopWhileArming, IsNotLost) {
    const ArmingCase& row = GetParam();
    platform::Alarm* alarm = nullptr;
    platform::Handle handle{};
    ASSERT_FALSE(platform::open_alarm(alarm, true, row.in_a_loop ? &handle : nullptr));
    wake_before_arming.store(alarm);
    row.set(*alarm);
    EXPECT_EQ(wake_before_arming.load(), nullptr) << "the setting armed no timer";
    if (row.in_a_loop) {
        pollfd ready{handle, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 500), 1) << "the handle is not ready for the stop";
    } else {
        std::atomic<bool> ended{false};
        std::thread waiting([&] {
            platform::wait_alarm(*alarm);
            ended.store(true);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!ended.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(ended.load()) << "the wait did not end for the stop";
        platform::wake_for_good(*alarm);  // so that a wait that missed it ends, to be joined
        waiting.join();
    }
    platform::close_alarm(alarm);
}

void a_minute_on(platform::Alarm& alarm) {
    platform::alarm_until(alarm, platform::calendar_time() + 60);
}

void a_minute_after(platform::Alarm& alarm) {
    platform::alarm_after(alarm, 60'000);
}

void each_second(platform::Alarm& alarm) {
    platform::alarm_each(alarm, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, StopWhileArming,
    ::testing::Values(ArmingCase{"UntilAWallTimeInALoop", a_minute_on, true},
                      ArmingCase{"AfterAnElapsedTimeInALoop", a_minute_after, true},
                      ArmingCase{"EachSecondInALoop", each_second, true},
                      ArmingCase{"UntilAWallTimeOnAThread", a_minute_on, false},
                      ArmingCase{"AfterAnElapsedTimeOnAThread", a_minute_after, false},
                      ArmingCase{"EachSecondOnAThread", each_second, false}),
    [](const auto& row) { return row.param.name; });

}  // namespace
#endif

// What a failed stream call is reported as, from what the C library and the system said.
struct ReasonCase {
    std::string name;
    int errno_value;
    unsigned long system_error;
    int reason;

    friend void PrintTo(const ReasonCase& row, std::ostream* out) {
        *out << row.name;
    }
};

class FailureReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReason, IsTheOneToReport) {
    EXPECT_EQ(platform::failure_reason(GetParam().errno_value, GetParam().system_error),
              GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, FailureReason,
    ::testing::Values(
        // A failed write with no errno is a failure all the same, never a success.
        ReasonCase{"NoErrnoIsAnInputOutputError", 0, 0, EIO},
        ReasonCase{"NoErrnoWhateverTheSystemSaid", 0, 232, EIO},
        ReasonCase{"ErrnoAsItIs", ENOSPC, 0, ENOSPC},
        // The Windows C runtime's EINVAL for a pipe whose reader is gone, by the system's error.
        ReasonCase{"BrokenPipe", EINVAL, 109, EPIPE},
        ReasonCase{"PipeBeingClosed", EINVAL, 232, EPIPE},
        ReasonCase{"PipeNotConnected", EINVAL, 233, EPIPE},
        ReasonCase{"InvalidForAnotherReason", EINVAL, 87, EINVAL},
        ReasonCase{"PipeErrorWithAnotherErrno", EBADF, 109, EBADF}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace wakeup
