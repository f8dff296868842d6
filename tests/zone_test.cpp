// The clock on the real system while the system's zone is replaced, as timedatectl replaces it
// or as a hand rewrites it: in a child, this very test run again by unshare(1) in a user and
// mount namespace of its own, where /etc is a tmpfs of the test's, holding zone files that the
// test writes. So no root is needed, and the host's zone is left alone. (The namespace is
// made before the child starts, as a sanitizer's runtime may run threads of its own, and a
// process with threads cannot enter a user namespace.)
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wakeup/clock.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "tests/child_process.h"
#include "tests/once_within.h"
#include "tests/running_clock.h"

namespace wakeup {
namespace {

using namespace std::chrono;
using milliseconds_t = std::chrono::milliseconds;

// Two decimal digits of `value`.
std::string two_digits(std::int64_t value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// A zone file of one fixed offset, `offset_s` east of UTC, in the form that C libraries read
// (TZif version 2: no transitions, one type, and the rule for all times in its footer).
std::string zone_file(std::int64_t offset_s) {
    const std::int64_t east = offset_s < 0 ? -offset_s : offset_s;
    const std::string hours = two_digits(east / 3600);
    const std::string minutes = two_digits(east / 60 % 60);
    const std::string seconds = two_digits(east % 60);
    const std::string name = (offset_s < 0 ? "-" : "+") + hours + minutes + seconds;
    // POSIX counts west: the offset's sign the other way.
    const std::string posix =
        "<" + name + ">" + (offset_s < 0 ? "" : "-") + hours + ":" + minutes + ":" + seconds;
    const auto be32 = [](std::string& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xFFU));
        }
    };
    const auto block = [&](std::string& out) {
        out += "TZif2";
        out.append(15, '\0');
        const auto names = static_cast<std::uint32_t>(name.size() + 1);
        for (const std::uint32_t count : {0U, 0U, 0U, 0U, 1U, names}) {
            be32(out, count);
        }
        be32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(offset_s)));
        out.push_back('\0');  // not summer time
        out.push_back('\0');  // its name at 0
        out += name;
        out.push_back('\0');
    };
    std::string file;
    block(file);  // version 1's data, then version 2's: alike, with no transitions
    block(file);
    return file + "\n" + posix + "\n";
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Nine hours and half a minute east: a whole other hour, and an offset of no whole minutes.
constexpr std::int64_t tokyo_and_a_half_minute_s = std::int64_t{9} * 3600 + 30;
constexpr std::int64_t behind_s = std::int64_t{-5} * 3600;

// How /etc/localtime stands before the change: five hours behind UTC (so that a reading of the
// C library's UTC in a moment without a zone shows as a call), a file of its own or a link to
// /etc/zones/Current, which the change may replace or rewrite, as tzdata's upgrade does to the
// zone that a link names.
enum class Layout { file, link };

void pause_ms(int milliseconds) {
    std::this_thread::sleep_for(milliseconds_t(milliseconds));
}

// The ways in which systems change the zone, each to Tokyo's (a half minute more), but for the
// last, which changes another file of /etc.
struct Way {
    // cppcheck-suppress unusedStructMember ; the test's name
    const char* name;
    Layout layout;
    void (*change)();
    bool changes_the_zone;
};

