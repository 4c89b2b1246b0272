#include "chunk_scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "chunk_plan.hpp"
#include "cpus.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "platform.hpp"
#include "solver.hpp"
#include "thread_group.hpp"

namespace edge_ratio {

namespace {

// Token limit of a guessed scan, which cannot know how many records come
// before it: far past any problem, and a record boundary.
constexpr std::uint64_t unlimited_tokens = std::uint64_t{3} << 60;

// Input bytes [from, from + size) in memory.
struct held_bytes {
    const char* data;
    std::uint64_t from;
    std::size_t size;
};

void add_lines(range_counts& total, const range_counts& part, std::size_t part_offset) noexcept {
    total.newlines += part.newlines;
    if (part.last_newline != range_counts::npos) total.last_newline = part_offset + part.last_newline;
}

// A thread's buffer, and its own copy of the problem, which the scan takes
// by reference. A file's chunks are read into the buffer by position; a
// stream's come in buffers of their own, read in turn (see stream_chunk).
class chunk_reader {
public:
    chunk_reader(const scan_context& context, std::size_t chunk_size)
        : input_(context.input), kernel_(context.kernel), problem_(context.problem),
          overhang_(chunk_overhang(chunk_size)), window_capacity_(1 + chunk_size + overhang_),
          buffer_(input_.seekable() ? window_capacity_ + overhang_ : 1,
                  input_.seekable() ? aligned_buffer::page_table_span : aligned_buffer::page) {}

    // By the thread that reads into the buffer (see aligned_buffer::map_in).
    void map_in() noexcept { buffer_.map_in(); }

    static std::size_t chunk_overhang(std::size_t chunk_size) noexcept {
        return std::clamp<std::size_t>(chunk_size / 64, 64, 4096);
    }

    // A file's chunk [begin, end) read into the buffer, with the byte
    // before it unless it is the run's first.
    held_bytes read_chunk(std::uint64_t begin, std::uint64_t end, bool first) {
        const std::uint64_t from = first ? begin : begin - 1;
        return {buffer_.data(), from, read_window(from, end)};
    }

    // A file's chunk [begin, end) read as read_chunk reads it, but into a
    // buffer of its own, to count the tokens of a chunk another thread
    // holds while this one holds its own (see chunk_scan::help_count).
    held_bytes read_apart(std::uint64_t begin, std::uint64_t end, bool first) {
        if (!apart_) {
            apart_ = std::make_unique<aligned_buffer>(window_capacity_);
            apart_->map_in();
        }
        const std::uint64_t from = first ? begin : begin - 1;
        const auto wanted = static_cast<std::size_t>(end - from);
        return {apart_->data(), from, input_.read(apart_->data(), std::min(wanted, window_capacity_), from).count};
    }

    // Tokens that start in chunk [begin, end) of `bytes`, as far as they go.
    std::uint64_t count_tokens(const held_bytes& bytes, std::uint64_t begin, std::uint64_t end,
                               bool space_before) const noexcept {
        const std::uint64_t held_end = std::min(end, bytes.from + bytes.size);
        if (held_end <= begin) return 0;
        return kernel_.count_range(bytes.data + (begin - bytes.from), static_cast<std::size_t>(held_end - begin),
                                   space_before)
            .tokens;
    }

