#include "driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "cpus.hpp"
#include "extended.hpp"
#include "kernels/kernel.hpp"
#include "report.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio {

namespace {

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

// Lines and columns of input offsets, from the line breaks of the windows
// already passed.
class line_tracker {
public:
    void advance(const range_counts& counts, std::uint64_t window_offset) noexcept {
        newlines_ += counts.newlines;
        if (counts.last_newline != range_counts::npos) line_start_ = window_offset + counts.last_newline + 1;
    }

    // An offset on the line where the passed windows end.
    place at(std::uint64_t offset) const noexcept { return {newlines_ + 1, offset - line_start_ + 1}; }

    // `offset` lies in the window or just past it; the window is next after
    // those passed.
    place locate(const kernel& kernel, const window& w, std::uint64_t offset) const noexcept {
        const range_counts before = kernel.count_range(w.data, static_cast<std::size_t>(offset - w.offset), true);
        const std::uint64_t start =
            before.last_newline != range_counts::npos ? w.offset + before.last_newline + 1 : line_start_;
        return {newlines_ + before.newlines + 1, offset - start + 1};
    }

private:
    std::uint64_t newlines_ = 0;
    std::uint64_t line_start_ = 0;
};

// What the scan carries across windows and rounds, and how it ends.
struct scan_context {
    byte_source& input;
    const edge_ratio::kernel& kernel;
    edge_ratio::problem problem;
    scan_state state;
    line_tracker lines;
    place partial_place;  // where the token in `state.partial` starts
    std::uint64_t position = 0;
    std::optional<solve_result> result;

    // After a window has been scanned: ends the run on an error or once the
    // last record is in, otherwise moves past the window.
    bool conclude(const window& w, const range_counts& counts) {
        if (state.failed()) {
            const place where = state.error.offset >= w.offset ? lines.locate(kernel, w, state.error.offset) : partial_place;
            result = solve_result{outcome::bad_input, 0.0, describe_error(state.error, problem, where)};
            return true;
        }
        if (state.finished()) {
            result = solve_result{outcome::answer, state.best_ratio, {}};
            return true;
        }
        lines.advance(counts, w.offset);
        // A token cut by the window's end holds no line break.
        if (state.in_token && state.partial.offset() >= w.offset) partial_place = lines.at(state.partial.offset());
        position += w.size;
        return false;
    }

    void fail_read(const read_result& read) {
        result = solve_result{outcome::system_failure, 0.0,
                              describe_read_failure(read.error_number, read.status == read_status::shrank,
                                                    lines.at(position))};
    }
};

bool read_failed(const read_result& read) noexcept {
    return read.status == read_status::failed || read.status == read_status::shrank;
}

// One window at a time until the run ends or `hand_over` bytes are in.
void run_serial(scan_context& context, const aligned_buffer& buffer, std::uint64_t hand_over) {
    for (;;) {
        const read_result read = context.input.read(buffer.data(), buffer.size(), context.position, false);
        const window w{buffer.data(), read.count, context.position, read.count == 0 && read.status == read_status::end};
        if (read.count > 0 || w.final) {
            scan_window(context.kernel, context.problem, w, 0, w.size, context.state);
            if (context.conclude(w, context.kernel.count_range(w.data, w.size, true))) return;
        }
        if (read_failed(read)) {
            context.fail_read(read);
            return;
        }
        if (context.position >= hand_over) return;
    }
}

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
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    stream_reader() = default;
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;
    ~stream_reader() {
        if (wake >= 0) close(wake);
    }

    // The scan's side: the next slot, once it is filled or the scan waits.
    const slot& take(unsigned k) {
        std::unique_lock lock(mutex);
        if (!slots[k].ready) {
            scan_waiting.store(true, std::memory_order_release);
            if (wake >= 0) (void)eventfd_write(wake, 1);
            changed.wait(lock, [&] { return slots[k].ready; });
            scan_waiting.store(false, std::memory_order_relaxed);
        }
        return slots[k];
    }

