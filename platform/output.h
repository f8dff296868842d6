// The program's standard streams, as both systems' C libraries offer them: the program's alone,
// so the clock's library holds none of it. The tests link a virtual one in its place, as they do
// for platform.h.
#pragma once

#include <string_view>
#include <system_error>

namespace wakeup::platform {

// Writes `text` whole to standard output and flushes it, so that it is there when this
// returns. Returns the reason, an errno value in std::generic_category(), when it could not.
[[nodiscard]] std::error_code write_out(std::string_view text);

// Closes standard output; a write_out after that fails with EBADF. Returns the reason when
// what was written could not be kept: some file systems report a failed delayed write only
// at the close.
[[nodiscard]] std::error_code close_out();

// Writes `text` to standard error. Nothing can be done about a failure there.
void write_err(std::string_view text);

}  // namespace wakeup::platform