    // Chunk [begin, end), whose bytes from the one before it are in
    // `bytes`, scanned from each place guess_record_starts gives, or, given
    // the index of its first token, from the one place that follows (from
    // the token after it, given `wrong`).
    void guess_held(chunk_result& chunk, const held_bytes& bytes, std::uint64_t begin, std::uint64_t end, double best,
                    bool wrong, const std::uint64_t* first_token = nullptr) {
        chunk = chunk_result{};
        chunk.begin = begin;
        chunk.end = end;
        if (bytes.size < end - bytes.from) return;
        chunk.complete = true;
        const char* const data = bytes.data;
        const auto own_end = static_cast<std::size_t>(end - bytes.from);
        chunk.lines = kernel_.count_lines(data + 1, own_end - 1);
        std::array<std::size_t, 3> starts{};
        unsigned count = 0;
        if (first_token == nullptr) {
            count = guess_record_starts(problem_, data, 1, own_end, bytes.size, starts);
        } else {
            starts[0] = record_start_by_count(problem_, data, 1, own_end, bytes.size, *first_token);
            count = starts[0] < own_end ? 1 : 0;
        }
        const std::uint64_t first_record = problem_.first_record_token();
        for (unsigned k = 0; k < count; ++k) {
            std::size_t start = starts[k];
            if (wrong) {
                // The next token is the record's second: never a record start.
                start = skip_space(data, skip_token(data, start, bytes.size), bytes.size);
            }
            scan_state state;
            state.token_index = first_record;
            state.token_limit = first_record + unlimited_tokens;
            state.best_ratio = best;
            chunk.attempts[chunk.attempt_count++] = scan(bytes, bytes.from + start, end, state);
        }
    }

    // The chunk's records from `start`, where `state` holds exactly.
    void scan_exact(chunk_result& chunk, std::uint64_t start, const scan_state& state) {
        const std::size_t size = read_window(start, chunk.end);
        scan_exact_held(chunk, {buffer_.data(), start, size}, start, state);
    }

    void scan_exact_held(chunk_result& chunk, const held_bytes& bytes, std::uint64_t start, const scan_state& state) {
        chunk.attempts[0] = scan(bytes, start, chunk.end, state);
        chunk.attempt_count = 1;
    }

