#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

static_assert(sizeof(std::time_t) >= sizeof(std::int64_t),
              "wakeup needs a 64-bit time_t, as a 32-bit one ends in January 2038: on a 32-bit "
              "glibc system, build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

namespace wakeup::platform {
namespace {

// Why the write to standard output that just failed did, as an errno value.
int write_failure_reason() {
    if (errno == 0) {
        return EIO;  // not every C library sets errno for a failed stream write
    }
#ifdef _WIN32
    // The C runtime reports a pipe whose reader is gone as EINVAL; the system's own error,
    // which it keeps in _doserrno, says that it was the pipe.
    constexpr unsigned long broken_pipe = 109;         // ERROR_BROKEN_PIPE
    constexpr unsigned long pipe_being_closed = 232;   // ERROR_NO_DATA
    constexpr unsigned long pipe_not_connected = 233;  // ERROR_PIPE_NOT_CONNECTED
    const unsigned long system_error = _doserrno;
    if (errno == EINVAL && (system_error == broken_pipe || system_error == pipe_being_closed ||
                            system_error == pipe_not_connected)) {
        return EPIPE;
    }
#endif
    return errno;
}

}  // namespace

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::int64_t calendar_time() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool to_local_time(std::int64_t time, std::tm& local) {
    const auto t = static_cast<std::time_t>(time);
    std::tm result{};
    // Both forms fill the caller's buffer; plain localtime() would hand out a static one that
    // another thread may be overwriting.
#ifdef _WIN32
    if (localtime_s(&result, &t) != 0) {
        return false;
    }
#else
    if (localtime_r(&t, &result) == nullptr) {
        return false;
    }
#endif
    local = result;
    return true;
}

std::error_code start_thread(std::thread& thread, ThreadRoutine routine, void* argument) {
    try {
        thread = std::thread(routine, argument);
    } catch (const std::system_error& failure) {
        return failure.code();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
}

std::error_code write_out(std::string_view text) {
    // One writer at a time, so that each learns of its own failure and clears only that.
    static std::mutex stream;
    const std::lock_guard lock(stream);
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
    // A line-buffered stream (a terminal) can count a line as written whose flush failed, and
    // drop it: then only the stream's error state tells.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written) {
        const int reason = write_failure_reason();
        std::clearerr(stdout);  // each write stands or fails on its own
        return {reason, std::generic_category()};
    }
    return {};
}

void write_err(std::string_view text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

}  // namespace wakeup::platform
