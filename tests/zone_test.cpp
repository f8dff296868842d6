// The clock on the real system while the system's zone is replaced, as timedatectl replaces it
// or as a hand rewrites it: in a child, this very test run again by unshare(1) in a user and
// mount namespace of its own, where /etc is a tmpfs of the test's, holding zone files that the
// test writes. So no root is needed, and the host's zone is left alone. (The namespace is
// made before the child starts, as a sanitizer's runtime may run threads of its own, and a
// process with threads cannot enter a user namespace.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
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
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/once_within.h"
#include "tests/running_clock.h"

namespace wakeup {
namespace {

using namespace std::chrono;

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

// How the zone is replaced.
enum class Replacement {
    renamed_file,  // a new file renamed over it
    renamed_link,  // a new link to a zone renamed over it, as timedatectl does
    rewritten,     // the file itself written anew
};

using testing::Calls;
using testing::Driver;
using testing::RunningClock;

struct Case {
    Replacement replacement;
    Driver driver;
};

std::string name_of(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    const char* how = c.replacement == Replacement::renamed_file   ? "RenamedFile"
                      : c.replacement == Replacement::renamed_link ? "RenamedLink"
                                                                   : "Rewritten";
    return how + testing::driver_name(c.driver);
}

// Nine hours and half a minute east: a whole other hour, and an offset of no whole minutes.
constexpr std::int64_t tokyo_and_a_half_minute_s = 9 * 3600 + 30;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

Calls calls;

std::string reason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Makes a tmpfs of the child's own on /etc, holding the zones and /etc/localtime, UTC's, laid
// out for `replacement`; empty, or why it could not.
std::string make_own_etc(Replacement replacement) {
    if (mount("zones", "/etc", "tmpfs", 0, "mode=0755") != 0) {
        return "no tmpfs of our own on /etc: " + reason(errno);
    }
    mkdir("/etc/zones", 0755);
    write_file("/etc/zones/UTC", zone_file(0));
    write_file("/etc/zones/Tokyo", zone_file(tokyo_and_a_half_minute_s));
    if (replacement == Replacement::renamed_link) {
        if (symlink("zones/UTC", "/etc/localtime") != 0) {
            return "no link /etc/localtime: " + reason(errno);
        }
    } else {
        write_file("/etc/localtime", zone_file(0));
        // Written long ago: the C library knows a file it read by its inode and its time to
        // the second, and a rewrite in the same second would be the same file to it.
        const std::array<timespec, 2> long_ago{{{1'000'000'000, 0}, {1'000'000'000, 0}}};
        utimensat(AT_FDCWD, "/etc/localtime", long_ago.data(), 0);
    }
    return "";
}

void replace_zone(Replacement replacement) {
    switch (replacement) {
        case Replacement::renamed_file:
            write_file("/etc/localtime.new", zone_file(tokyo_and_a_half_minute_s));
            rename("/etc/localtime.new", "/etc/localtime");
            break;
        case Replacement::renamed_link:
            // Its failure shows as the call that does not come.
            static_cast<void>(symlink("zones/Tokyo", "/etc/localtime.new") == 0 &&
                              rename("/etc/localtime.new", "/etc/localtime") == 0);
            break;
        case Replacement::rewritten:
            write_file("/etc/localtime", zone_file(tokyo_and_a_half_minute_s));
            break;
    }
}

// The one call that should have come since `replaced`, within `bound`, for the new zone's
// minute: "ok", or what was wrong.
std::string judge_calls(steady_clock::time_point replaced, milliseconds bound) {
    const std::lock_guard lock(calls.mutex);
    if (calls.made.size() != 1) {
        return "calls after the zone was replaced: " + std::to_string(calls.made.size()) +
               ", not one";
    }
    const auto& [when, minute] = calls.made.front();
    const auto late = duration_cast<milliseconds>(when - replaced);
    const auto late_us = duration_cast<microseconds>(when - replaced).count();
    std::cerr << "the call came " << late_us << " µs after the zone was replaced\n";
    if (late > bound) {
        return "the call came " + std::to_string(late.count()) + " ms after the zone was replaced";
    }
    // The new zone's minute, and its calendar time: local time there read second 0.
    const auto shifted = static_cast<std::time_t>(minute.time + tokyo_and_a_half_minute_s);
    std::tm expected{};
    gmtime_r(&shifted, &expected);
    if (expected.tm_sec != 0 || expected.tm_hour != minute.local.tm_hour ||
        expected.tm_min != minute.local.tm_min || minute.local.tm_sec != 0) {
        std::array<char, 64> told{};
        std::strftime(told.data(), told.size(), "%H:%M:%S", &minute.local);
        return std::string("the call told ") + told.data() + ", not the new zone's minute";
    }
    return "ok";
}

// The child's part, in its own namespaces; returns what to tell the parent.
std::string replace_the_zone_under_a_clock(const Case& c) {
    if (std::string why = make_own_etc(c.replacement); !why.empty()) {
        return why;
    }
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    tzset();
    // Away from a minute's start of either zone for the two seconds to come (the new one's
    // seconds read 30 more), so that the one call seen is the zone change's.
    while (std::time(nullptr) % 60 < 5 || std::time(nullptr) % 60 > 25) {
        std::this_thread::sleep_for(milliseconds(200));
    }
    std::optional<RunningClock> clock;
    clock.emplace(c.driver, calls);
    if (clock->error) {
        return "the clock did not start: " + clock->error.message();
    }
    std::this_thread::sleep_for(milliseconds(300));  // the clock asleep
    const auto replaced = steady_clock::now();
    replace_zone(c.replacement);
    const milliseconds bound =
        c.driver == Driver::each_second ? milliseconds(1050) : milliseconds(50);
    std::this_thread::sleep_for(bound + milliseconds(500));
    clock.reset();
    return judge_calls(replaced, bound);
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

TEST_P(ZoneReplaced, IsFollowedAtOnceWithTheNewZonesMinute) {
    if (std::getenv("WAKEUP_ZONE_CHILD") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        std::cout << told_mark << replace_the_zone_under_a_clock(GetParam()) << std::endl;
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

INSTANTIATE_TEST_SUITE_P(Zone, ZoneReplaced,
                         ::testing::Values(Case{Replacement::renamed_file, Driver::each_second},
                                           Case{Replacement::renamed_file, Driver::each_minute},
                                           Case{Replacement::renamed_file, Driver::loop},
                                           Case{Replacement::renamed_link, Driver::each_second},
                                           Case{Replacement::renamed_link, Driver::each_minute},
                                           Case{Replacement::renamed_link, Driver::loop},
                                           Case{Replacement::rewritten, Driver::each_second},
                                           Case{Replacement::rewritten, Driver::each_minute},
                                           Case{Replacement::rewritten, Driver::loop}),
                         name_of);

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The zone's watch is the process's one, whatever the number of clocks that follow it, kept
// once made: a clock aimed at each minute costs its timer, one in a loop its timer and its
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

}  // namespace
}  // namespace wakeup
