#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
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

// Where a scan of mapped bytes goes when they fault. A signal reaches the
// scan only through a variable of its thread's own.
thread_local sigjmp_buf* fault_exit = nullptr;

// A file mapped in that shrinks under the scan faults with SIGBUS where its
// bytes are gone: the scan is left, and reports that the file shrank. A
// fault elsewhere has the default action, once this returns and the access
// faults again.
void leave_faulted_scan(int) {
    if (fault_exit != nullptr) siglongjmp(*fault_exit, 1);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    (void)sigaction(SIGBUS, &action, nullptr);
}

void guard_mapped_reads() noexcept {
    struct sigaction action {};
    action.sa_handler = leave_faulted_scan;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool call_mapped_scan(void (*scan)(void*), void* argument) noexcept {
    sigjmp_buf leave;
    sigjmp_buf* const outer = fault_exit;
    // The mask is kept, so that SIGBUS, blocked while its handler runs, is
    // not left blocked.
    if (sigsetjmp(leave, 1) != 0) {
        fault_exit = outer;
        return false;
    }
    fault_exit = &leave;
    scan(argument);
    fault_exit = outer;
    return true;
}

mapped_bytes::~mapped_bytes() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

mapped_bytes& mapped_bytes::operator=(mapped_bytes&& other) noexcept {
    if (this != &other) {
        if (mapping_ != nullptr) munmap(mapping_, mapped_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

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

mapped_bytes byte_source::map(std::uint64_t position, std::size_t size) noexcept {
    if (!seekable_ || size == 0) return {};
    if (in_memory_) {
        if (position > memory_.size() || memory_.size() - position < size) return {};
        return {nullptr, 0, memory_.data() + position, size};
    }
    // Mapped only while the file still holds every byte: one that has
    // shrunk is read, which reports it in place.
    struct stat info {};
    const std::uint64_t from = start_ + position;
    if (fstat(fd_, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < from + size) return {};
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t lead = from % page;
    const std::size_t mapped = static_cast<std::size_t>(lead) + size;
    // Populated in this one call, not by a fault every few pages (which
    // took the same time here).
    void* const mapping =
        mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(from - lead));
    if (mapping == MAP_FAILED) return {};
    if (!guarded_) {
        guard_mapped_reads();
        guarded_ = true;
    }
    return {mapping, mapped, static_cast<const char*>(mapping) + lead, size};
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