    void release(unsigned k) {
        std::lock_guard lock(mutex);
        slots[k].ready = false;
        changed.notify_all();
    }

    static void run(const std::shared_ptr<stream_reader>& self) {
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

private:
    read_result fill(const aligned_buffer& buffer) {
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
};

// A barrier that spins for a moment before it sleeps: the threads of a round
// arrive within microseconds of each other, and waking a sleeping thread
// costs tens of microseconds on a virtual machine, twice a round. The spin
// is bounded, so a loaded machine loses little to it.
template <class Completion>
class round_barrier {
public:
    round_barrier(unsigned count, Completion completion) : count_(count), completion_(completion) {}

    void arrive_and_wait() {
        const unsigned generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            arrived_.store(0, std::memory_order_relaxed);
            completion_();
            {
                // Under the lock, so that a thread about to sleep sees the
                // change or is asleep before the wake-up.
                std::lock_guard lock(mutex_);
                generation_.store(generation + 1, std::memory_order_release);
            }
            wake_.notify_all();
            return;
        }
        // Bounded by time, not by a count: a pause takes from ten to over a
        // hundred cycles, depending on the CPU.
        const auto give_up = std::chrono::steady_clock::now() + spin_time;
        do {
            for (int i = 0; i < 32; ++i) {
                if (generation_.load(std::memory_order_acquire) != generation) return;
                pause();
            }
        } while (std::chrono::steady_clock::now() < give_up);
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != generation; });
    }

private:
    static constexpr std::chrono::microseconds spin_time{20};

    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    const unsigned count_;
    Completion completion_;
    std::atomic<unsigned> arrived_{0};
    std::atomic<unsigned> generation_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// Rounds of slices scanned at once. Each slice first counts its token
// starts; the counts place every slice in the token stream, and then each
// slice scans the records whose first token starts in it. There are several
// slices a thread, taken in turn by whichever thread is free, so that a
// thread slowed by the system holds up a round less.
class parallel_scan {
public:
    parallel_scan(scan_context& context, unsigned threads, std::size_t slice_size)
        : context_(context), threads_(threads),
          slice_size_(std::clamp<std::size_t>(max_round / (std::size_t{threads} * slices_per_thread), 1, slice_size)),
          slices_(std::size_t{threads} * slices_per_thread),
          claimed_(std::make_unique<std::atomic<bool>[]>(slices_.size())),
          barrier_(threads, completion{this}) {
        const std::size_t round_size = slice_size_ * slices_.size();
        if (context.input.seekable()) {
            // Two, so that the next round can be read while this one is
            // scanned (see read_ahead).
            for (auto& b : buffers_) b = std::make_unique<aligned_buffer>(round_size);
            ahead_ = std::make_unique<ahead_read[]>(slices_.size());
        } else {
            reader_ = std::make_shared<stream_reader>();
            reader_->input = context.input;
            // read() copies into a buffer of this size; past a few MiB the
            // copy leaves the cache and falls behind a plain drain of the pipe.
            const std::size_t slot_size = std::min(round_size, max_stream_round);
            for (auto& s : reader_->slots) s.buffer = std::make_unique<aligned_buffer>(slot_size);
        }
    }

    ~parallel_scan() {
        if (!reader_) return;
        {
            std::lock_guard lock(reader_->mutex);
            reader_->stop = true;
            reader_->changed.notify_all();
        }
        // A read from a pipe may wait for its writer without end, so the
        // reader is left to finish alone, owning what it touches; bytes the
        // caller holds must not be read once the scan has returned.
        if (reader_->input.reads_may_block()) {
            reader_thread_.detach();
        } else {
            reader_thread_.join();
        }
    }

    parallel_scan(const parallel_scan&) = delete;
    parallel_scan& operator=(const parallel_scan&) = delete;