const std::array<Way, 11> ways{{
    {"RenamedFile", Layout::file,
     [] {
         write_file("/etc/localtime.new", zone_file(tokyo_and_a_half_minute_s));
         rename("/etc/localtime.new", "/etc/localtime");
     },
     true},
    // As timedatectl does.
    {"RenamedLink", Layout::link,
     [] {
         static_cast<void>(symlink("zones/Tokyo", "/etc/localtime.new") == 0 &&
                           rename("/etc/localtime.new", "/etc/localtime") == 0);
     },
     true},
    {"Rewritten", Layout::file,
     [] { write_file("/etc/localtime", zone_file(tokyo_and_a_half_minute_s)); }, true},
    // As provisioning scripts and container images do, with a moment between, or none.
    {"RemovedThenLinked", Layout::link,
     [] {
         unlink("/etc/localtime");
         pause_ms(20);
         static_cast<void>(symlink("zones/Tokyo", "/etc/localtime") == 0);
     },
     true},
    {"RemovedThenWritten", Layout::file,
     [] {
         unlink("/etc/localtime");
         pause_ms(20);
         write_file("/etc/localtime", zone_file(tokyo_and_a_half_minute_s));
     },
     true},
    {"RemovedAndLinkedAtOnce", Layout::link,
     [] {
         unlink("/etc/localtime");
         static_cast<void>(symlink("zones/Tokyo", "/etc/localtime") == 0);
     },
     true},
    // cp onto the link writes its target.
    {"RewrittenThroughTheLink", Layout::link,
     [] { write_file("/etc/localtime", zone_file(tokyo_and_a_half_minute_s)); }, true},
    // As a tzdata upgrade replaces the zone file that the link names.
    {"TargetReplaced", Layout::link,
     [] {
         write_file("/etc/zones/Current.new", zone_file(tokyo_and_a_half_minute_s));
         rename("/etc/zones/Current.new", "/etc/zones/Current");
     },
     true},
    {"TargetRewritten", Layout::link,
     [] { write_file("/etc/zones/Current", zone_file(tokyo_and_a_half_minute_s)); }, true},
    // Within one second of the file's time: first to seven hours behind UTC (local time back,
    // no call), then to Tokyo's.
    {"RewrittenTwiceInASecond", Layout::file,
     [] {
         while (system_clock::now().time_since_epoch() % seconds(1) > milliseconds(300)) {
             pause_ms(20);
         }
         write_file("/etc/localtime", zone_file(std::int64_t{-7} * 3600));
         pause_ms(300);
         write_file("/etc/localtime", zone_file(tokyo_and_a_half_minute_s));
     },
     true},
    // Other files of /etc and of the zone's folder, many times: no change, and no wake.
    {"OtherFilesWritten", Layout::link,
     [] {
         for (int i = 0; i < 20; ++i) {
             write_file("/etc/hostname", "host" + std::to_string(i));
             write_file("/etc/zones/Other", zone_file(0));
         }
     },
     false},
}};

using testing::Calls;
using testing::Driver;
using testing::RunningClock;

struct Case {
    const Way* way;
    Driver driver;

    friend void PrintTo(const Case& c, std::ostream* out) {
        *out << c.way->name << testing::driver_name(c.driver);
    }
};

std::string name_of(const ::testing::TestParamInfo<Case>& info) {
    return info.param.way->name + testing::driver_name(info.param.driver);
}

Calls calls;

std::string reason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Makes a tmpfs of the child's own on /etc, holding the zones and /etc/localtime, laid out as
// `layout` says; empty, or why it could not.
std::string make_own_etc(Layout layout) {
    if (mount("zones", "/etc", "tmpfs", 0, "mode=0755") != 0) {
        return "no tmpfs of our own on /etc: " + reason(errno);
    }
    mkdir("/etc/zones", 0755);
    write_file("/etc/zones/Current", zone_file(behind_s));
    write_file("/etc/zones/Tokyo", zone_file(tokyo_and_a_half_minute_s));
    // Written long ago: the C library knows a file it read by its inode and its time to the
    // second, and a rewrite in the same second would be the same file to it.
    const std::array<timespec, 2> long_ago{{{1'000'000'000, 0}, {1'000'000'000, 0}}};
    if (layout == Layout::link) {
        if (symlink("zones/Current", "/etc/localtime") != 0) {
            return "no link /etc/localtime: " + reason(errno);
        }
        utimensat(AT_FDCWD, "/etc/zones/Current", long_ago.data(), 0);
    } else {
        write_file("/etc/localtime", zone_file(behind_s));
        utimensat(AT_FDCWD, "/etc/localtime", long_ago.data(), 0);
    }
    return "";
}

