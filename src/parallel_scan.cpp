#include "parallel_scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "input.hpp"
#include "kernels/kernel.hpp"
#include "round_plan.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio {

namespace {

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

// There are several slices a thread, taken in turn by whichever thread is
// free, so that a thread slowed by the system holds up a round less.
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
        if (!s.takes_carry && !enter_slice(context_.problem, round_, begin, s.end, s.state)) return;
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
            const round_extent extent = trim_to_first_short_read(slices_);
            size = extent.size;
            pending_failure_ = extent.failure;
        } else {
            size = stream_size_;
            if (read_failed(stream_read_)) pending_failure_ = stream_read_;
        }
        round_ = window{round_data(), size, context_.position, false};
        for (slice& s : slices_) s.active = false;
        round_over_ = true;
        if (size == 0) return;

        scan_state& carry = context_.state;
        std::size_t start = 0;
        if (carry.token_index < context_.problem.first_record_token()) {
            start = scan_window(context_.kernel, context_.problem, round_, 0, size, carry, true);
        }
        if (carry.finished() || start == size) return;
        tokens_after_round_ = place_slices(slices_, round_.data, start, carry, context_.kernel.count_range);
        round_over_ = false;
        read_ahead_ = ahead_ && size == slice_size_ * slices_.size() && !pending_failure_ &&
                      tokens_after_round_ < carry.token_limit;
    }

    void finish_round() noexcept {
        if (round_.size > 0) {
            if (!round_over_) join_slices(slices_, round_.size, tokens_after_round_, context_.state);
            if (context_.conclude(round_, round_counts(slices_))) {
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
    std::uint64_t tokens_after_round_ = 0;
    bool counted_ = false;
    bool round_over_ = false;
    bool stop_ = false;
};

}  // namespace

void run_parallel(scan_context& context, unsigned threads, std::size_t slice_size) {
    parallel_scan(context, threads, slice_size).run();
}

}  // namespace edge_ratio
