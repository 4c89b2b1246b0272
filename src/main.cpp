// edge_ratio: the largest edge ratio of the problem on standard input.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver.hpp"
#include "report.hpp"

namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    // A reader that went away is a write error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    edge_ratio::byte_source input = edge_ratio::byte_source::from_descriptor(STDIN_FILENO);
    const edge_ratio::solve_result result = edge_ratio::solve(input);
    switch (result.status) {
    case edge_ratio::outcome::answer:
        if (!write_all(STDOUT_FILENO, edge_ratio::format_ratio(result.best_ratio))) {
            const int error = errno;
            write_all(STDERR_FILENO, std::string("edge_ratio: <stdout>: write error: ") + std::strerror(error) + "\n");
            return 2;
        }
        return 0;
    case edge_ratio::outcome::bad_input:
        write_all(STDERR_FILENO, "edge_ratio: " + result.message + "\n");
        return 1;
    case edge_ratio::outcome::system_failure:
        write_all(STDERR_FILENO, "edge_ratio: " + result.message + "\n");
        return 2;
    }
    return 2;
}
