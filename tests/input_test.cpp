// A stream's reads through the small buffer they pass (see
// byte_source::read_unless_idle): every byte arrives, in order, whatever
// the sizes of the reads and of the pieces the stream gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>

#include "input.hpp"

namespace {

using edge_ratio::byte_source;
using edge_ratio::read_status;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    return bytes;
}

constexpr std::size_t piece = byte_source::staging_size;
constexpr long idle_us = 5'000'000;
constexpr long most_us = 60'000'000;

TEST(input, stream_reads_keep_every_byte) {
    const std::size_t sizes[] = {1, piece - 1, piece, piece + 1, 3 * piece + 4097};
    const std::size_t pieces[] = {1, 4096, 5000, SIZE_MAX};
    for (const std::size_t size : sizes) {
        for (const std::size_t given : pieces) {
            if (given == 1 && size > piece + 1) continue;  // a byte a read: slow and no stronger
            const std::string bytes = pattern(size);
            byte_source source = byte_source::from_memory(bytes, false, given);
            // Read in two calls, the first ending inside a piece.
            std::string got(size + 10, '\0');
            const std::size_t first = size / 3;
            const auto a = source.read_unless_idle(got.data(), first, idle_us, most_us);
            const auto b = source.read_unless_idle(got.data() + a.count, got.size() - a.count, idle_us, most_us);
            SCOPED_TRACE("size " + std::to_string(size) + " pieces of " + std::to_string(given));
            EXPECT_EQ(a.count, first);
            EXPECT_EQ(a.count + b.count, size);
            EXPECT_EQ(b.status, read_status::end);
            got.resize(a.count + b.count);
            EXPECT_TRUE(got == bytes);
        }
    }
}

// Through a real pipe, written in pieces by another thread.
TEST(input, pipe_reads_keep_every_byte) {
    const std::string bytes = pattern(5 * piece + 123);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(fds[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 70'000));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    byte_source source = byte_source::from_descriptor(fds[0]);
    std::string got(bytes.size() + 1, '\0');
    std::size_t count = 0;
    read_status status = read_status::ok;
    while (status == read_status::ok && count < got.size()) {
        const auto read = source.read_unless_idle(got.data() + count, got.size() - count, idle_us, most_us);
        count += read.count;
        status = read.status;
    }
    writer.join();
    close(fds[0]);
    EXPECT_EQ(status, read_status::end);
    got.resize(count);
    EXPECT_TRUE(got == bytes);
}

}  // namespace
