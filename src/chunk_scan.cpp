#include "chunk_scan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "chunk_plan.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "solver.hpp"

namespace edge_ratio {

namespace {

// Token limit of a guessed scan, which cannot know how many records come
// before it: far past any problem, and a record boundary.
constexpr std::uint64_t unlimited_tokens = std::uint64_t{3} << 60;

void add_lines(range_counts& total, const range_counts& part, std::size_t part_offset) noexcept {
    total.newlines += part.newlines;
    if (part.last_newline != range_counts::npos) total.last_newline = part_offset + part.last_newline;
}

// A thread's buffer, and its own copy of the problem, which the scan takes
// by reference.
class chunk_reader {
public:
    chunk_reader(const scan_context& context, std::size_t chunk_size)
        : input_(context.input), kernel_(context.kernel), problem_(context.problem),
          overhang_(std::clamp<std::size_t>(chunk_size / 64, 64, 4096)),
          window_capacity_(1 + chunk_size + overhang_), buffer_(window_capacity_ + overhang_) {}

    // Chunk [begin, end), read with the byte before it and scanned from
    // each place guess_record_starts gives (from the token after it, given
    // `wrong`).
    void guess(chunk_result& chunk, std::uint64_t begin, std::uint64_t end, double best, bool wrong) {
        chunk = chunk_result{};
        chunk.begin = begin;
        chunk.end = end;
        const std::uint64_t from = begin - 1;
        const std::size_t size = read_window(from, end);
        if (size < end - from) return;
        chunk.complete = true;
        const char* const data = buffer_.data();
        chunk.lines = kernel_.count_lines(data + 1, static_cast<std::size_t>(end - begin));
        std::array<std::size_t, 3> starts{};
        const auto own_end = static_cast<std::size_t>(end - from);
        const unsigned count = guess_record_starts(problem_, data, 1, own_end, size, starts);
        const std::uint64_t first_record = problem_.first_record_token();
        for (unsigned k = 0; k < count; ++k) {
            std::size_t start = starts[k];
            if (wrong) {
                // The next token is the record's second: never a record start.
                start = skip_space(data, skip_token(data, start, size), size);
            }
            scan_state state;
            state.token_index = first_record;
            state.token_limit = first_record + unlimited_tokens;
            state.best_ratio = best;
            chunk.attempts[chunk.attempt_count++] = scan(from, size, from + start, end, state);
        }
    }

    // The chunk's records from `start`, where `state` holds exactly.
    void scan_exact(chunk_result& chunk, std::uint64_t start, const scan_state& state) {
        const std::size_t size = read_window(start, chunk.end);
        chunk.attempts[0] = scan(start, size, start, chunk.end, state);
        chunk.attempt_count = 1;
    }

    // The first chunk of a run, from where `state` (the run's) leaves off.
    void first(chunk_result& chunk, std::uint64_t begin, std::uint64_t end, const scan_state& state) {
        chunk = chunk_result{};
        chunk.begin = begin;
        chunk.end = end;
        const std::size_t size = read_window(begin, end);
        if (size < end - begin) return;
        chunk.complete = true;
        chunk.lines = kernel_.count_lines(buffer_.data(), static_cast<std::size_t>(end - begin));
        scan_exact(chunk, begin, state);
    }

private:
    // Past the chunk's end a record is followed this many pieces at most;
    // one longer still is the serial scan's.
    static constexpr int most_pieces = 16;

    // Input bytes [from, end + overhang) into the buffer: how many came.
    std::size_t read_window(std::uint64_t from, std::uint64_t end) {
        const auto wanted = static_cast<std::size_t>(end - from) + overhang_;
        return input_.read(buffer_.data(), std::min(wanted, window_capacity_), from).count;
    }

    // A scan from `start` of the records that start before `end`, over the
    // window of `size` bytes from `from` and, for the last record, pieces
    // read past it.
    chunk_attempt scan(std::uint64_t from, std::size_t size, std::uint64_t start, std::uint64_t end,
                       scan_state state) {
        chunk_attempt attempt;
        attempt.start = start;
        const std::uint64_t first_token = state.token_index;
        const auto own_end = static_cast<std::size_t>(end - from);
        const window main{buffer_.data(), size, from, false};
        std::size_t p = scan_window(kernel_, problem_, main, static_cast<std::size_t>(start - from), own_end, state);
        std::uint64_t stop = from + p;
        if (p == size && size >= own_end && !state.finished()) {
            attempt.past_end = kernel_.count_lines(buffer_.data() + own_end, size - own_end);
            char* const piece = buffer_.data() + window_capacity_;
            std::uint64_t at = from + size;
            for (int k = 0;; ++k) {
                if (k == most_pieces) return attempt;
                const read_result read = input_.read(piece, overhang_, at);
                if (read.count == 0) return attempt;
                const window w{piece, read.count, at, false};
                p = scan_window(kernel_, problem_, w, 0, 0, state);
                const bool stopped = p < read.count || state.finished();
                add_lines(attempt.past_end, kernel_.count_lines(piece, p), static_cast<std::size_t>(at - end));
                if (stopped) break;
                at += read.count;
            }
            stop = at + p;
        } else if (p >= own_end) {
            attempt.past_end = kernel_.count_lines(buffer_.data() + own_end, p - own_end);
        }
        attempt.stop = stop;
        attempt.tokens = state.token_index - first_token;
        attempt.best_ratio = state.best_ratio;
        attempt.clean = !state.finished() && !state.in_token && stop >= end;
        return attempt;
    }

