// Runs a command and writes its peak resident memory, over all its
// threads, in KiB to a file, then exits with the command's status:
//   peak_rss OUT_FILE COMMAND [ARG...]
// The benchmark script cannot take this from its own children: a child it
// forks holds a copy of the script's memory until the exec, and the kernel
// counts that as the child's peak (35 MiB where edge_ratio took 5.5). This
// program is small, and spawns the command without copying its own memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss OUT_FILE COMMAND [ARG...]\n");
        return 2;
    }
    pid_t child = 0;
    if (const int error = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ); error != 0) {
        std::fprintf(stderr, "peak_rss: %s: %s\n", argv[2], std::strerror(error));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("peak_rss: wait4");
            return 2;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "peak_rss: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
