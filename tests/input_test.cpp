// A stream's reads through the small buffer they pass (see
// byte_source::read_unless_idle): every byte arrives, in order, whatever
// the sizes of the reads and of the pieces the stream gives. A file's
// bytes mapped in place are the bytes a read gives, and a file that shrinks
// under a scan of them stops the scan, not the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include "input.hpp"

namespace {

using edge_ratio::byte_source;
using edge_ratio::mapped_bytes;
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

// A file of `bytes`, open for reading and writing at `offset`, removed
// when this goes.
class temporary_file {
public:
    temporary_file(const std::string& bytes, off_t offset) {
        std::string name = testing::TempDir() + "edge_ratio_input_XXXXXX";
        fd_ = mkstemp(name.data());
        if (fd_ < 0) return;
        unlink(name.c_str());
        if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
        ok_ = lseek(fd_, offset, SEEK_SET) == offset;
    }
    ~temporary_file() {
        if (fd_ >= 0) close(fd_);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    bool ok() const noexcept { return ok_; }
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// From a start offset inside a page, as where a caller read part of the
// file first; at the ends of pages and of the file.
TEST(input, mapped_bytes_are_the_bytes_read) {
    const std::string bytes = pattern(3 * 4096 + 100);
    constexpr off_t start = 5001;
    temporary_file file(bytes, start);
    ASSERT_TRUE(file.ok());
    byte_source source = byte_source::from_descriptor(file.fd());
    const std::uint64_t size = bytes.size() - start;
    ASSERT_EQ(source.expected_size(), size);
    const std::pair<std::uint64_t, std::size_t> ranges[] = {{0, size}, {1, 4096}, {4095 - start % 4096, 2}, {size - 1, 1}};
    for (const auto& [position, count] : ranges) {
        SCOPED_TRACE("at " + std::to_string(position) + ", " + std::to_string(count) + " bytes");
        const mapped_bytes mapped = source.map(position, count);
        ASSERT_EQ(mapped.size(), count);
        std::string read(count, '\0');
        ASSERT_EQ(source.read(read.data(), count, position).count, count);
        EXPECT_TRUE(std::string(mapped.data(), count) == read);
        EXPECT_TRUE(read == bytes.substr(start + position, count));
    }
    // Past the end, nothing is mapped.
    EXPECT_EQ(source.map(size - 1, 2).size(), 0U);
    EXPECT_EQ(source.map(size, 1).size(), 0U);
    // Nor once the file has shrunk, where a read reports it.
    ASSERT_EQ(ftruncate(file.fd(), start + 4096), 0);
    EXPECT_EQ(source.map(0, 4097).size(), 0U);
    std::string read(4097, '\0');
    EXPECT_EQ(source.read(read.data(), read.size(), 0).status, read_status::shrank);
}

TEST(input, a_file_that_shrinks_under_a_scan_of_its_mapped_bytes_stops_the_scan) {
    const std::string bytes = pattern(4 * 4096);
    temporary_file file(bytes, 0);
    ASSERT_TRUE(file.ok());
    byte_source source = byte_source::from_descriptor(file.fd());
    const mapped_bytes mapped = source.map(0, bytes.size());
    ASSERT_EQ(mapped.size(), bytes.size());
    const volatile char* const data = mapped.data();
    char last = 0;
    EXPECT_TRUE(edge_ratio::scan_mapped([&] { last = data[bytes.size() - 1]; }));
    EXPECT_EQ(last, bytes.back());
    ASSERT_EQ(ftruncate(file.fd(), 4096), 0);
    // Twice: the first fault must leave the next one caught as well.
    for (int round = 0; round < 2; ++round) {
        bool past_fault = false;
        EXPECT_FALSE(edge_ratio::scan_mapped([&] {
            last = data[2 * 4096];
            past_fault = true;
        }));
        EXPECT_FALSE(past_fault);
    }
    EXPECT_TRUE(edge_ratio::scan_mapped([&] { last = data[0]; }));
    EXPECT_EQ(last, bytes.front());
}

}  // namespace