    byte_source& input_;
    const kernel& kernel_;
    problem problem_;
    std::size_t overhang_;
    std::size_t window_capacity_;
    aligned_buffer buffer_;  // the window, then room for a piece past it
};

class chunk_scan {
public:
    chunk_scan(scan_context& context, const chunk_options& options)
        : context_(context), options_(options), first_(context.position),
          chunk_count_(static_cast<std::size_t>((context.input.expected_size() - first_ + options.chunk_size - 1) /
                                                options.chunk_size)),
          ring_(std::max<std::size_t>(ring_chunks, std::size_t{4} * options.threads)),
          best_(context.state.best_ratio) {
        join_.begin = first_;
        join_.start = first_;
        join_.token_index = context.state.token_index;
        join_.token_limit = context.state.token_limit;
        join_.best_ratio = context.state.best_ratio;
        join_.lines = context.lines;
    }

    void run() {
        {
            std::vector<std::jthread> workers;
            workers.reserve(options_.threads - 1);
            for (unsigned i = 1; i < options_.threads; ++i) workers.emplace_back([this] { work(); });
            work();
        }
        if (join_.taken == 0) return;
        context_.state = handed_state(join_);
        context_.lines = handed_lines(join_);
        context_.position = join_.start;
    }

private:
    struct slot {
        chunk_result result;
        bool ready = false;
    };
    // How far ahead of the join chunks may be taken: a thread the system
    // holds up for several milliseconds stalls the others only once they
    // are this far ahead of it (with four chunks a thread, threads waited
    // 2 to 16 ms of a 40 ms run on a loaded machine). Results are small;
    // the bytes stay in each thread's one buffer.
    static constexpr std::size_t ring_chunks = 1024;

    // Takes chunks in input order while they may be ahead of the join by
    // the ring's size; whoever finishes the chunk the join waits for joins
    // it and the ready ones after it, one thread at a time.
    void work() {
        chunk_reader reader(context_, options_.chunk_size);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || next_ >= chunk_count_ || next_ < joined_ + ring_.size(); });
            if (stop_ || next_ >= chunk_count_) return;
            const std::size_t k = next_++;
            lock.unlock();
            slot& mine = ring_[k % ring_.size()];
            const std::uint64_t begin = first_ + std::uint64_t{k} * options_.chunk_size;
            const std::uint64_t end = std::min(begin + options_.chunk_size, context_.input.expected_size());
            if (k == 0) {
                reader.first(mine.result, begin, end, context_.state);
            } else {
                reader.guess(mine.result, begin, end, best_.load(std::memory_order_relaxed), options_.wrong_guesses);
            }
            lock.lock();
            mine.ready = true;
            if (joining_) continue;
            joining_ = true;
            while (!stop_ && joined_ < chunk_count_ && ring_[joined_ % ring_.size()].ready) {
                slot& next = ring_[joined_ % ring_.size()];
                lock.unlock();
                const bool taken = join(next.result, reader);
                lock.lock();
                next.ready = false;
                ++joined_;
                if (!taken) stop_ = true;
                changed_.notify_all();
            }
            joining_ = false;
        }
    }

    // The next chunk joined, scanned again where its guesses were wrong;
    // false when the serial scan is to take over.
    bool join(chunk_result& chunk, chunk_reader& reader) {
        if (!take_chunk(join_, chunk)) {
            // The run's first chunk was scanned exactly already, and the
            // last one, which meets the end of input, is the serial scan's.
            if (join_.taken == 0 || !chunk.complete || join_.start >= chunk.end ||
                chunk.end >= context_.input.expected_size()) {
                return false;
            }
            reader.scan_exact(chunk, join_.start, handed_state(join_));
            if (!take_chunk(join_, chunk)) return false;
        }
        best_.store(join_.best_ratio, std::memory_order_relaxed);
        return true;
    }

    scan_context& context_;
    const chunk_options options_;
    const std::uint64_t first_;
    const std::size_t chunk_count_;
    std::vector<slot> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t joined_ = 0;
    bool joining_ = false;
    bool stop_ = false;
    chunk_join join_;  // the joining thread's alone
    // The greatest ratio joined so far: a guessed scan starts from it, as
    // its records count only if they beat it.
    std::atomic<double> best_;
};

}  // namespace

void run_chunks(scan_context& context, const chunk_options& options) {
    if (context.input.expected_size() <= context.position) return;
    chunk_scan(context, options).run();
}

}  // namespace edge_ratio
