// Getting the input's bytes: a regular file by position, anything else as a
// stream, or bytes in memory for tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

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

private:
    int fd_ = -1;
    bool seekable_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t expected_size_ = 0;
    std::string_view memory_;
    bool in_memory_ = false;
    std::size_t chunk_ = SIZE_MAX;
    std::size_t consumed_ = 0;
};

// read() into a buffer that is not 32-byte aligned is several times slower.
class aligned_buffer {
public:
    explicit aligned_buffer(std::size_t size)
        : data_(static_cast<char*>(::operator new[](size, alignment))), size_(size) {}
    ~aligned_buffer() { ::operator delete[](data_, alignment); }
    aligned_buffer(const aligned_buffer&) = delete;
    aligned_buffer& operator=(const aligned_buffer&) = delete;

    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    static constexpr std::align_val_t alignment{4096};
    char* data_;
    std::size_t size_;
};

// Fills round buffers from a stream ahead of the scan. It owns what it
// touches, so it can be left blocked in a read when the scan ends early.
//
// A read that gives less than asked is followed by another while the scan
// is busy, so rounds stay large while the writer keeps up. Once the scan
// waits, it gets what is in hand as soon as the writer pauses, so that the
// end of the problem is answered the moment it arrives even if the writer
// then sends nothing, or little, for a long time.
struct stream_reader {
    struct slot {
        std::unique_ptr<aligned_buffer> buffer;
        read_result read{0, read_status::ok, 0};
        bool ready = false;
    };
    static constexpr unsigned slot_count = 2;
    // Once the scan waits, the slot is handed over when the writer leaves a
    // gap this long, or after this many more reads: rounds of several MiB
    // keep the scan's cost per byte low (each round has fixed costs), while
    // a writer that pauses, or trickles bytes, holds the answer back by
    // well under a millisecond, or a few.
    static constexpr long writer_gap_us = 200;
    static constexpr unsigned reads_once_wanted = 32;

    byte_source input;
    slot slots[slot_count];
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::atomic<bool> scan_waiting{false};
    // Signalled when the scan starts to wait, to end the reader's wait for
    // more bytes; -1 where it cannot be made, and then the reader takes the
    // scan to be waiting always.
    int wake;

    stream_reader();
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;
    ~stream_reader();

    // The scan's side: the next slot, once it is filled or the scan waits;
    // and giving it back to be filled again.
    const slot& take(unsigned k);
    void release(unsigned k);

    // The reader thread's body: fills the slots in turn until `stop`, the
    // end of the input or a failure.
    static void run(const std::shared_ptr<stream_reader>& self);

private:
    read_result fill(const aligned_buffer& buffer);
};

}  // namespace edge_ratio
