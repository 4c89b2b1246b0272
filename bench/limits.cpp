// limits: streams to stdout an edge_ratio problem of N records, without
// storing it, as fast as a pipe takes it.
//
//   limits N [--cut]
//
// Three nodes, 0.5 0.5 10001; every record but the last names nodes 1 and 2
// with weight 1, a ratio of 1.00, and the last is `3 3 4`, 20002/4 = 5000.50
// exactly. With --cut the last record stops before its weight, so the input
// ends early on line N + 2. N may be 1 to 2147483648; the last is past the
// edge count's range, for checking that it is refused.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t written = 0;

void write_all(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) {
                std::fprintf(stderr, "limits: the reader stopped after %llu bytes\n",
                             static_cast<unsigned long long>(written));
            } else {
                std::fprintf(stderr, "limits: write error: %s\n", std::strerror(errno));
            }
            std::exit(1);
        }
        written += static_cast<std::uint64_t>(n);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool cut = false;
    const char* count_text = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cut") == 0) {
            cut = true;
        } else {
            count_text = argv[i];
        }
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long count = count_text ? std::strtoull(count_text, &end, 10) : 0;
    if (count_text == nullptr || *end != '\0' || errno != 0 || count < 1 || count > 2147483648ULL) {
        std::fprintf(stderr, "usage: limits N [--cut]   (1 <= N <= 2147483648)\n");
        return 2;
    }
    // An early exit of the reader is reported, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Fewer, larger steps through the pipe; refusal is harmless.
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

    const std::string head = "3 " + std::to_string(count) + "\n0.5 0.5 10001\n";
    write_all(head.data(), head.size());

    // Every ordinary record is 6 bytes, so any number of them is a prefix of
    // the buffer. Four forms, so that both node fields see both numbers.
    static constexpr char forms[] = "1 2 1\n2 1 1\n1 1 1\n2 2 1\n";
    constexpr std::size_t record_size = 6;
    constexpr std::size_t per_buffer = std::size_t{1} << 20;  // 6 MiB of records
    std::string buffer;
    buffer.reserve(per_buffer * record_size);
    for (std::size_t i = 0; i < per_buffer; ++i) buffer.append(forms + record_size * (i % 4), record_size);

    std::uint64_t left = count - 1;
    while (left > 0) {
        const std::uint64_t n = left < per_buffer ? left : per_buffer;
        write_all(buffer.data(), static_cast<std::size_t>(n) * record_size);
        left -= n;
    }
    const char* last = cut ? "3 3" : "3 3 4\n";
    write_all(last, std::strlen(last));
    return 0;
}
