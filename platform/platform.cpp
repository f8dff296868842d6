#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/failure_reason.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

static_assert(sizeof(std::time_t) >= sizeof(std::int64_t),
              "wakeup needs a 64-bit time_t, as a 32-bit one ends in January 2038: on a 32-bit "
              "glibc system, build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

namespace wakeup::platform {
namespace {

// Standard output's guard: one writer at a time, so that each learns of its own failure and
// clears only that; and whether it has been closed, after which the stream is gone.
struct OutStream {
    std::mutex mutex;
    bool closed = false;
};

OutStream& out_stream() {
    static OutStream stream;
    return stream;
}

// Clears what says why the next stream call fails.
void clear_reasons() {
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

// Why the stream call that just failed did.
int reason_now() {
#ifdef _WIN32
    return failure_reason(errno, _doserrno);
#else
    return failure_reason(errno, 0);
#endif
}

}  // namespace

int failure_reason(int errno_value, unsigned long system_error) {
    if (errno_value == 0) {
        return EIO;  // not every C library sets errno for a failed stream call
    }
    // The Windows C runtime reports a pipe whose reader is gone as EINVAL; the system's own
    // error, which it keeps in _doserrno, says that it was the pipe.
    constexpr unsigned long broken_pipe = 109;         // ERROR_BROKEN_PIPE
    constexpr unsigned long pipe_being_closed = 232;   // ERROR_NO_DATA
    constexpr unsigned long pipe_not_connected = 233;  // ERROR_PIPE_NOT_CONNECTED
    if (errno_value == EINVAL &&
        (system_error == broken_pipe || system_error == pipe_being_closed ||
         system_error == pipe_not_connected)) {
        return EPIPE;
    }
    return errno_value;
}

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The wall clock as precisely as the system keeps it. std::time() may read a coarser clock
// that lags a new second by a few milliseconds, long enough for polls that keep their place in
// the second to read each second late; on Windows so may the system clock's plain reading,
// which moves only every 15.6 ms or so. Not std::chrono::system_clock: a C++ library built
// with a 32-bit time_t (Debian 12's, on 32-bit ARM) reads it through one.
std::int64_t calendar_time() {
#ifdef _WIN32
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // 100 ns ticks since 1601-01-01, 11644473600 s before 1970.
    constexpr std::int64_t ticks_per_second = 10'000'000;
    constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32U) | now.dwLowDateTime);
    return ticks / ticks_per_second - seconds_from_1601_to_1970;
#else
    timespec now{};
    static_cast<void>(clock_gettime(CLOCK_REALTIME, &now));  // this clock is always there
    return static_cast<std::int64_t>(now.tv_sec);
#endif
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
    OutStream& out = out_stream();
    const std::lock_guard lock(out.mutex);
    if (out.closed) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    clear_reasons();
    // A line-buffered stream (a terminal) can count a line as written whose flush failed, and
    // drop it: then only the stream's error state tells.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written) {
        const int reason = reason_now();
        std::clearerr(stdout);  // each write stands or fails on its own
        return {reason, std::generic_category()};
    }
    return {};
}

std::error_code close_out() {
    OutStream& out = out_stream();
    const std::lock_guard lock(out.mutex);
    if (out.closed) {
        return {};
    }
    out.closed = true;
    clear_reasons();
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout is the C library's to own
    if (std::fclose(stdout) != 0) {
        return {reason_now(), std::generic_category()};
    }
    return {};
}

void write_err(std::string_view text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

}  // namespace wakeup::platform
