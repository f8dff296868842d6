// Runs a program as a child process and watches it as a user at a terminal would: each line
// of its standard output with the moment it arrived, its standard error, how and when it
// ended. POSIX only.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wakeup::testing {

// Where the child's standard output goes.
enum class Output {
    pipe,       // read line by line, each with its time of arrival
    dev_full,   // every write fails: no space left on device
    closed,     // descriptor 1 not open at all
    read_only,  // descriptor 1 open, but not for writing
    terminal,   // a pseudo-terminal, read line by line like a pipe; its line ends are CR LF
    // the same, made the child's controlling terminal in a session of its own, as a terminal
    // window's shell does for the programs it starts
    controlling_terminal,
    // a pipe that is full and non-blocking, and that nobody reads: every write fails at once
    full_nonblocking_pipe,
};

struct ChildOptions {
    std::string program;
    std::vector<std::string> arguments;    // after the program's name
    std::vector<std::string> environment;  // the whole of it, as NAME=value
    Output output = Output::pipe;
    // With a pipe: closes the reading end after this many lines, as `| head -n N` would. With
    // a terminal: closes the terminal, as a terminal window closed would (which hangs up a
    // controlling terminal: SIGHUP).
    std::optional<std::size_t> close_after_lines;
    // Stops the child (SIGSTOP) once this many lines have arrived, and continues it (SIGCONT)
    // `suspend_for_s` later, as a user's Ctrl-Z and fg, or a laptop's lid, would.
    std::optional<std::size_t> suspend_after_lines;
    double suspend_for_s = 0;
    // Called with the number of lines that have arrived and the child's process id, each time
    // more arrive.
    std::function<void(std::size_t lines, pid_t child)> on_lines;
    // Makes each close of the child's descriptor 1 fail with EIO, as a file system that reports
    // a lost write only at the close would, leaving the descriptor open. Where the system offers
    // no such filter (see can_fail_close), the child does not start: it ends with status 126.
    bool close_of_output_fails = false;
    bool ignore_sigpipe = false;  // so that a write to a closed pipe fails instead of killing
    bool ignore_sighup = false;   // so that a hung-up terminal fails writes instead of killing
    std::optional<rlim_t> open_files_limit;  // RLIMIT_NOFILE, as the child starts
    double timeout_s = 20;                   // then the child is killed and the run says so
};

struct Line {
    std::string text;  // with its line feed, if it had one
    double at_s;       // seconds after the start of the child
};

struct ChildResult {
    std::vector<Line> lines;
    std::string error_output;
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it
    double ended_s = 0;    // seconds after the start, when it was reaped
    bool timed_out = false;
    pid_t pid = 0;  // the child's, which libfaketime names its files by

    [[nodiscard]] std::string output() const;  // the lines, joined
};

// The wall clock as the system keeps it, which a child without a faked clock reads: past a
// faked clock (libfaketime) that the test itself may run under, as a build made at another time
// runs its tests.
std::chrono::system_clock::time_point real_now();

// Whether close_of_output_fails can be had here: Linux, on a processor whose system calls the
// filter knows.
bool can_fail_close();

// Waits until both the main thread of process `pid` and the thread that it started last are
// blocked (in a sleep, for a program that does nothing else), and returns true; or false after
// `timeout_s`, or when the process is gone.
bool wait_until_both_block(pid_t pid, double timeout_s);

// Runs the child to its end (or the timeout). Throws std::system_error when it cannot be
// started at all.
ChildResult run_child(const ChildOptions& options);

}  // namespace wakeup::testing