    // The first chunk of a run, from where `state` (the run's) leaves off.
    void first_held(chunk_result& chunk, const held_bytes& bytes, std::uint64_t begin, std::uint64_t end,
                    const scan_state& state) {
        chunk = chunk_result{};
        chunk.begin = begin;
        chunk.end = end;
        if (bytes.size < end - begin) return;
        chunk.complete = true;
        chunk.lines = kernel_.count_lines(bytes.data, static_cast<std::size_t>(end - begin));
        scan_exact_held(chunk, bytes, begin, state);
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
    // bytes held and, for the last record of a file's chunk, pieces read
    // past them; a stream's record that goes past them is left unclean.
    chunk_attempt scan(const held_bytes& bytes, std::uint64_t start, std::uint64_t end, scan_state state) {
        chunk_attempt attempt;
        attempt.start = start;
        const std::uint64_t first_token = state.token_index;
        const std::uint64_t from = bytes.from;
        const std::size_t size = bytes.size;
        const auto own_end = static_cast<std::size_t>(end - from);
        const window main{bytes.data, size, from, false};
        std::size_t p = scan_window(kernel_, problem_, main, static_cast<std::size_t>(start - from), own_end, state);
        std::uint64_t stop = from + p;
        if (p == size && size >= own_end && !state.finished()) {
            if (!input_.seekable()) return attempt;
            attempt.past_end = kernel_.count_lines(bytes.data + own_end, size - own_end);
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
            attempt.past_end = kernel_.count_lines(bytes.data + own_end, p - own_end);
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
    aligned_buffer buffer_;  // a file's window, then room for a piece past it
    std::unique_ptr<aligned_buffer> apart_;
};

class chunk_scan {
public:
    chunk_scan(scan_context& context, const chunk_options& options)
        : context_(context), options_(options), stream_(!context.input.seekable()), first_(context.position),
          end_(stream_ ? UINT64_MAX : chunks_end(context, options)),
          chunk_count_(stream_ ? SIZE_MAX
                               : static_cast<std::size_t>((end_ - first_ + options.chunk_size - 1) /
                                                          options.chunk_size)),
          ring_size_(std::max<std::size_t>(ring_chunks, std::size_t{4} * options.threads)),
          ring_(room_for(ring_size_)),
          slots_(ring_.data()),
          buffer_limit_(std::min(ring_size_, std::size_t{4} * options.threads + 4)),
          overhang_(stream_ ? stream_overhang : chunk_reader::chunk_overhang(options.chunk_size)),
          tail_(overhang_ + 1),
          chain_token_(context.state.token_index + (context.state.in_token ? 1 : 0)),
          best_(context.state.best_ratio) {
        join_.begin = first_;
        join_.start = first_;
        join_.token_index = context.state.token_index;
        join_.token_limit = context.state.token_limit;
        join_.best_ratio = context.state.best_ratio;
        join_.lines = context.lines;
        if (!stream_) {
            std::vector<char> sample(std::min<std::size_t>(options.chunk_size, std::size_t{64} << 10));
            sample.resize(context.input.read(sample.data(), sample.size(), first_).count);
            counting_ = records_ambiguous(context.problem, sample.data(), sample.size());
        }
    }

    void run() {
        {
            // A stream is read by a thread of its own, so that reading
            // never waits for a scan; the writer into the pipe most likely
            // wants a CPU too.
            // No more threads than chunks to take.
            const unsigned scanners = stream_ ? std::max(options_.threads, 4U) - 2
                                              : static_cast<unsigned>(std::min<std::size_t>(options_.threads, chunk_count_));
            platform::use_one_heap();
            std::jthread reading;
            if (stream_) {
                try {
                    reading = std::jthread([this] { read_stream(); });
                } catch (const std::system_error&) {
                    return;  // nothing read yet: the serial scan reads it all
                }
            }
            // A file's scanners each kept on a CPU of their own, this one
            // left free. The scheduler of the virtual machines measured
            // puts new threads onto CPUs already busy and spreads them only
            // milliseconds later, which is most of a run on all CPUs:
            // kept apart, 15 threads took 0.72 to 0.84 of the time. Set
            // free again once started, they were slower than never kept.
            // Where other tasks keep CPUs busy they are left free (see
            // plan_threads). A stream's threads, mostly waiting for the
            // pipe, gained nothing.
            const std::vector<unsigned> cpus = stream_ || !options_.keep_on_cpus
                                                   ? std::vector<unsigned>{}
                                                   : cpus_beside(allowed_cpus(), current_cpu(), scanners - 1);
            // Every thread's buffer and copy of the problem are made here,
            // before any thread starts, so that the threads allocate nothing
            // while others start (see platform::use_one_heap). A reader
            // there is no memory for, and so its thread, is done without;
            // with none, the serial scan goes on alone.
            std::vector<std::unique_ptr<chunk_reader>> readers;
            readers.reserve(scanners);
            try {
                while (readers.size() < scanners) {
                    readers.push_back(std::make_unique<chunk_reader>(context_, options_.chunk_size));
                }
            } catch (const std::bad_alloc&) {
            }
            // A thread that cannot be started, as where a container caps
            // the tasks or the memory, is done without: the chunks go to
            // the threads that run.
            std::optional<thread_group> helpers;
            if (readers.size() > 1) {
                try {
                    helpers.emplace(readers.size() - 1);
                } catch (const std::bad_alloc&) {
                }
            }
            for (std::size_t i = 1; helpers && i < readers.size(); ++i) {
                const auto cpu = i - 1 < cpus.size() ? std::optional<unsigned>(cpus[i - 1]) : std::nullopt;
                if (!helpers->start([this, &reader = *readers[i]] { work(reader); }, cpu)) break;
            }
            if (readers.empty()) {
                // Nothing would scan what a stream's reading thread reads,
                // nor make room for more: it stops, and what it read is
                // given back.
                const std::lock_guard lock(mutex_);
                stop_chunks();
            } else {
                work(*readers.front());
            }
        }
        if (stream_) give_back_unjoined();
        if (join_.taken == 0) return;
        context_.state = handed_state(join_);
        context_.lines = handed_lines(join_);
        context_.position = join_.start;
    }

private:
    struct slot {
        chunk_result result;
        bool ready = false;
        // Where records cannot be told apart: its token starts, and the
        // index of its first token once those of all before it are counted.
        bool counted = false;
        bool helped = false;  // its count taken by a thread waiting for it
        // While that thread counts, the chunk is not made ready: once
        // joined, its slot would be taken by a later chunk, which the
        // count would then be given to, and a stream's next bytes would be
        // read into its buffer while they are counted.
        bool helping = false;
        std::uint64_t tokens = 0;
        std::uint64_t first_token = 0;
        // A stream's chunk: its bytes, held until it is joined.
        std::unique_ptr<aligned_buffer> buffer;
        held_bytes held{nullptr, 0, 0};
    };
    // How far ahead of the join chunks may be taken: a thread the system
    // holds up for several milliseconds stalls the others only once they
    // are this far ahead of it (with four chunks a thread, threads waited
    // 2 to 16 ms of a 40 ms run on a loaded machine). Results are small;
    // a file's bytes stay in each thread's one buffer.
    static constexpr std::size_t ring_chunks = 1024;
    // A stream read that gets nothing for this long, or a chunk that takes
    // longer, ends the chunks, so that a writer that pauses or trickles, or
    // holds the pipe open once the problem is in, has its problem answered
    // by the serial scan within a few milliseconds. A pipe fed as fast as
    // it goes fills a chunk in well under a millisecond; a writer too slow
    // to fill one in 8 ms is slower than the serial scan, too. The gap is
    // longer than a time slice of the system's scheduler (some 3 ms on 15
    // CPUs): at 1 ms, a writer stopped for one ended the chunks, and on a
    // loaded machine a pipe of 200 MB from `cat` went through up to 21
    // rounds of threads started anew, where 4 ms took one or two.
    static constexpr long writer_gap_us = 4000;
    // A stream cannot be read again for a record that runs past a chunk's
    // bytes, which go on past the chunk this far, whatever its size: with
    // less, small chunks would stop at every long token.
    static constexpr std::size_t stream_overhang = 4096;
    static constexpr long most_chunk_us = 8000;
    // How long a thread waits for the counts before its chunk's by
    // spinning, before it sleeps: longer than a count takes.
    static constexpr long count_spin_us = 500;
    // How long a thread waits for a count before it counts the chunk
    // itself: several times what a read and a count take.
    static constexpr long count_help_us = 150;

    std::uint64_t chunk_begin(std::size_t k) const noexcept { return first_ + std::uint64_t{k} * options_.chunk_size; }
    std::uint64_t chunk_end(std::size_t k) const noexcept { return std::min(chunk_begin(k) + options_.chunk_size, end_); }

    // A file's chunks end short of its end by a chunk's overhang. A scan
    // that meets the end of the input is not clean, and the serial scan
    // went over the whole last chunk again, alone (0.11 ms of a run of 5 on
    // 15 CPUs); now it takes only the bytes past the chunks, and a record
    // that runs into them.
    static std::uint64_t chunks_end(const scan_context& context, const chunk_options& options) noexcept {
        const std::uint64_t size = context.input.expected_size();
        const std::uint64_t left = size - std::min(size, context.position);
        return size - std::min<std::uint64_t>(left, chunk_reader::chunk_overhang(options.chunk_size));
    }

    // Takes chunks in input order while they may be ahead of the join by
    // the ring's size (a stream's, once read); whoever finishes the chunk
    // the join waits for joins it and the ready ones after it, one thread
    // at a time.
    void work(chunk_reader& reader) {
        reader.map_in();
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stream_) {
                while (!no_more() && !may_take()) {
                    const std::uint32_t moves = stream_moves_.load(std::memory_order_acquire);
                    lock.unlock();
                    stream_moves_.wait(moves, std::memory_order_acquire);
                    lock.lock();
                }
            } else {
                changed_.wait(lock, [&] { return no_more() || may_take(); });
            }
            if (no_more()) return;
            const std::size_t k = next_++;
            slot& mine = made_slot(k);
            mine.counted = false;
            mine.helped = false;
            lock.unlock();
            scan_chunk(k, mine, reader);
            lock.lock();
            changed_.wait(lock, [&] { return !mine.helping; });
            mine.ready = true;
            if (!joining_) join_ready(lock, reader);
        }
    }

    void scan_chunk(std::size_t k, slot& mine, chunk_reader& reader) {
        const std::uint64_t begin = chunk_begin(k);
        const std::uint64_t end = chunk_end(k);
        // A stream's chunk is short when the stream ended, failed or paused
        // in it: it holds no bytes, and is not scanned.
        const held_bytes bytes = stream_ ? mine.held : reader.read_chunk(begin, end, k == 0);
        // Under help_at_once every count is left to help_count.
        if (counting_ && !options_.help_at_once) publish_count(k, tokens_of(k, bytes, reader));
        if (bytes.size == 0) {
            mine.result = chunk_result{};
            mine.result.begin = begin;
        } else if (k == 0) {
            // Its count, which every chunk after it waits for, is in before
            // it can be joined and its bytes let go (under help_at_once,
            // by a thread that waits for it, or by this one).
            if (counting_) (void)await_first_token(0, reader);
            reader.first_held(mine.result, bytes, begin, end, context_.state);
        } else if (!counting_) {
            reader.guess_held(mine.result, bytes, begin, end, best_.load(std::memory_order_relaxed),
                              options_.wrong_guesses);
        } else if (const std::optional<std::uint64_t> first_token = await_first_token(k, reader)) {
            reader.guess_held(mine.result, bytes, begin, end, best_.load(std::memory_order_relaxed),
                              options_.wrong_guesses, &*first_token);
        } else {
            mine.result = chunk_result{};
        }
    }

    // Where the node numbers cannot tell where records begin (records on
    // one line whose weights all look like node numbers), three guesses a
    // chunk would triple the work. There each chunk's token starts are
    // counted first, which is quick, and the index of each chunk's first
    // token follows from the counts of those before it, and with it the
    // place of its first record.
    static bool records_ambiguous(const problem& problem, const char* data, std::size_t size) noexcept {
        std::array<std::size_t, 3> starts{};
        return size > 1 && guess_record_starts(problem, data, 1, size, size, starts) > 1;
    }

    // The tokens that start in chunk k, whose bytes from the one before it
    // are in `bytes`.
    std::uint64_t tokens_of(std::size_t k, const held_bytes& bytes, const chunk_reader& reader) const noexcept {
        const std::uint64_t begin = chunk_begin(k);
        const std::uint64_t end = chunk_end(k);
        const bool space_before = k == 0 ? !context_.state.in_token : bytes.size == 0 || is_space(bytes.data[0]);
        return reader.count_tokens(bytes, begin, end, space_before);
    }

    void publish_count(std::size_t k, std::uint64_t tokens) {
        {
            const std::lock_guard guard(mutex_);
            slot& s = slots_[k % ring_size_];
            // Counted already by a thread that waited for it.
            if (s.counted) return;
            s.tokens = tokens;
            s.counted = true;
            std::size_t chained = chained_.load(std::memory_order_relaxed);
            for (; chained < next_ && slots_[chained % ring_size_].counted; ++chained) {
                slot& c = slots_[chained % ring_size_];
                c.first_token = chain_token_;
                chain_token_ += c.tokens;
            }
            chained_.store(chained, std::memory_order_release);
        }
        tell_chain_waiters();
    }

    // Threads waiting for counts wait on `chain_moves_`, not on the lock:
    // woken all at once, they took the lock one after another, each waking
    // the next, and a thread with a count to give waited behind them all
    // (up to 2 ms on all CPUs, while every other thread waited for it).
    void tell_chain_waiters() {
        chain_moves_.fetch_add(1, std::memory_order_release);
        chain_moves_.notify_all();
    }

    // The index of chunk k's first token, once all before it are counted;
    // none if the run stops first.
    std::optional<std::uint64_t> await_first_token(std::size_t k, chunk_reader& reader) {
        // The chunks before are most often counted within microseconds,
        // where sleeping costs the wake-up of a CPU: on the virtual
        // machines measured, that made threads wait most of a run.
        const auto start = std::chrono::steady_clock::now();
        const auto help_from = start + std::chrono::microseconds(options_.help_at_once ? 0 : count_help_us);
        const auto until = start + std::chrono::microseconds(count_spin_us);
        // Each chunk that holds the count up is offered help once.
        std::size_t offered = SIZE_MAX;
        const auto help = [&] {
            const std::size_t blocking = chained_.load(std::memory_order_acquire);
            if (blocking == offered || blocking > k || (blocking == k && !options_.help_at_once)) return false;
            offered = blocking;
            return help_count(blocking, reader);
        };
        while (chained_.load(std::memory_order_acquire) <= k) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= help_from && help()) continue;
            if (now >= until) break;
            platform::spin_pause();
        }
        for (;;) {
            const std::uint32_t moves = chain_moves_.load(std::memory_order_acquire);
            if (stop_.load(std::memory_order_acquire) || chained_.load(std::memory_order_acquire) > k) break;
            if (help()) continue;
            chain_moves_.wait(moves, std::memory_order_acquire);
        }
        if (chained_.load(std::memory_order_acquire) <= k) return std::nullopt;
        return slots_[k % ring_size_].first_token;
    }