// The calls that should have come since `changed` (one within `bound` for the new zone's minute,
// or none), with the process's CPU and the loop's readies since: "ok", or what was wrong.
std::string judge_calls(const Way& way, steady_clock::time_point changed, milliseconds bound) {
    const std::lock_guard lock(calls.mutex);
    const std::size_t expected = way.changes_the_zone ? 1 : 0;
    if (calls.made.size() != expected) {
        return "calls after the change: " + std::to_string(calls.made.size()) + ", not " +
               std::to_string(expected);
    }
    if (expected == 0) {
        return "ok";
    }
    const auto& [when, minute] = calls.made.front();
    const auto late = duration_cast<milliseconds>(when - changed);
    const auto late_us = duration_cast<microseconds>(when - changed).count();
    std::cerr << "the call came " << late_us << " µs after the change, within " << bound.count()
              << " ms\n";
    if (late > bound) {
        return "the call came " + std::to_string(late.count()) +
               " ms after the change, not within " + std::to_string(bound.count()) + " ms";
    }
    // The new zone's minute, and its calendar time: local time there read second 0.
    const auto shifted = static_cast<std::time_t>(minute.time + tokyo_and_a_half_minute_s);
    std::tm expected_minute{};
    gmtime_r(&shifted, &expected_minute);
    if (expected_minute.tm_sec != 0 || expected_minute.tm_hour != minute.local.tm_hour ||
        expected_minute.tm_min != minute.local.tm_min || minute.local.tm_sec != 0) {
        std::array<char, 64> told{};
        std::strftime(told.data(), told.size(), "%H:%M:%S", &minute.local);
        return std::string("the call told ") + told.data() + ", not the new zone's minute";
    }
    return "ok";
}

// How soon a call must follow a change of the zone: within 50 ms, beyond what the machine held
// the process off meanwhile (`held_off`). Under an emulator, which translates each instruction
// of the watch's wake and the zone's reading, a busy machine stretches that work itself, past
// what a sleeping probe sees: 150 ms there. A look at the next tick, or a minute later, is far
// outside either.
milliseconds call_bound(const testing::HeldOff& held_off) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the clock's threads look at the zone
    const char* emulator = std::getenv("WAKEUP_ZONE_TEST_EMULATOR");
    const milliseconds own =
        emulator != nullptr && *emulator != '\0' ? milliseconds(150) : milliseconds(50);
    return own + duration_cast<milliseconds>(held_off.worst());
}

// The CPU time that this process has used so far.
microseconds cpu_used() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto of = [](const timeval& t) { return seconds(t.tv_sec) + microseconds(t.tv_usec); };
    return of(used.ru_utime) + of(used.ru_stime);
}

// Waits until the seconds to come hold no minute's start of either zone, so that the one call
// seen is the zone change's: the zones of whole hours begin their minutes at UTC second 0,
// Tokyo's (a half minute more) at 30, and a case takes about 3 s.
void away_from_both_minutes() {
    const auto into_half_minute = [] { return std::time(nullptr) % 30; };
    while (into_half_minute() < 2 || into_half_minute() > 24) {
        pause_ms(200);
    }
}

// The child's part, in its own namespaces; returns what to tell the parent.
std::string change_the_zone_under_a_clock(const Case& c) {
    if (std::string why = make_own_etc(c.way->layout); !why.empty()) {
        return why;
    }
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    tzset();
    away_from_both_minutes();
    std::optional<RunningClock> clock;
    clock.emplace(c.driver, calls);
    if (clock->error) {
        return "the clock did not start: " + clock->error.message();
    }
    pause_ms(300);  // the clock asleep
    std::optional<testing::HeldOff> held_off;
    held_off.emplace();
    c.way->change();
    const auto changed = steady_clock::now();
    const int readies_before = clock->readies.load();
    const microseconds cpu_before = cpu_used();
    pause_ms(500);
    const milliseconds bound = call_bound(*held_off);  // whatever the pacing
    held_off.reset();
    pause_ms(1100);
    // A clock that spins after a change takes a core: 1.6 s of CPU.
    const microseconds cpu = cpu_used() - cpu_before;
    const int readies = clock->readies.load() - readies_before;
    clock.reset();
    std::string told = judge_calls(*c.way, changed, bound);
    if (told == "ok" && cpu > milliseconds(200)) {
        told = "the process used " + std::to_string(cpu.count()) + " µs of CPU in 1.6 s";
    }
    if (told == "ok" && readies > (c.way->changes_the_zone ? 2 : 0)) {
        told = "the loop's handle was ready " + std::to_string(readies) + " times";
    }
    return told;
}

class ZoneReplaced : public ::testing::TestWithParam<Case> {};

// What the child prints before its result, which the parent looks for among gtest's lines.
constexpr std::string_view told_mark = "zone replaced: ";

