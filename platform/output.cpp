// The standard streams, as both systems' C libraries offer them.
#include "platform/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>  // _doserrno, on Windows
#include <mutex>

#include "platform/failure_reason.h"

namespace wakeup::platform {
namespace {

// Clears what says why the next stream call fails.
void clear_reasons() {
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

// Why the stream call that just failed did: an errno value.
int reason_now() {
#ifdef _WIN32
    return failure_reason(errno, _doserrno);
#else
    return failure_reason(errno, 0);
#endif
}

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
