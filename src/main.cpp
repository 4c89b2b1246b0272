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

// Arguments are not read: the problem comes on standard input. They only
// make a failure say so, as a user who gave a file name would otherwise
// read the message as being about that file.
int main(int argc, char**) {
    // A reader that went away is a write error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const bool arguments_given = argc > 1;

    edge_ratio::byte_source input = edge_ratio::byte_source::from_descriptor(STDIN_FILENO);
    const edge_ratio::solve_result result = edge_ratio::solve(input);
    switch (result.status) {
    case edge_ratio::outcome::answer:
        if (!write_all(STDOUT_FILENO, edge_ratio::format_ratio(result.best_ratio))) {
            const int error = errno;
            write_all(STDERR_FILENO, edge_ratio::failure_line(std::string("<stdout>: write error: ") + std::strerror(error),
                                                              arguments_given));
            return 2;
        }
        return 0;
    case edge_ratio::outcome::bad_input:
        write_all(STDERR_FILENO, edge_ratio::failure_line(result.message, arguments_given));
        return 1;
    case edge_ratio::outcome::system_failure:
        write_all(STDERR_FILENO, edge_ratio::failure_line(result.message, arguments_given));
        return 2;
    }
    return 2;
}