// Runs this test again, in the namespaces, as the child; what it told, or why it could not run.
std::string run_as_child(const std::string& test) {
    std::array<char, 4096> self{};
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::array<int, 2> pipe_ends{};
    if (length <= 0 || pipe(pipe_ends.data()) != 0) {
        return "no way to run the child: " + reason(errno);
    }
    // The command: unshare, the emulator this test runs under (if any), this test. Root needs
    // no user namespace, which a process in a chroot may not make (as in a fresh system's).
    std::vector<std::string> words{"unshare", "--mount", "--propagation", "private"};
    if (geteuid() != 0) {
        words.insert(words.begin() + 1, {"--user", "--map-root-user"});
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    if (const char* emulator = std::getenv("WAKEUP_ZONE_TEST_EMULATOR")) {
        std::istringstream split(emulator);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
    }
    words.emplace_back(self.data());
    words.push_back("--gtest_filter=" + test);
    std::vector<char*> arguments;
    arguments.reserve(words.size() + 1);
    for (std::string& word : words) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        setenv("WAKEUP_ZONE_CHILD", "1", 1);  // NOLINT(concurrency-mt-unsafe): before the exec
        // The one case it is given, whatever share of the cases this run has.
        unsetenv("GTEST_TOTAL_SHARDS");  // NOLINT(concurrency-mt-unsafe)
        unsetenv("GTEST_SHARD_INDEX");   // NOLINT(concurrency-mt-unsafe)
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string output;
    std::array<char, 256> chunk{};
    for (ssize_t got = 0; (got = read(pipe_ends[0], chunk.data(), chunk.size())) > 0;) {
        output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t mark = output.find(told_mark);
    if (mark == std::string::npos) {
        return "skip: unshare ran no child (status " + std::to_string(status) +
               "): no user and mount namespaces here";
    }
    const std::size_t from = mark + told_mark.size();
    return output.substr(from, output.find('\n', from) - from);
}

// Runs `child` as the child, in the namespaces, or, as the parent, runs the child up to three
// times while its call comes late; expects "ok" of it.
template <typename Child>
void in_namespaces(Child child) {
    if (std::getenv("WAKEUP_ZONE_CHILD") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        // Told once done: a child that it forks must find nothing of it in the stream's buffer.
        const std::string told = child();
        std::cout << told_mark << told << std::endl;
        return;
    }
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    // A loaded machine may hold the clock off its processor past the bound in one run; a fault
    // misses it in every run, or makes no call, or the wrong one.
    std::string told;
    for (int run = 0; run < 3; ++run) {
        told = run_as_child(std::string(test.test_suite_name()) + "." + test.name());
        if (told.rfind("the call came ", 0) != 0) {
            break;
        }
    }
    if (told.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << told;
    }
    EXPECT_EQ(told, "ok");
}

TEST_P(ZoneReplaced, IsFollowedAtOnceWithTheNewZonesMinute) {
    in_namespaces([] { return change_the_zone_under_a_clock(GetParam()); });
}

// A child after a fork makes and ends clocks of its own, which follow the zone, and ends its
// copy of the parent's: the parent's clock still follows the zone at once.
std::string fork_then_change_the_zone() {
    if (std::string why = make_own_etc(Layout::link); !why.empty()) {
        return why;
    }
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    away_from_both_minutes();
    // The parent's clock, in a loop of the test's own, here, as the child has no thread of it.
    auto parents = std::make_unique<LoopClock>();
    if (parents->start(&testing::record, &calls)) {
        return "the clock did not start";
    }
    const pid_t child = fork();
    if (child == 0) {
        parents.reset();  // the child's copy
        Calls own;
        int status = 1;
        {
            const RunningClock mine(Driver::loop, own);
            pause_ms(100);
            // An hour ahead of the zone before: a call in both, which the parent forgets.
            write_file("/etc/localtime.new", zone_file(behind_s + 3600));
            rename("/etc/localtime.new", "/etc/localtime");
            // Its call, however long a busy emulator takes to it (the parent's bounds the time),
            // and no second one.
            const auto called = [&own] {
                const std::lock_guard lock(own.mutex);
                return !own.made.empty();
            };
            for (int waited = 0; !called() && waited < 2000; waited += 10) {
                pause_ms(10);
            }
            pause_ms(200);
            const std::lock_guard lock(own.mutex);
            status = mine.error || own.made.size() != 1 ? 1 : 0;
        }
        _exit(status);
    }
    int status = -1;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the child's own clock did not follow the zone";
    }
    const auto dispatch_for = [&](milliseconds span) {
        const auto until = steady_clock::now() + span;
        while (steady_clock::now() < until) {
            pollfd ready{parents->handle(), POLLIN, 0};
            if (poll(&ready, 1, 10) == 1) {
                parents->dispatch();
            }
        }
    };
    dispatch_for(milliseconds(200));
    {
        const std::lock_guard lock(calls.mutex);
        calls.made.clear();
    }
    const testing::HeldOff held_off;
    ways[1].change();  // RenamedLink
    const auto changed = steady_clock::now();
    dispatch_for(milliseconds(500));
    parents.reset();
    return judge_calls(ways[1], changed, call_bound(held_off));
}

TEST(ZoneFollowed, ByTheParentAfterAChildsClocksEnded) {
    in_namespaces(fork_then_change_the_zone);
}

// A stopped loop clock's handle, once a dispatch said the stop, stays quiet at a change of the
// zone that another clock, still running, follows.
std::string stop_then_change_the_zone() {
    if (std::string why = make_own_etc(Layout::link); !why.empty()) {
        return why;
    }
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    LoopClock stopped;
    LoopClock running;
    if (stopped.start(&testing::record, &calls) || running.start(&testing::record, &calls)) {
        return "the clocks did not start";
    }
    stopped.stop();
    if (stopped.dispatch()) {
        return "the stopped clock's dispatch said it runs";
    }
    ways[1].change();  // RenamedLink
    const auto ready_within = [](const LoopClock& clock, int ms) {
        pollfd ready{clock.handle(), POLLIN, 0};
        return poll(&ready, 1, ms) == 1;
    };
    if (!ready_within(running, 500)) {
        return "the running clock did not see the change";
    }
    return ready_within(stopped, 200) ? "the stopped clock's handle was ready" : "ok";
}

TEST(ZoneFollowed, NotByAStoppedLoopClock) {
    in_namespaces(stop_then_change_the_zone);
}

// A loop clock's dispatch has looked (its handle cleared) and sets the handle for the next
// minute, while the zone changes and another clock's worker reads the watch first: the
// setting, which replaces the wake that the reader gave, must leave the handle ready all the
// same. Driven step by step through the platform layer, as no timing would show it.
std::string change_while_a_loop_sets_its_alarm() {
    if (std::string why = make_own_etc(Layout::link); !why.empty()) {
        return why;
    }
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    platform::Alarm* alarm = nullptr;
    platform::Handle handle{};
    platform::Alarm* other = nullptr;
    if (platform::open_alarm(alarm, true, &handle) || platform::open_alarm(other, true)) {
        return "no alarms";
    }
    platform::clear_alarm(*alarm);  // the loop's dispatch, before its look
    // Rewritten in place: the watches stay as they were, and tell of nothing more.
    write_file("/etc/zones/Current", zone_file(tokyo_and_a_half_minute_s));
    // The other clock's wait ends at the change, which it reads, waking the loop's alarm.
    platform::alarm_until(*other, platform::calendar_time() + 3600);
    platform::wait_alarm(*other);
    // The loop's dispatch, done looking, sets the handle for the next minute.
    platform::alarm_until(*alarm, platform::calendar_time() + 60);
    pollfd ready{handle, POLLIN, 0};
    const bool seen = poll(&ready, 1, 200) == 1;
    platform::close_alarm(other);
    platform::close_alarm(alarm);
    return seen ? "ok" : "the change was lost to the alarm's setting";
}

TEST(ZoneFollowed, ByALoopWhoseAlarmIsSetAsAnotherClockReadsTheChange) {
    in_namespaces(change_while_a_loop_sets_its_alarm);
}

// The program itself, as the zone is removed and made again while it sleeps, as provisioning
// scripts do: it wakes once, at once, and goes to work. (Its own run under a set clock is the
// program's tests'; this is the zone's.)
std::string program_while_the_zone_is_remade() {
    if (std::string why = make_own_etc(Layout::link); !why.empty()) {
        return why;
    }
    away_from_both_minutes();
    testing::ChildOptions options;
    // Through env(1), which finds the emulator the test runs under, if any, on the PATH.
    options.program = "/usr/bin/env";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    if (const char* emulator = std::getenv("WAKEUP_ZONE_TEST_EMULATOR")) {
        std::istringstream split(emulator);
        for (std::string word; split >> word;) {
            options.arguments.push_back(word);
        }
    }
    options.arguments.emplace_back(WAKEUP_PROGRAM);
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};  // no TZ: the system's zone
    options.timeout_s = 15;
    // Removed well into its sleep, and made again a second and a half later: a look each second
    // falls in between, and must take no zone for the C library's UTC.
    std::thread changing([] {
        pause_ms(1500);
        unlink("/etc/localtime");
        pause_ms(1500);
        static_cast<void>(symlink("zones/Tokyo", "/etc/localtime") == 0);
    });
    const testing::ChildResult result = testing::run_child(options);
    changing.join();
    const double changed_s = 3.0;  // once the new link is made, from about the child's start
    std::string lines;
    for (const testing::Line& line : result.lines) {
        lines += line.text;
    }
    if (result.exit_status != 0 || lines != "zzz...\nwake up!!!\ngo to work...\n") {
        return "the program ended with status " + std::to_string(result.exit_status) +
               " and said: " + lines + result.error_output;
    }
    // At once, which the test's own times, taken from about the child's start, put a little
    // either side of the change; a look in the gap, at second 2, would be too early.
    const double woke_s = result.lines[1].at_s;
    if (woke_s < changed_s - 0.2 || woke_s > changed_s + 1.2) {
        return "it woke " + std::to_string(woke_s - changed_s) + " s after the change";
    }
    return "ok";
}

