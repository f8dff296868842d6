#include "tests/child_process.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill() is POSIX
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace wakeup::testing {
namespace {

using steady = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        reset();
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    [[nodiscard]] int get() const {
        return fd_;
    }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Pipe make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe2");
    }
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// A pipe whose writing end is non-blocking and already holds all that the pipe can take.
Pipe make_full_pipe() {
    Pipe pipe = make_pipe();
    // NOLINTNEXTLINE(*-vararg): fcntl is the system's
    if (::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK) != 0) {
        throw_errno("fcntl");
    }
    const std::array<char, 4096> block{};
    while (::write(pipe.write.get(), block.data(), block.size()) > 0) {
    }
    if (errno != EAGAIN) {
        throw_errno("write");
    }
    return pipe;
}

// A pseudo-terminal: the terminal's side to read, and the side a program writes to.
Pipe make_terminal() {
    Descriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0 || ::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0) {
        throw_errno("posix_openpt");
    }
    std::array<char, 128> name{};
    if (::ptsname_r(terminal.get(), name.data(), name.size()) != 0) {
        throw_errno("ptsname_r");
    }
    // Nobody's controlling terminal, unless the child makes it its own.
    Descriptor program_side(
        ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));  // NOLINT(*-vararg)
    if (program_side.get() < 0) {
        throw_errno("open pseudo-terminal");
    }
    return Pipe{std::move(terminal), std::move(program_side)};
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        // execve takes char*, and changes nothing through it.
        pointers.push_back(const_cast<char*>(s.c_str()));  // NOLINT(*-const-cast)
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool limit(int resource, const std::optional<rlim_t>& value) {
    if (!value) {
        return true;
    }
    const rlimit both{*value, *value};
    return ::setrlimit(resource, &both) == 0;
}

// The system call filter's name for this processor's calls, where the filter knows them.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t this_architecture = 0;
#endif

// Makes every later close(1) of this process and its programs fail with EIO, and do nothing:
// a filter of system calls reaches the C library's own calls, which a preloaded close would
// not. Async-signal-safe.
bool fail_closes_of_output() {
    // cppcheck-suppress knownConditionTrueFalse ; as the processor has it
    if (this_architecture == 0) {
        return false;
    }
    // The low half of the first argument, the descriptor.
    constexpr std::uint32_t first_argument =
        offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    // NOLINTBEGIN(*-signed-bitwise, hicpp-*): the kernel's own macros
    std::array<sock_filter, 9> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, first_argument),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    // NOLINTEND(*-signed-bitwise, hicpp-*)
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // NOLINTBEGIN(*-vararg): prctl is the system's
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
    // NOLINTEND(*-vararg)
}

// libfaketime keeps a semaphore and shared memory in /dev/shm named by the process id, which a
// child that is killed, or that execs, leaves behind, and on which a later process of the same
// id fails ("shm_open failed: File exists"), another user's too, whose files this one cannot
// remove. So each child has a /dev/shm of its own, which goes with it, where namespaces serve: a
// mount namespace (root's), or a user's with one; elsewhere its id's files are removed before it
// starts and after it ends (see run_child).

