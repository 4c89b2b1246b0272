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
          barrier_(threads, completion{this}), reader_(std::make_shared<stream_reader>()) {
        reader_->input = context.input;
        // read() copies into a buffer of this size; past a few MiB the copy
        // leaves the cache and falls behind a plain drain of the pipe.
        const std::size_t slot_size = std::min(slice_size_ * slices_.size(), max_stream_round);
        for (auto& s : reader_->slots) s.buffer = std::make_unique<aligned_buffer>(slot_size);
    }

    ~parallel_scan() {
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
        reader_thread_ = std::thread(stream_reader::run, reader_);
        take_stream_round();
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

    // Each thread scans the slices it counted first, while their bytes are
    // still in its own cache, then helps with any left over.
    void work() {
        std::vector<std::size_t> mine;
        mine.reserve(slices_.size());
        const auto claim = [this](std::size_t k) { return !claimed_[k].exchange(true, std::memory_order_relaxed); };
        const auto count = [&](std::size_t k) {
            if (!claim(k)) return;
            count_slice(k);
            mine.push_back(k);
        };
        while (!stop_) {
            mine.clear();
            for (std::size_t k; (k = next_slice_.fetch_add(1)) < slices_.size();) count(k);
            barrier_.arrive_and_wait();
            if (!round_over_) {
                for (const std::size_t k : mine) {
                    if (claim(k)) scan_slice(k);
                }
                for (std::size_t k; (k = next_slice_.fetch_add(1)) < slices_.size();) {
                    if (claim(k)) scan_slice(k);
                }
            }
            barrier_.arrive_and_wait();
        }
    }

    void count_slice(std::size_t i) {
        slice& s = slices_[i];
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

    const char* round_data() const noexcept { return reader_->slots[slot_].buffer->data(); }

    void between_phases() noexcept {
        counted_ = !counted_;
        next_slice_.store(0, std::memory_order_relaxed);
        for (std::size_t k = 0; k < slices_.size(); ++k) claimed_[k].store(false, std::memory_order_relaxed);
        if (counted_) {
            plan_round();
        } else {
            finish_round();
        }
    }

    void plan_round() noexcept {
        const std::size_t size = stream_size_;
        pending_failure_.reset();
        if (read_failed(stream_read_)) pending_failure_ = stream_read_;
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
    }

    void finish_round() noexcept {
        if (round_.size > 0) {
            if (!round_over_) join_slices(slices_, round_.size, tokens_after_round_, context_.state);
            if (context_.conclude(round_, round_counts(slices_))) {
                stop_ = true;
                return;
            }
        }
        if (pending_failure_) {
            context_.fail_read(*pending_failure_);
            stop_ = true;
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
    // Of a round, so that memory stays flat however many CPUs there are.
    static constexpr std::size_t max_round = std::size_t{16} << 20;
    unsigned threads_;
    std::size_t slice_size_;
    std::atomic<std::size_t> next_slice_{0};
    std::vector<slice> slices_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;  // a slice's scan is taken
    round_barrier<completion> barrier_;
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
