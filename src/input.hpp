// Getting the input's bytes: a regular file by position, anything else as a
// stream, or bytes in memory for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace edge_ratio {

enum class read_status : std::uint8_t {
    ok,      // the buffer was filled, or a stream gave what it had
    end,     // the input ended; `count` bytes came before the end
    failed,  // the system reported `error_number`
    shrank,  // a regular file ended before the size it had at the start
};

struct read_result {
    std::size_t count;
    read_status status;
    int error_number;
};

inline bool read_failed(const read_result& read) noexcept {
    return read.status == read_status::failed || read.status == read_status::shrank;
}

// read() into a buffer that is not 32-byte aligned is several times slower.
class aligned_buffer {
public:
    explicit aligned_buffer(std::size_t size, std::size_t alignment = page)
        : alignment_{alignment}, data_(static_cast<char*>(::operator new[](size, alignment_))), size_(size) {}
    ~aligned_buffer() { ::operator delete[](data_, alignment_); }
    aligned_buffer(const aligned_buffer&) = delete;
    aligned_buffer& operator=(const aligned_buffer&) = delete;

    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    // Has the system map in every page now, by a store from this thread. A
    // read by the system into a page not yet mapped takes the lock of the
    // process's whole memory map, where a store's fault does not; a thread
    // starting others waits for that lock at each one.
    void map_in() noexcept {
        for (std::size_t at = 0; at < size_; at += page) data_[at] = 0;
    }

    static constexpr std::size_t page = 4096;
    // Buffers this far apart have page tables of their own, and their
    // threads' page faults do not wait for one another on the lock of a
    // shared one (on 15 CPUs the last thread took 0.5 ms to map its buffer
    // in, against 0.13 ms so aligned).
    static constexpr std::size_t page_table_span = std::size_t{2} << 20;

private:
    std::align_val_t alignment_;
    char* data_;
    std::size_t size_;
};

class byte_source {
public:
    // A regular file is read by position from the descriptor's current
    // offset, so a caller that has consumed part of it gets the rest. A pipe
    // is enlarged to 1 MiB where the system allows.
    static byte_source from_descriptor(int fd) noexcept;
    // `seekable` makes it act as a regular file; otherwise it is a stream
    // that gives at most `chunk` bytes a read, as a pipe may.
    static byte_source from_memory(std::string_view bytes, bool seekable, std::size_t chunk = SIZE_MAX) noexcept;

    bool seekable() const noexcept { return seekable_; }
    // True for a stream from a descriptor, whose reads wait for a writer.
    bool reads_may_block() const noexcept { return !seekable_ && !in_memory_; }
    // For a regular file, the bytes from the start offset to its end when
    // opened.
    std::uint64_t expected_size() const noexcept { return expected_size_; }

    // A regular file: bytes [position, position + size), filled unless the
    // file ends; safe from several threads at once. A stream: the next bytes,
    // `position` unused; with `fill`, reads until the buffer is full or the
    // stream ends, otherwise returns what one read gives.
    read_result read(char* buffer, std::size_t size, std::uint64_t position, bool fill = true) noexcept;

    // For a stream: waits until a read would not block (bytes, the end or a
    // failure are there) and returns true, or until `wake` (a descriptor,
    // -1 for none) is readable or `timeout_us` microseconds (-1: no limit)
    // have passed and returns false. Anything else is always ready.
    bool await_bytes(int wake, long timeout_us = -1) const noexcept;

    // For a stream: reads until the buffer is full, the stream ends or
    // fails, no bytes come for `idle_us` microseconds, or `most_us` have
    // passed. Each read goes through a buffer of staging_size bytes, then
    // is copied (see read_unless_idle).
    read_result read_unless_idle(char* buffer, std::size_t size, long idle_us, long most_us) noexcept;
    static constexpr std::size_t staging_size = std::size_t{128} << 10;

    // For a stream: bytes read ahead and not used, to be read again before
    // any others, and how the reads ahead ended, to be met after them.
    void unread(std::vector<char> bytes, const read_result& ended);
    std::size_t unread_size() const noexcept { return unread_.size() - unread_taken_; }

private:
    read_result read_stream_or_file(char* buffer, std::size_t size, std::uint64_t position, bool fill) noexcept;

    int fd_ = -1;
    bool seekable_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t expected_size_ = 0;
    std::string_view memory_;
    bool in_memory_ = false;
    std::size_t chunk_ = SIZE_MAX;
    std::size_t consumed_ = 0;
    static constexpr std::size_t staging_offset = 64;  // into its page (see read_unless_idle)
    std::unique_ptr<aligned_buffer> staging_;          // made on the first read_unless_idle
    std::vector<char> unread_;
    std::size_t unread_taken_ = 0;
    read_result unread_end_{0, read_status::ok, 0};
};

}  // namespace edge_ratio