    void run() {
        if (reader_) {
            reader_thread_ = std::thread(stream_reader::run, reader_);
            take_stream_round();
        }
        std::vector<std::jthread> workers;
        workers.reserve(threads_ - 1);
        for (unsigned i = 1; i < threads_; ++i) workers.emplace_back([this] { work(); });
        work();
    }

private:
    struct slice {
        std::size_t begin = 0;  // the slice's bytes in the round
        std::size_t end = 0;
        read_result read{0, read_status::ok, 0};
        range_counts counts;
        bool active = false;
        std::size_t scan_begin = 0;
        std::size_t stopped = 0;
        scan_state state;
    };

    struct completion {
        parallel_scan* self;
        void operator()() const noexcept { self->between_phases(); }
    };

    // Each thread scans the slices it read and counted first, while their
    // bytes are still in its own cache, then helps with any left over; a
    // thread done early reads slices of the next round, and counts them.
    void work() {
        std::vector<std::size_t> mine;
        std::vector<std::size_t> read_early;
        mine.reserve(slices_.size());
        read_early.reserve(slices_.size());
        const auto claim = [this](std::size_t k) { return !claimed_[k].exchange(true, std::memory_order_relaxed); };
        const auto count = [&](std::size_t k) {
            if (!claim(k)) return;
            count_slice(k);
            mine.push_back(k);
        };
        while (!stop_) {
            mine.clear();
            for (const std::size_t k : read_early) count(k);
            for (std::size_t k; (k = next_slice_.fetch_add(1)) < slices_.size();) count(k);
            barrier_.arrive_and_wait();
            read_early.clear();
            if (!round_over_) {
                for (const std::size_t k : mine) {
                    if (claim(k)) scan_slice(k);
                }
                for (std::size_t k; (k = next_slice_.fetch_add(1)) < slices_.size();) {
                    if (claim(k)) scan_slice(k);
                }
                if (read_ahead_) {
                    for (std::size_t k; (k = next_ahead_.fetch_add(1)) < slices_.size();) {
                        read_ahead(k);
                        read_early.push_back(k);
                    }
                }
            }
            barrier_.arrive_and_wait();
        }
    }

    // A regular file is read here, each thread its own slice, so that the
    // copying is shared out too.
    void count_slice(std::size_t i) {
        slice& s = slices_[i];
        if (ahead_) {
            s.begin = i * slice_size_;
            if (ahead_[i].done) {
                s.read = ahead_[i].read;
                ahead_[i].done = false;
            } else {
                s.read =
                    context_.input.read(buffers_[current_]->data() + s.begin, slice_size_, context_.position + s.begin);
            }
            s.end = s.begin + s.read.count;
        }
        const bool space_before = s.begin == 0 ? !context_.state.in_token : true;
        s.counts = context_.kernel.count_range(round_data() + s.begin, s.end - s.begin, space_before);
    }

    void scan_slice(std::size_t i) {
        slice& s = slices_[i];
        if (!s.active) return;
        std::size_t begin = s.scan_begin;
        s.stopped = 0;
        if (i != first_active_ && !enter_slice(context_.problem, round_, begin, s.end, s.state)) return;
        s.stopped = scan_window(context_.kernel, context_.problem, round_, begin, s.end, s.state);
    }

    // Slice `i` of the round after this one, into the other buffer: only
    // when this round is full and the records go on past it, so these bytes
    // are to be read in any case.
    void read_ahead(std::size_t i) {
        const std::size_t begin = i * slice_size_;
        ahead_[i].read = context_.input.read(buffers_[current_ ^ 1U]->data() + begin, slice_size_,
                                             context_.position + round_.size + begin);
        ahead_[i].done = true;
    }

    const char* round_data() const noexcept {
        return ahead_ ? buffers_[current_]->data() : reader_->slots[slot_].buffer->data();
    }

