#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace edge_ratio {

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

stream_reader::stream_reader() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

stream_reader::~stream_reader() {
    if (wake >= 0) close(wake);
}

const stream_reader::slot& stream_reader::take(unsigned k) {
    std::unique_lock lock(mutex);
    if (!slots[k].ready) {
        scan_waiting.store(true, std::memory_order_release);
        if (wake >= 0) (void)eventfd_write(wake, 1);
        changed.wait(lock, [&] { return slots[k].ready; });
        scan_waiting.store(false, std::memory_order_relaxed);
    }
    return slots[k];
}

void stream_reader::release(unsigned k) {
    std::lock_guard lock(mutex);
    slots[k].ready = false;
    changed.notify_all();
}

void stream_reader::run(const std::shared_ptr<stream_reader>& self) {
    for (unsigned k = 0;; k = (k + 1) % slot_count) {
        slot& s = self->slots[k];
        {
            std::unique_lock lock(self->mutex);
            self->changed.wait(lock, [&] { return self->stop || !s.ready; });
            if (self->stop) return;
        }
        const read_result read = self->fill(*s.buffer);
        std::lock_guard lock(self->mutex);
        s.read = read;
        s.ready = true;
        self->changed.notify_all();
        if (read.status != read_status::ok) return;
    }
}

read_result stream_reader::fill(const aligned_buffer& buffer) {
    read_result read = input.read(buffer.data(), buffer.size(), 0, false);
    std::size_t count = read.count;
    unsigned reads_since_wanted = 0;
    while (read.status == read_status::ok && count < buffer.size()) {
        const bool wanted = wake < 0 || scan_waiting.load(std::memory_order_acquire);
        if (wanted) {
            if (++reads_since_wanted > reads_once_wanted || !input.await_bytes(-1, writer_gap_us)) break;
        } else if (!input.await_bytes(wake)) {
            eventfd_t signals = 0;
            (void)eventfd_read(wake, &signals);
            continue;
        }
        read = input.read(buffer.data() + count, buffer.size() - count, 0, false);
        count += read.count;
    }
    read.count = count;
    return read;
}

}  // namespace edge_ratio
