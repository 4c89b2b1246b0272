#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace edge_ratio {

namespace {

// A copy whose stores go past the caches to memory. Its target is a
// chunk's buffer that other CPUs scanned last: an ordinary copy fetched
// every line of it first, and took half of the reading thread's time. With
// these stores a pipe took 0.70 to 0.88 of the time. The fence makes them
// seen by other threads before anything stored after the copy.
void copy_past_cache(char* to, const char* from, std::size_t size) noexcept {
#if defined(__x86_64__)
    constexpr std::size_t line = 64;
    const std::size_t head = std::min(size, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    std::memcpy(to, from, head);
    std::size_t i = head;
    for (; i + line <= size; i += line) {
        for (std::size_t part = 0; part < line; part += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + part));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + part), bytes);
        }
    }
    std::memcpy(to + i, from + i, size - i);
    _mm_sfence();
#else
    std::memcpy(to, from, size);
#endif
}

}  // namespace

byte_source byte_source::from_descriptor(int fd) noexcept {
    byte_source source;
    source.fd_ = fd;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t start = lseek(fd, 0, SEEK_CUR);
        if (start >= 0) {
            source.seekable_ = true;
            source.start_ = static_cast<std::uint64_t>(start);
            const auto size = static_cast<std::uint64_t>(info.st_size);
            source.expected_size_ = size > source.start_ ? size - source.start_ : 0;
        }
    }
#if defined(F_SETPIPE_SZ)
    if (!source.seekable_ && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        // A larger pipe means fewer, larger reads; refusal is harmless.
        (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
#endif
    return source;
}

byte_source byte_source::from_memory(std::string_view bytes, bool seekable, std::size_t chunk) noexcept {
    byte_source source;
    source.in_memory_ = true;
    source.memory_ = bytes;
    source.seekable_ = seekable;
    source.expected_size_ = bytes.size();
    source.chunk_ = std::max<std::size_t>(chunk, 1);
    return source;
}

read_result byte_source::read(char* buffer, std::size_t size, std::uint64_t position, bool fill) noexcept {
    std::size_t given = 0;
    if (!seekable_ && (unread_taken_ < unread_.size() || unread_end_.status != read_status::ok)) {
        given = std::min(size, unread_.size() - unread_taken_);
        if (given != 0) std::memcpy(buffer, unread_.data() + unread_taken_, given);
        unread_taken_ += given;
        if (unread_taken_ == unread_.size()) {
            // What ended the reads ahead comes next, once.
            const read_result ended = unread_end_;
            unread_ = {};
            unread_taken_ = 0;
            unread_end_ = {0, read_status::ok, 0};
            if (ended.status != read_status::ok) return {given, ended.status, ended.error_number};
        }
        if (given == size || !fill) return {given, read_status::ok, 0};
    }
    const read_result rest = read_stream_or_file(buffer + given, size - given, position, fill);
    return {given + rest.count, rest.status, rest.error_number};
}

read_result byte_source::read_stream_or_file(char* buffer, std::size_t size, std::uint64_t position,
                                             bool fill) noexcept {
    if (in_memory_) {
        const std::size_t at = seekable_ ? static_cast<std::size_t>(std::min<std::uint64_t>(position, memory_.size()))
                                         : consumed_;
        std::size_t count = std::min(size, memory_.size() - at);
        if (!seekable_) {
            count = std::min(count, chunk_);
            consumed_ += count;
        }
        std::memcpy(buffer, memory_.data() + at, count);
        return {count, count < size && (seekable_ || at + count == memory_.size()) ? read_status::end : read_status::ok, 0};
    }
    std::size_t count = 0;
    while (count < size) {
        const ssize_t n = seekable_ ? pread(fd_, buffer + count, size - count,
                                            static_cast<off_t>(start_ + position + count))
                                    : ::read(fd_, buffer + count, size - count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {count, read_status::failed, errno};
        }
        if (n == 0) {
            if (seekable_ && position + count < expected_size_) return {count, read_status::shrank, 0};
            return {count, read_status::end, 0};
        }
        count += static_cast<std::size_t>(n);
        if (!seekable_ && !fill) break;
    }
    return {count, read_status::ok, 0};
}

bool byte_source::await_bytes(int wake, long timeout_us) const noexcept {
    if (!reads_may_block()) return true;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    const timespec timeout{timeout_us / 1'000'000, timeout_us % 1'000'000 * 1000};
    for (;;) {
        const int n = ppoll(fds, wake >= 0 ? 2 : 1, timeout_us >= 0 ? &timeout : nullptr, nullptr);
        if (n < 0 && errno == EINTR) continue;
        // A failing poll leaves it to the read to report what is wrong.
        if (n < 0) return true;
        return fds[0].revents != 0;
    }
}

read_result byte_source::read_unless_idle(char* buffer, std::size_t size, long idle_us, long most_us) noexcept {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(most_us);
    // A pipe is locked while the system copies bytes out of it, so its
    // writer waits for that copy. Into a chunk's buffer, which another CPU
    // scanned last and whose bytes start one past a page's start, that copy
    // took four times as long as into a small buffer used over and over,
    // which stays in this CPU's cache; copied on from there, unlocked, a
    // pipe fed by `cat` took 0.55 to 0.65 of the time. The small buffer
    // starts 64 bytes into a page: a pipe's bytes start at its pages'
    // starts, and copied to a page's start, or one byte past it, they took
    // 1.2 to 1.5 times as long (each load waits on the store before it to
    // the same place in another page).
    if (!staging_) {
        try {
            staging_ = std::make_unique<aligned_buffer>(staging_offset + staging_size);
            staging_->map_in();
        } catch (const std::bad_alloc&) {
            // Read straight into the caller's buffer.
        }
    }
    char* const staging = staging_ ? staging_->data() + staging_offset : nullptr;
    std::size_t count = 0;
    while (count < size) {
        if (unread_taken_ == unread_.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !await_bytes(-1, std::min<long>(idle_us, static_cast<long>(left)))) break;
        }
        read_result read{0, read_status::ok, 0};
        if (staging == nullptr) {
            read = this->read(buffer + count, size - count, 0, false);
        } else {
            read = this->read(staging, std::min(size - count, staging_size), 0, false);
            copy_past_cache(buffer + count, staging, read.count);
        }
        count += read.count;
        if (read.status != read_status::ok) return {count, read.status, read.error_number};
    }
    return {count, read_status::ok, 0};
}

void byte_source::unread(std::vector<char> bytes, const read_result& ended) {
    // Bytes given back before and not read again yet come after these, and
    // so does what ended those reads.
    if (unread_taken_ < unread_.size() || unread_end_.status != read_status::ok) {
        bytes.insert(bytes.end(), unread_.begin() + static_cast<std::ptrdiff_t>(unread_taken_), unread_.end());
    } else {
        unread_end_ = ended;
    }
    unread_ = std::move(bytes);
    unread_taken_ = 0;
}

}  // namespace edge_ratio