    void between_phases() noexcept {
        counted_ = !counted_;
        next_slice_.store(0, std::memory_order_relaxed);
        next_ahead_.store(0, std::memory_order_relaxed);
        for (std::size_t k = 0; k < slices_.size(); ++k) claimed_[k].store(false, std::memory_order_relaxed);
        if (counted_) {
            plan_round();
        } else {
            finish_round();
        }
    }

    void plan_round() noexcept {
        std::size_t size = 0;
        pending_failure_.reset();
        read_ahead_ = false;
        if (ahead_) {
            for (slice& s : slices_) {
                if (s.begin != size) {  // past a short read: not part of this round
                    s.end = s.begin = size;
                    s.counts = {};
                    continue;
                }
                size = s.end;
                if (read_failed(s.read)) pending_failure_ = s.read;
            }
        } else {
            size = stream_size_;
            if (read_failed(stream_read_)) pending_failure_ = stream_read_;
        }
        round_ = window{round_data(), size, context_.position, false};
        for (slice& s : slices_) s.active = false;
        round_over_ = true;
        if (size == 0) return;

        // A token that crosses into a slice does not start there.
        for (slice& s : slices_) {
            if (s.begin > 0 && s.end > s.begin && !is_space(round_.data[s.begin]) &&
                !is_space(round_.data[s.begin - 1])) {
                --s.counts.tokens;
            }
        }

        scan_state& carry = context_.state;
        std::size_t start = 0;
        if (carry.token_index < context_.problem.first_record_token()) {
            start = scan_window(context_.kernel, context_.problem, round_, 0, size, carry, true);
        }
        if (carry.finished() || start == size) return;

        std::uint64_t token = carry.token_index + (start == 0 && carry.in_token ? 1 : 0);
        first_active_ = slices_.size();
        for (std::size_t i = 0; i < slices_.size(); ++i) {
            slice& s = slices_[i];
            const std::size_t begin = std::max(s.begin, start);
            if (begin >= s.end) continue;
            const std::uint64_t tokens =
                begin == s.begin ? s.counts.tokens : context_.kernel.count_range(round_.data + begin, s.end - begin, true).tokens;
            if (first_active_ == slices_.size()) {
                first_active_ = i;
                s.state = carry;
            } else {
                s.state = scan_state{};
                s.state.token_index = token;
                s.state.token_limit = carry.token_limit;
            }
            s.active = true;
            s.scan_begin = begin;
            token += tokens;
        }
        tokens_after_round_ = token;
        round_over_ = false;
        read_ahead_ = ahead_ && size == slice_size_ * slices_.size() && !pending_failure_ && token < carry.token_limit;
    }

    void finish_round() noexcept {
        if (round_.size > 0) {
            range_counts counts;
            for (const slice& s : slices_) {
                counts.newlines += s.counts.newlines;
                if (s.counts.last_newline != range_counts::npos) counts.last_newline = s.begin + s.counts.last_newline;
            }
            if (!round_over_) join_slices();
            if (context_.conclude(round_, counts)) {
                stop_ = true;
                return;
            }
        }
        if (read_ahead_) current_ ^= 1U;  // the next round is there already
        if (pending_failure_) {
            context_.fail_read(*pending_failure_);
            stop_ = true;
        } else if (!reader_) {
            // A short read: the next round finds the end, or more bytes if
            // the file grew; an empty round leaves the end to the serial scan.
            stop_ = round_.size == 0;
        } else if (stream_read_.status == read_status::end) {
            const window end{round_data(), 0, context_.position, true};
            scan_window(context_.kernel, context_.problem, end, 0, 0, context_.state);
            context_.conclude(end, {});
            stop_ = true;
        } else {
            release_stream_round();
            take_stream_round();
        }
    }

