// Preloaded into a program, takes every file descriptor that its limit leaves, once the loader
// is done and before main runs: the program's first open then fails with EMFILE.
#include <fcntl.h>

namespace {

[[gnu::constructor]] void take_descriptors() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open() is the system's
    while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
}

}  // namespace