// Writes `text` into the file `path` whole; async-signal-safe.
bool write_file(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);  // NOLINT(*-vararg)
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// `value` in decimal at the end of `buffer`, whose view it returns; async-signal-safe.
std::string_view decimal(unsigned long value, std::array<char, 24>& buffer) {
    std::size_t at = buffer.size();
    do {
        buffer.at(--at) = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    return {buffer.data() + at, buffer.size() - at};
}

// Maps the calling process's user and group to themselves in a user namespace of its own.
bool map_self(unsigned long uid, unsigned long gid) {
    std::array<char, 24> digits{};
    std::array<char, 64> line{};
    const auto self_map = [&](unsigned long id) {
        const std::string_view number = decimal(id, digits);
        std::size_t at = 0;
        for (const std::string_view part :
             {number, std::string_view(" "), number, std::string_view(" 1\n")}) {
            for (const char c : part) {
                line.at(at++) = c;
            }
        }
        return std::string_view(line.data(), at);
    };
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", self_map(uid)) &&
           write_file("/proc/self/gid_map", self_map(gid));
}

// A /dev/shm of the calling process's own, empty; async-signal-safe.
bool own_dev_shm() {
    const unsigned long uid = ::getuid();
    const unsigned long gid = ::getgid();
    const bool unshared = ::unshare(CLONE_NEWNS) == 0 ||
                          (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && map_self(uid, gid));
    return unshared && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

// Removes libfaketime's files of process `pid`, where they are this user's; async-signal-safe.
void remove_faked_clock_files(pid_t pid) {
    std::array<char, 24> digits{};
    const std::string_view id = decimal(static_cast<unsigned long>(pid), digits);
    for (const std::string_view prefix : {std::string_view("/dev/shm/faketime_shm_"),
                                          std::string_view("/dev/shm/sem.faketime_sem_")}) {
        std::array<char, 64> path{};
        std::size_t at = 0;
        for (const std::string_view part : {prefix, id}) {
            for (const char c : part) {
                path.at(at++) = c;
            }
        }
        ::unlink(path.data());
    }
}

// Whether a child gets a /dev/shm of its own here: asked once, of a child that tries.
bool children_own_dev_shm() {
    static const bool own = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(own_dev_shm() ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return own;
}

// In the child between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void become_child(const ChildOptions& options, int out_fd, int err_fd,
                               char* const* argv, char* const* envp) {
    const int in = ::open("/dev/null", O_RDONLY);  // NOLINT(*-vararg)
    int out = -1;
    switch (options.output) {
        case Output::pipe:
        case Output::terminal:
        case Output::controlling_terminal:
        case Output::full_nonblocking_pipe:
            out = out_fd;
            break;
        case Output::dev_full:
            out = ::open("/dev/full", O_WRONLY);  // NOLINT(*-vararg)
            break;
        case Output::read_only:
            out = in;
            break;
        case Output::closed:
            break;
    }
    if (!own_dev_shm()) {
        remove_faked_clock_files(::getpid());
    }
    const bool own_terminal = options.output != Output::controlling_terminal ||
                              (::setsid() >= 0 && ::ioctl(out_fd, TIOCSCTTY, 0) == 0);
    const bool ready = own_terminal && in >= 0 && ::dup2(in, 0) == 0 && ::dup2(err_fd, 2) == 2 &&
                       (options.output == Output::closed ? ::close(1) == 0 : ::dup2(out, 1) == 1) &&
                       limit(RLIMIT_NOFILE, options.open_files_limit) &&
                       (!options.close_of_output_fails || fail_closes_of_output());
    if (!ready) {
        ::_exit(126);
    }
    std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    std::signal(SIGHUP, options.ignore_sighup ? SIG_IGN : SIG_DFL);
    ::execve(options.program.c_str(), argv, envp);
    ::_exit(127);
}

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

// What one read of `fd` brings; empty, with `fd` closed, at its end.
std::string read_some(Descriptor& fd) {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n <= 0) {
        fd.reset();
        return {};
    }
    return {buffer.data(), static_cast<std::size_t>(n)};
}

// Adds the complete lines of `partial` + `chunk` to `lines`, keeping the rest in `partial`.
void split_lines(std::string& partial, std::string_view chunk, double at_s,
                 std::vector<Line>& lines) {
    partial += chunk;
    for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
        lines.push_back({partial.substr(0, end + 1), at_s});
        partial.erase(0, end + 1);
    }
}

// Does what the options ask for once `lines` lines have arrived.
void on_new_lines(const ChildOptions& options, pid_t pid, std::size_t lines, Descriptor& out,
                  bool& suspended) {
    if (options.on_lines) {
        options.on_lines(lines, pid);
    }
    if (options.close_after_lines && lines >= *options.close_after_lines) {
        out.reset();
    }
    if (options.suspend_after_lines && !suspended && lines >= *options.suspend_after_lines) {
        suspended = true;
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.suspend_for_s));
        ::kill(pid, SIGCONT);
    }
}