    // Chunk j, the first not counted, counted by a thread that waits for
    // its count, unless it is counted or helped already: false then. The
    // thread that took it may be held up for milliseconds, by the system
    // or in its read, while every thread after it waits; a count is quick.
    bool help_count(std::size_t j, chunk_reader& reader) {
        held_bytes bytes{nullptr, 0, 0};
        {
            const std::lock_guard guard(mutex_);
            slot& s = slots_[j % ring_size_];
            if (stop_ || chained_.load(std::memory_order_relaxed) != j || s.counted || s.helped) return false;
            s.helped = true;
            s.helping = true;
            bytes = s.held;  // a stream's, read before it was taken
        }
        const auto done = [&] {
            {
                const std::lock_guard guard(mutex_);
                slots_[j % ring_size_].helping = false;
            }
            changed_.notify_all();
        };
        if (!stream_) {
            try {
                bytes = reader.read_apart(chunk_begin(j), chunk_end(j), j == 0);
            } catch (const std::bad_alloc&) {
                done();
                return false;  // the thread that took it counts it
            }
        }
        publish_count(j, tokens_of(j, bytes, reader));
        done();
        return true;
    }

    bool no_more() const noexcept { return stop_ || next_ >= chunk_count_ || (reading_done_ && next_ >= read_); }

