// For scripts/bench: runs a command and writes what the whole process took, as wait4 counts it
// for a child (with the processes that child waited for): CPU milliseconds (user and system),
// peak resident memory in KiB, voluntary context switches. The child is started with
// posix_spawn, which copies nothing of this program's memory that could count as the child's.
//   bench-measure OUTPUT COMMAND [ARGUMENT …]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench-measure OUTPUT COMMAND [ARGUMENT ...]\n", stderr);
        return 2;
    }
    pid_t child = 0;
    if (const int error = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ)) {
        std::fprintf(stderr, "bench-measure: cannot start %s: %s\n", argv[2], std::strerror(error));
        return 127;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("bench-measure: wait4");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr ||
        std::fprintf(out, "%.3f %ld %ld\n",
                     milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime), usage.ru_maxrss,
                     usage.ru_nvcsw) < 0 ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "bench-measure: cannot write %s\n", argv[1]);
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