TEST(ZoneFollowed, ByTheProgramAsTheZoneIsRemadeWhileItSleeps) {
    in_namespaces(program_while_the_zone_is_remade);
}

// A day's clock while the zone moves local time over midnight: from 23:00 to 01:00 of the next
// day begins it at once; from 01:00 back to 23:00 of the day before tells it at once to a taker
// who asks. The zones are chosen from the time of day now, so that local time reads so.
struct MidnightCase {
    // cppcheck-suppress unusedStructMember ; the test's name
    std::string name;
    std::int64_t local_before_s;  // into the local day, before the change
    std::int64_t moves_s;         // the new zone's offset less the old one's
    wakeup::Calls calls;
    Why why;
    testing::Form form;
};

// An offset from -12 to +12 hours at which local time now reads `into_day_s` into its day.
std::int64_t offset_reading(std::int64_t into_day_s) {
    constexpr std::int64_t day_s = 86'400;
    constexpr std::int64_t half_day_s = day_s / 2;
    const std::int64_t into_utc_day = std::time(nullptr) % day_s;
    return ((into_day_s - into_utc_day + half_day_s) % day_s + day_s) % day_s - half_day_s;
}

std::string move_the_zone_over_midnight(const MidnightCase& c) {
    if (std::string why = make_own_etc(Layout::link); !why.empty()) {
        return why;
    }
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    const std::int64_t before_s = offset_reading(c.local_before_s);
    write_file("/etc/zones/Current", zone_file(before_s));
    testing::Starts starts;
    std::optional<testing::RunningPeriod> clock;
    clock.emplace(c.form, Period::day(), c.calls, starts);
    if (clock->error) {
        return "the clock did not start: " + clock->error.message();
    }
    const std::optional<Start> today = Clock(Period::day()).now();
    pause_ms(300);
    std::optional<testing::HeldOff> held_off;
    held_off.emplace();
    write_file("/etc/zones/Next", zone_file(before_s + c.moves_s));
    std::rename("/etc/zones/Next", "/etc/zones/Current");  // as tzdata's upgrade does
    const auto changed = steady_clock::now();
    pause_ms(500);
    const milliseconds bound = call_bound(*held_off);
    held_off.reset();
    clock.reset();
    const std::lock_guard lock(starts.mutex);
    if (starts.told.size() != 1 || !today) {
        return "starts told after the change: " + std::to_string(starts.told.size()) + ", not 1";
    }
    const auto& [when, start] = starts.told.front();
    const auto late = duration_cast<milliseconds>(when - changed);
    if (late > bound) {
        return "the call came " + std::to_string(late.count()) +
               " ms after the change, not within " + std::to_string(bound.count()) + " ms";
    }
    const int day_moved = c.moves_s > 0 ? 1 : -1;
    std::tm expected{};
    const auto then = static_cast<std::time_t>(today->time + before_s + 43'200 +
                                               std::int64_t{day_moved} * 86'400);
    gmtime_r(&then, &expected);
    if (start.why != c.why || start.local.tm_mday != expected.tm_mday || start.local.tm_hour != 0 ||
        start.local.tm_min != 0 || start.local.tm_sec != 0) {
        return "told day " + std::to_string(start.local.tm_mday) + " at " +
               std::to_string(start.local.tm_hour) + "h, why " +
               std::to_string(static_cast<int>(start.why)) + "; not the new zone's midnight of " +
               std::to_string(expected.tm_mday);
    }
    return "ok";
}

class ZoneOverMidnight : public ::testing::TestWithParam<MidnightCase> {};

constexpr std::int64_t hour_s = 3600;

TEST_P(ZoneOverMidnight, BeginsOrTellsTheNewDayAtOnce) {
    in_namespaces([] { return move_the_zone_over_midnight(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Zone, ZoneOverMidnight,
                         ::testing::Values(MidnightCase{"ForwardOnAWorker", hour_s * 23, hour_s * 2,
                                                        wakeup::Calls::at_starts, Why::period_began,
                                                        testing::Form::worker},
                                           MidnightCase{"ForwardInALoop", hour_s * 23, hour_s * 2,
                                                        wakeup::Calls::at_starts, Why::period_began,
                                                        testing::Form::loop},
                                           MidnightCase{"BackOnAWorker", hour_s, -hour_s * 2,
                                                        wakeup::Calls::also_when_moved,
                                                        Why::zone_changed, testing::Form::worker},
                                           MidnightCase{"BackInALoop", hour_s, -hour_s * 2,
                                                        wakeup::Calls::also_when_moved,
                                                        Why::zone_changed, testing::Form::loop}),
                         [](const auto& row) { return row.param.name; });

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Way& way : ways) {
        for (const Driver driver : {Driver::each_second, Driver::each_minute, Driver::loop}) {
            all.push_back({&way, driver});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Zone, ZoneReplaced, ::testing::ValuesIn(cases()), name_of);

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The zone's watch is the process's one, whatever the number of clocks that follow it, kept
// once made: a clock on its own thread costs its timer, one in a loop its timer and its
// epoll set; and a stopped clock's destruction does not wait for the kernel to close a watch.
TEST(ZoneWatch, IsOneDescriptorForAllTheClocks) {
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
    const std::size_t at_first = open_descriptors();
    auto first = std::make_unique<Clock>(Pacing::each_minute);
    ASSERT_FALSE(first->start());
    EXPECT_EQ(open_descriptors(), at_first + 2) << "its timer and the zone's watch";
    first->stop();
    first.reset();
    const std::size_t before = open_descriptors();
    EXPECT_EQ(before, at_first + 1) << "the watch, kept";
    // As prompt as any stopped clock's (PromptStop's bound, which holds under an emulator too);
    // a watch closed there would add the kernel's wait for its readers (up to 20 ms seen).
    const auto destruction_after_the_stop = [] {
        auto clock = std::make_unique<Clock>(Pacing::each_minute);
        EXPECT_FALSE(clock->start());
        clock->stop();
        const auto destroyed = steady_clock::now();
        clock.reset();
        return steady_clock::now() - destroyed;
    };
    EXPECT_TRUE(testing::once_within(milliseconds(10), destruction_after_the_stop));
    EXPECT_EQ(open_descriptors(), before);
    {
        std::vector<std::unique_ptr<Clock>> threaded;
        std::vector<std::unique_ptr<LoopClock>> looped;
        for (int i = 0; i < 3; ++i) {
            threaded.push_back(std::make_unique<Clock>(Pacing::each_minute));
            ASSERT_FALSE(threaded.back()->start());
            looped.push_back(std::make_unique<LoopClock>());
            ASSERT_FALSE(looped.back()->start(&testing::record, &calls));
        }
        EXPECT_EQ(open_descriptors(), before + std::size_t{3} * 3);
    }
    EXPECT_EQ(open_descriptors(), before) << "a descriptor outlived the clocks";
}

// The process's inotify instances.
int watches_held() {
    int held = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        held += std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:inotify"
                    ? 1
                    : 0;
    }
    return held;
}

bool holds_a_watch() {
    return watches_held() > 0;
}

// Runs `body` in a child of a fork, which holds no watch of its parent's (whatever an earlier
// test of this process made), and expects "ok" of it.
template <typename Body>
void without_a_watch(Body body) {
    EXPECT_EXIT(
        {
            const std::string told = holds_a_watch() ? "the child holds a watch" : body();
            std::cerr << told << std::endl;
            std::_Exit(told == "ok" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A zone that TZ names holds: no watch is made.
TEST(ZoneWatch, IsNotMadeWithTZSet) {
    without_a_watch([] {
        setenv("TZ", "UTC0", 1);  // NOLINT(concurrency-mt-unsafe): the child's one thread
        Clock threaded(Pacing::each_minute);
        LoopClock looped;
        if (threaded.start() || looped.start(&testing::record, &calls)) {
            return std::string("the clocks did not start");
        }
        return std::string(holds_a_watch() ? "a watch was made" : "ok");
    });
}

// A plugin with the clock inside, loaded, run and unloaded 50 times, as a status bar reloads its
// modules: the zone's watch goes with each unload, and the plugin with it. With a shared clock,
// which this test's program holds too, the clock stays loaded, and its one watch with it.
TEST(ZoneWatch, GoesWithAPluginUnloaded) {
#ifdef WAKEUP_TEST_SHARED_CLOCK
    constexpr int kept = 1;
#else
    constexpr int kept = 0;
#endif
    without_a_watch([] {
        unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
        for (int run = 0; run < 50; ++run) {
            void* plugin = dlopen(WAKEUP_CLOCK_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            if (plugin == nullptr) {
                // NOLINTNEXTLINE(concurrency-mt-unsafe): the child's one thread
                return std::string("no plugin: ") + dlerror();
            }
            using PluginRun = int (*)();
            void* found = dlsym(plugin, "wakeup_test_plugin_run");
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how dlsym hands it
            const auto run_it = reinterpret_cast<PluginRun>(found);
            if (run_it == nullptr || run_it() != 0) {
                return std::string("the plugin's clock did not run");
            }
            if (watches_held() != 1) {
                return "the plugin's run holds " + std::to_string(watches_held()) + " watches";
            }
            dlclose(plugin);
            if (void* still = dlopen(WAKEUP_CLOCK_PLUGIN, RTLD_NOW | RTLD_NOLOAD)) {
                dlclose(still);
                return std::string("the plugin stayed loaded");
            }
            if (watches_held() != kept) {
                return "after " + std::to_string(run + 1) + " unloads, " +
                       std::to_string(watches_held()) + " watches held";
            }
        }
        return std::string("ok");
    });
}

// With room for a clock's own descriptors but not the watch, start says so, and leaves nothing
// open; once there is room, a clock starts and follows the zone.
TEST(ZoneWatch, NoRoomForItIsSaidByStart) {
    without_a_watch([] {
        unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
        std::ostringstream wrong;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit before = limit;
        const std::size_t open = open_descriptors();
        // The lowest descriptor free: with a limit one past it, a clock has room for its timer
        // alone, and one in a loop for its timer and its epoll set, as the next ones are free.
        const int free = dup(STDIN_FILENO);
        close(free);
        const auto start_with_room_for = [&](int descriptors, auto start) {
            rlimit room = limit;
            room.rlim_cur = static_cast<rlim_t>(free) + static_cast<rlim_t>(descriptors);
            setrlimit(RLIMIT_NOFILE, &room);
            const std::error_code error = start();
            setrlimit(RLIMIT_NOFILE, &before);
            return error;
        };
        for (const Pacing pacing : {Pacing::each_minute, Pacing::each_second}) {
            Clock clock(pacing);
            const std::error_code error = start_with_room_for(1, [&] { return clock.start(); });
            if (error != std::errc::too_many_files_open) {
                wrong << (pacing == Pacing::each_minute ? "paced each minute: "
                                                        : "paced each second: ")
                      << error.message() << "; ";
            }
        }
        LoopClock looped;
        const std::error_code error =
            start_with_room_for(2, [&] { return looped.start(&testing::record, &calls); });
        if (error != std::errc::too_many_files_open) {
            wrong << "in a loop: " << error.message() << "; ";
        }
        if (open_descriptors() != open) {
            wrong << "descriptors left open; ";
        }
        Clock clock(Pacing::each_minute);
        if (clock.start() || !holds_a_watch()) {
            wrong << "no watch once there is room";
        }
        return wrong.str().empty() ? std::string("ok") : wrong.str();
    });
}

}  // namespace
}  // namespace wakeup