    bool may_take() const noexcept { return next_ < joined_ + ring_size_ && (!stream_ || next_ < read_); }

    // No slots yet, but room for `size`.
    static std::vector<slot> room_for(std::size_t size) {
        std::vector<slot> slots;
        slots.reserve(size);
        return slots;
    }

    // The slot of chunk k, made if it is the first in its place. Called
    // with the lock held, as a chunk is taken or read.
    slot& made_slot(std::size_t k) {
        while (ring_.size() <= std::min(k, ring_size_ - 1)) ring_.emplace_back();
        return slots_[k % ring_size_];
    }

    // The stream's reading thread: chunks read in turn into buffers of
    // their own, while fewer than the limit wait to be joined.
    void read_stream() {
        std::unique_lock lock(mutex_);
        for (std::size_t k = 0;; ++k) {
            changed_.wait(lock, [&] { return stop_ || (k < joined_ + buffer_limit_ && k < joined_ + ring_size_); });
            if (stop_) break;
            slot& s = made_slot(k);
            s.buffer = next_buffer(lock, k);
            if (!s.buffer) break;
            lock.unlock();
            const bool whole = read_stream_chunk(k, s);
            lock.lock();
            if (k == 0 && whole) counting_ = records_ambiguous(context_.problem, s.held.data, s.held.size);
            read_ = k + 1;
            if (!whole) break;
            lock.unlock();
            tell_stream_waiters(false);
            lock.lock();
        }
        reading_done_ = true;
        lock.unlock();
        tell_stream_waiters(true);
    }