    // Slices in input order: the first error, the greatest ratio, and the
    // state of the slice that ran into the round's end.
    void join_slices() noexcept {
        scan_state& carry = context_.state;
        double best = carry.best_ratio;
        const scan_state* last = nullptr;
        const scan_state* failed = nullptr;
        bool finished = false;
        for (const slice& s : slices_) {
            if (!s.active) continue;
            best = std::max(best, s.state.best_ratio);
            if (s.state.failed() && failed == nullptr) failed = &s.state;
            if (s.state.finished()) finished = true;
            if (s.stopped == round_.size) last = &s.state;
        }
        if (failed != nullptr) {
            carry = *failed;
        } else if (last != nullptr) {
            carry = *last;
        } else {
            const std::uint64_t limit = carry.token_limit;
            carry = scan_state{};
            carry.token_limit = limit;
            carry.token_index = finished ? limit : tokens_after_round_;
        }
        carry.best_ratio = best;
    }

    void take_stream_round() {
        stream_read_ = reader_->take(slot_).read;
        stream_size_ = stream_read_.count;
        const std::size_t n = slices_.size();
        for (std::size_t i = 0; i < n; ++i) {
            slices_[i].begin = stream_size_ * i / n;
            slices_[i].end = stream_size_ * (i + 1) / n;
        }
    }

    void release_stream_round() {
        reader_->release(slot_);
        slot_ = (slot_ + 1) % stream_reader::slot_count;
    }

    scan_context& context_;
    // Enough that the slowest slice of a round holds the others up little.
    static constexpr unsigned slices_per_thread = 8;
    static constexpr std::size_t max_stream_round = std::size_t{4} << 20;
    // Of each of a file's two round buffers, so that memory stays flat
    // however many CPUs there are.
    static constexpr std::size_t max_round = std::size_t{16} << 20;
    unsigned threads_;
    std::size_t slice_size_;
    std::atomic<std::size_t> next_slice_{0};
    std::vector<slice> slices_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;  // a slice's scan is taken
    round_barrier<completion> barrier_;
    // A regular file's round, and the next one read early.
    std::unique_ptr<aligned_buffer> buffers_[2];
    unsigned current_ = 0;
    struct ahead_read {
        read_result read{0, read_status::ok, 0};
        bool done = false;
    };
    std::unique_ptr<ahead_read[]> ahead_;
    bool read_ahead_ = false;
    std::atomic<std::size_t> next_ahead_{0};
    std::shared_ptr<stream_reader> reader_;
    std::thread reader_thread_;
    unsigned slot_ = 0;
    std::size_t stream_size_ = 0;
    read_result stream_read_{0, read_status::ok, 0};
    std::optional<read_result> pending_failure_;
    window round_{nullptr, 0, 0, false};
    std::size_t first_active_ = 0;
    std::uint64_t tokens_after_round_ = 0;
    bool counted_ = false;
    bool round_over_ = false;
    bool stop_ = false;
};

}  // namespace

solve_result solve(byte_source& input, const solve_options& options) {
    scan_context context{input, options.kernel != nullptr ? *options.kernel : best_kernel(), {}, {}, {}, {}, 0,
                         std::nullopt};
    const unsigned threads = options.threads != 0 ? options.threads : usable_cpus();
    const aligned_buffer window_buffer(options.window_size);

    std::uint64_t hand_over = UINT64_MAX;
    if (threads > 1) {
        if (!input.seekable()) {
            hand_over = options.parallel_threshold;
        } else if (input.expected_size() >= options.parallel_threshold) {
            hand_over = 0;
        }
    }
    if (hand_over > 0) run_serial(context, window_buffer, hand_over);
    if (!context.result) {
        // A stream's reader thread and, most likely, the process writing
        // into the pipe each want a CPU too; the scan keeps up without them.
        const unsigned scanners = input.seekable() ? threads : std::max(threads, 4U) - 2;
        parallel_scan(context, scanners, options.slice_size).run();
        // The end of input, and what it leaves unfinished, is the serial
        // scan's to settle.
        if (!context.result) run_serial(context, window_buffer, UINT64_MAX);
    }
    return *context.result;
}

}  // namespace edge_ratio
