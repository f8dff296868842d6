#include "tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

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
    int get() const {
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

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void become_child(const ChildOptions& options, int out_fd, int err_fd,
                               char* const* argv, char* const* envp) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(err_fd, 2) < 0) {
        ::_exit(126);
    }
    switch (options.output) {
        case Output::pipe:
            if (::dup2(out_fd, 1) < 0) ::_exit(126);
            break;
        case Output::dev_full: {
            const int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, 1) < 0) ::_exit(126);
            break;
        }
        case Output::read_only:
            if (::dup2(in, 1) < 0) ::_exit(126);
            break;
        case Output::closed:
            ::close(1);
            break;
    }
    if (options.stack_limit) {
        const rlimit limit{*options.stack_limit, *options.stack_limit};
        if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(126);
    }
    if (options.address_space_limit) {
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    ::execve(options.program.c_str(), argv, envp);
    ::_exit(127);
}

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

}  // namespace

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

    Pipe out = make_pipe();
    Pipe err = make_pipe();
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
    if (options.output != Output::pipe) {
        out.read.reset();
    }

    ChildResult result;
    std::string partial;
    const auto deadline = start + std::chrono::duration<double>(options.timeout_s);
    while (out.read.get() >= 0 || err.read.get() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        std::array<pollfd, 2> watched{pollfd{out.read.get(), POLLIN, 0},
                                      pollfd{err.read.get(), POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            throw_errno("poll");
        }
        std::array<char, 4096> buffer{};
        if (watched[0].revents != 0) {
            const ssize_t n = ::read(out.read.get(), buffer.data(), buffer.size());
            const double now = seconds_since(start);
            if (n <= 0) {
                out.read.reset();
            }
            for (ssize_t i = 0; i < n; ++i) {
                partial += buffer[static_cast<std::size_t>(i)];
                if (buffer[static_cast<std::size_t>(i)] == '\n') {
                    result.lines.push_back({partial, now});
                    partial.clear();
                }
            }
            if (options.close_after_lines && result.lines.size() >= *options.close_after_lines) {
                out.read.reset();
            }
        }
        if (watched[1].revents != 0) {
            const ssize_t n = ::read(err.read.get(), buffer.data(), buffer.size());
            if (n <= 0) {
                err.read.reset();
            } else {
                result.error_output.append(buffer.data(), static_cast<std::size_t>(n));
            }
        }
    }
    if (!partial.empty()) {
        result.lines.push_back({partial, seconds_since(start)});
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw_errno("waitpid");
    }
    result.ended_s = seconds_since(start);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace wakeup::testing