    // Threads waiting for a stream's chunks wait on `stream_moves_`, not on
    // a condition variable: signalling one, the reading thread now and then
    // waited until the threads it had signalled before were awake (15 ms of
    // a 150 ms run, traced), while the pipe filled and its writer waited.
    void tell_stream_waiters(bool all) {
        stream_moves_.fetch_add(1, std::memory_order_release);
        if (all) {
            stream_moves_.notify_all();
        } else {
            stream_moves_.notify_one();
        }
    }

    // A buffer for stream chunk k: a free one, else a new one. With no
    // memory for another, the next to come free is waited for; with none at
    // all, or once the chunks stop, none: the reading ends there, as where
    // the writer pauses, and the serial scan reads on.
    std::unique_ptr<aligned_buffer> next_buffer(std::unique_lock<std::mutex>& lock, std::size_t k) {
        if (free_.empty()) {
            try {
                return std::make_unique<aligned_buffer>(1 + options_.chunk_size + overhang_);
            } catch (const std::bad_alloc&) {
                changed_.wait(lock, [&] { return stop_ || !free_.empty() || k == joined_; });
            }
        }
        if (stop_ || free_.empty()) return nullptr;
        std::unique_ptr<aligned_buffer> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }

    void join_ready(std::unique_lock<std::mutex>& lock, chunk_reader& reader) {
        joining_ = true;
        // A chunk is ready only once taken, and its slot made.
        while (!stop_ && joined_ < next_ && slots_[joined_ % ring_size_].ready) {
            slot& next = slots_[joined_ % ring_size_];
            lock.unlock();
            const bool taken = join(next, reader);
            lock.lock();
            next.ready = false;
            if (taken && next.buffer) free_.push_back(std::move(next.buffer));
            ++joined_;
            if (!taken) stop_chunks();
            changed_.notify_all();
        }
        joining_ = false;
    }