// Reads the child's output and errors until both end, or kills it at the timeout.
void watch(const ChildOptions& options, pid_t pid, steady::time_point start, Descriptor& out,
           Descriptor& err, ChildResult& result) {
    std::string partial;
    bool suspended = false;
    const auto deadline = start + std::chrono::duration<double>(options.timeout_s);
    while (out.get() >= 0 || err.get() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        std::array<pollfd, 2> watched{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("poll");
        }
        if (watched[0].revents != 0) {
            const std::size_t had = result.lines.size();
            split_lines(partial, read_some(out), seconds_since(start), result.lines);
            if (result.lines.size() > had) {
                on_new_lines(options, pid, result.lines.size(), out, suspended);
            }
        }
        if (watched[1].revents != 0) {
            result.error_output += read_some(err);
        }
    }
    if (!partial.empty()) {
        result.lines.push_back({partial, seconds_since(start)});
    }
}

void reap(pid_t pid, steady::time_point start, ChildResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw_errno("waitpid");
        }
    }
    result.ended_s = seconds_since(start);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Whether thread `task` of the process whose tasks are listed in `tasks` is blocked now: in a
// sleep, or a wait for a condition, which is how some C++ libraries sleep until a time.
bool blocked(const std::filesystem::path& tasks, const std::string& task) {
    std::string stat;
    std::getline(std::ifstream(tasks / task / "stat"), stat);
    const std::size_t name_end = stat.rfind(')');  // the name may hold blanks and parentheses
    return name_end != std::string::npos && stat.compare(name_end, 4, ") S ") == 0;
}

}  // namespace

bool wait_until_both_block(pid_t pid, double timeout_s) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto deadline = steady::now() + std::chrono::duration<double>(timeout_s);
    while (steady::now() < deadline) {
        std::error_code error;
        long newest = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
            newest = std::max(newest, std::stol(entry.path().filename().string()));
        }
        if (error) {
            return false;  // the process is gone
        }
        if (newest != pid && blocked(tasks, std::to_string(pid)) &&
            blocked(tasks, std::to_string(newest))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::chrono::system_clock::time_point real_now() {
    // The system call itself: a preloaded library replaces the C library's functions only. A
    // 32-bit system has a call of its own for a 64-bit time, as the tests are built with.
#ifdef SYS_clock_gettime64
    constexpr long call = SYS_clock_gettime64;
#else
    constexpr long call = SYS_clock_gettime;
#endif
    static_assert(sizeof(timespec::tv_sec) == sizeof(std::int64_t), "built with 64-bit time");
    timespec now{};
    if (::syscall(call, CLOCK_REALTIME, &now) != 0) {  // NOLINT(*-vararg)
        throw_errno("clock_gettime");
    }
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds{now.tv_sec} + nanoseconds{now.tv_nsec}));
}

bool can_fail_close() {
    return this_architecture != 0;  // cppcheck-suppress knownConditionTrueFalse
}

std::string ChildResult::output() const {
    std::string joined;
    for (const Line& line : lines) {
        joined += line.text;
    }
    return joined;
}

ChildResult run_child(const ChildOptions& options) {
    std::vector<std::string> argv_strings{options.program};
    argv_strings.insert(argv_strings.end(), options.arguments.begin(), options.arguments.end());
    const std::vector<char*> argv = c_strings(argv_strings);
    const std::vector<char*> envp = c_strings(options.environment);

    const bool terminal =
        options.output == Output::terminal || options.output == Output::controlling_terminal;
    const bool full = options.output == Output::full_nonblocking_pipe;
    Pipe out = terminal ? make_terminal() : full ? make_full_pipe() : make_pipe();
    Pipe err = make_pipe();
    const bool own_dev_shm_here = children_own_dev_shm();
    const steady::time_point start = steady::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw_errno("fork");
    }
    if (pid == 0) {
        become_child(options, out.write.get(), err.write.get(), argv.data(), envp.data());
    }
    out.write.reset();
    err.write.reset();
    // A full pipe stays full: its reading end stays open, unread, until the child has ended.
    const Descriptor unread(full ? std::move(out.read) : Descriptor());
    if (options.output != Output::pipe && !terminal) {
        out.read.reset();
    }
    ChildResult result;
    result.pid = pid;
    watch(options, pid, start, out.read, err.read, result);
    reap(pid, start, result);
    if (!own_dev_shm_here) {
        remove_faked_clock_files(pid);
    }
    return result;
}

}  // namespace wakeup::testing
