// drain: reads standard input to the end and discards it, as fast as a
// reader can. `cat FILE | drain` is the ceiling for any program fed by a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    constexpr int chunk = 1 << 20;
    // A 1 MiB pipe lets the writer run ahead in big steps instead of 64 KiB
    // ones; failure (not a pipe, or over pipe-max-size) is harmless.
    (void)fcntl(0, F_SETPIPE_SZ, chunk);
    std::vector<char> buffer(chunk);
    for (;;) {
        ssize_t n = read(0, buffer.data(), buffer.size());
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        std::fprintf(stderr, "drain: read error: %s\n", std::strerror(errno));
        return 2;
    }
}