    // No more chunks are taken, and every thread that waits for one, for
    // room or for a count is told. Called with the lock held.
    void stop_chunks() {
        stop_.store(true, std::memory_order_release);
        changed_.notify_all();
        tell_stream_waiters(true);
        tell_chain_waiters();
    }

    // The next chunk joined, scanned again where its guesses were wrong;
    // false when the serial scan is to take over.
    bool join(slot& next, chunk_reader& reader) {
        chunk_result& chunk = next.result;
        if (!take_chunk(join_, chunk)) {
            // The run's first chunk was scanned exactly already.
            if (join_.taken == 0 || !chunk.complete || join_.start >= chunk.end) return false;
            if (stream_) {
                reader.scan_exact_held(chunk, next.held, join_.start, handed_state(join_));
            } else {
                reader.scan_exact(chunk, join_.start, handed_state(join_));
            }
            if (!take_chunk(join_, chunk)) return false;
        }
        best_.store(join_.best_ratio, std::memory_order_relaxed);
        return true;
    }

    // Stream chunk k, from the byte before it (kept from the chunk before)
    // to the overhang past it; false if the stream ended, failed or paused
    // first, which ends the reading. A short chunk holds no bytes to scan,
    // but those it read are given back.
    bool read_stream_chunk(std::size_t k, slot& s) {
        char* const data = s.buffer->data();
        std::size_t held = 0;
        std::uint64_t from = chunk_begin(k);
        if (k > 0) {
            std::memcpy(data, tail_.data(), tail_.size());
            held = tail_.size();
            --from;
        }
        const std::size_t wanted = static_cast<std::size_t>(chunk_begin(k) - from) + options_.chunk_size + overhang_;
        const read_result read =
            context_.input.read_unless_idle(data + held, wanted - held, writer_gap_us, most_chunk_us);
        s.held = {data, from, held + read.count};
        if (s.held.size == wanted) {
            std::memcpy(tail_.data(), data + wanted - tail_.size(), tail_.size());
            return true;
        }
        short_size_ = s.held.size;
        s.held.size = 0;
        reading_ended_ = read;
        return false;
    }

    // The stream's bytes from where the join stands, read ahead into the
    // chunks not joined, go back to the input for the serial scan.
    void give_back_unjoined() {
        // The buffers of the chunks joined are done with, and their memory
        // may be wanted for the bytes given back.
        free_.clear();
        std::vector<char> bytes;
        const auto taken = static_cast<std::size_t>(join_.taken);
        for (std::size_t k = taken; k < read_; ++k) {
            slot& s = slots_[k % ring_size_];
            const std::uint64_t low = std::max(join_.start, chunk_begin(k));
            const std::size_t size = s.held.size != 0 ? s.held.size : short_size_;
            const std::uint64_t high = k + 1 < read_ ? chunk_begin(k + 1) : s.held.from + size;
            if (high > low) {
                const char* const at = s.held.data + (low - s.held.from);
                bytes.insert(bytes.end(), at, at + (high - low));
            }
            s.buffer.reset();
        }
        context_.input.unread(std::move(bytes), reading_ended_);
    }

    scan_context& context_;
    const chunk_options options_;
    const bool stream_;
    const std::uint64_t first_;
    const std::uint64_t end_;  // of the chunks' bytes
    const std::size_t chunk_count_;
    // Results of the chunks taken and not yet joined, chunk k's at k modulo
    // ring_size_. Each slot is made as its chunk is first taken (or read),
    // by the thread that takes it: made all at once, by the first thread
    // before it started the others, they cost it 76 pages of faults, and
    // the other threads started 0.45 ms later (1.9 against 1.45 ms from the
    // program's start, on 15 CPUs). The vector grows into the room reserved for
    // it, under the lock, while other threads use the slots made before,
    // through `slots_`.
    const std::size_t ring_size_;
    std::vector<slot> ring_;
    slot* slots_;
    // Of a stream: buffers a chunk each, so that memory stays flat.
    const std::size_t buffer_limit_;
    const std::size_t overhang_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t joined_ = 0;
    bool joining_ = false;
    // Set under the lock; read without it by threads waiting for counts.
    std::atomic<bool> stop_ = false;
    std::vector<std::unique_ptr<aligned_buffer>> free_;
    // A stream's reading: chunks read, whether it is over, and how.
    std::size_t read_ = 0;
    bool reading_done_ = false;
    std::atomic<std::uint32_t> stream_moves_ = 0;  // bumped as read_, reading_done_ and stop_ change
    // The reading thread's alone until it is over: the next chunk's first
    // bytes, read with the one before, and the last chunk's size.
    std::vector<char> tail_;
    std::size_t short_size_ = 0;
    read_result reading_ended_{0, read_status::ok, 0};
    // Set before any chunk is taken.
    bool counting_ = false;
    std::atomic<std::size_t> chained_ = 0;  // chunks whose first token's index is known; set under the lock
    std::uint64_t chain_token_;     // of the first token of chunk `chained_`
    std::atomic<std::uint32_t> chain_moves_ = 0;  // bumped as chained_ moves and when the chunks stop
    chunk_join join_;  // the joining thread's alone
    // The greatest ratio joined so far: a guessed scan starts from it, as
    // its records count only if they beat it.
    std::atomic<double> best_;
};

}  // namespace

void run_chunks(scan_context& context, const chunk_options& options) {
    if (context.input.seekable() && context.input.expected_size() <= context.position) return;
    chunk_scan(context, options).run();
}

}  // namespace edge_ratio
