#include "driver.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "cpus.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "chunk_scan.hpp"
#include "scan_context.hpp"
#include "solver.hpp"

namespace edge_ratio {

namespace {

// A regular file's bytes in place, some windows at a time, so that the
// scan reads them from the system's cache with no copy: on one core 0.89
// to 1.00 of the time, most often 0.96. Smaller mappings cost more than
// the copy they save (each mapping and unmapping some 25 us); on several
// threads at once they were slower than reads.
class mapped_windows {
public:
    // The window at `position`, or an empty one where the bytes must be read.
    window at(byte_source& input, std::uint64_t position, std::size_t size) {
        if (position < from_ || position >= from_ + bytes_.size()) {
            bytes_ = {};
            const std::uint64_t left = input.expected_size() - std::min(input.expected_size(), position);
            if (refused_ || left == 0) return {};
            bytes_ = input.map(position, static_cast<std::size_t>(std::min<std::uint64_t>(left, mapping_size)));
            from_ = position;
            // Once refused (the file has shrunk, or cannot be mapped), the
            // rest is read, which reports what is wrong in its place.
            refused_ = bytes_.size() == 0;
            if (refused_) return {};
        }
        const auto at = static_cast<std::size_t>(position - from_);
        return {bytes_.data() + at, std::min(size, bytes_.size() - at), position, false};
    }

private:
    static constexpr std::size_t mapping_size = std::size_t{4} << 20;
    mapped_bytes bytes_;
    std::uint64_t from_ = 0;
    bool refused_ = false;
};

// One window at a time until the run ends or `hand_over` bytes are in.
void run_serial(scan_context& context, const aligned_buffer& buffer, std::uint64_t hand_over) {
    mapped_windows mapped;
    for (;;) {
        const window in_place = mapped.at(context.input, context.position, buffer.size());
        if (in_place.size != 0) {
            bool concluded = false;
            const bool whole = scan_mapped([&] {
                scan_window(context.kernel, context.problem, in_place, 0, in_place.size, context.state);
                concluded = context.conclude(in_place, context.kernel.count_lines(in_place.data, in_place.size));
            });
            if (!whole) {
                context.fail_read({0, read_status::shrank, 0});
                return;
            }
            if (concluded || context.position >= hand_over) return;
            continue;
        }
        const read_result read = context.input.read(buffer.data(), buffer.size(), context.position, false);
        const window w{buffer.data(), read.count, context.position, read.count == 0 && read.status == read_status::end};
        if (read.count > 0 || w.final) {
            scan_window(context.kernel, context.problem, w, 0, w.size, context.state);
            if (context.conclude(w, context.kernel.count_lines(w.data, w.size))) return;
        }
        if (read_failed(read)) {
            context.fail_read(read);
            return;
        }
        if (context.position >= hand_over) return;
    }
}

// The header and the node values, which every chunk's scan needs, and no
// more: the records are the chunks'.
void read_header(scan_context& context, const aligned_buffer& buffer) {
    constexpr std::size_t header_read = std::size_t{64} << 10;
    while (context.state.token_index < context.problem.first_record_token()) {
        const read_result read =
            context.input.read(buffer.data(), std::min(buffer.size(), header_read), context.position, false);
        const window w{buffer.data(), read.count, context.position, read.count == 0 && read.status == read_status::end};
        if (read.count > 0 || w.final) {
            const std::size_t p = scan_window(context.kernel, context.problem, w, 0, w.size, context.state, true);
            const window taken{w.data, p, w.offset, w.final};
            if (context.conclude(taken, context.kernel.count_lines(w.data, p))) return;
        }
        // A failure past the header is met again, and reported, where the
        // scan reads on.
        if (read_failed(read) && context.state.token_index < context.problem.first_record_token()) {
            context.fail_read(read);
            return;
        }
    }
}

// After the chunks stop short, the serial scan goes this many chunks' worth
// before they start again.
constexpr std::uint64_t serial_chunks = 16;
constexpr std::uint64_t least_serial = std::uint64_t{64} << 10;

}  // namespace

solve_result solve(byte_source& input, const solve_options& options) {
    scan_context context{input, options.kernel != nullptr ? *options.kernel : best_kernel(), {}, {}, {}, {}, 0,
                         std::nullopt};
    const unsigned threads = options.threads != 0 ? options.threads : usable_cpus();
    const aligned_buffer window_buffer(options.window_size);
    // A stream's size is unknown: its first bytes go to the serial scan,
    // which reads on past the header.
    const bool stream = !input.seekable();
    const bool parallel = threads > 1 && (stream || input.expected_size() >= options.parallel_threshold);
    if (!parallel) {
        run_serial(context, window_buffer, UINT64_MAX);
        return *context.result;
    }
    if (stream) {
        run_serial(context, window_buffer, options.stream_threshold);
        while (!context.result && context.state.token_index < context.problem.first_record_token()) {
            run_serial(context, window_buffer, context.position + 1);
        }
    } else {
        read_header(context, window_buffer);
    }
    // Asked only now, past the header: the process that started this one
    // has most often gone to wait for it by then.
    const thread_plan plan =
        options.threads != 0 ? thread_plan{threads, true} : plan_threads(threads, online_cpus(), others_running());
    const chunk_options chunks{plan.threads, options.chunk_size, options.wrong_guesses, plan.keep_on_cpus,
                               options.help_at_once};
    while (!context.result) {
        if (!stream) {
            const std::uint64_t left = input.expected_size() - std::min(input.expected_size(), context.position);
            if (left < options.parallel_threshold) {
                run_serial(context, window_buffer, UINT64_MAX);
                break;
            }
        }
        run_chunks(context, chunks);
        // The chunks stop where they cannot go on alone: the serial scan
        // takes some chunks' worth from there, and then the chunks again,
        // with threads started anew. A stream's chunks stop most often
        // where its writer paused: there the serial scan takes the bytes
        // read ahead and one read more, which waits for the writer.
        std::uint64_t span = serial_chunks * options.chunk_size;
        if (stream) span = std::min<std::uint64_t>(span, input.unread_size() + 1);
        // Threads are not started anew for less than this: small chunks
        // would start them every few records.
        span = std::max(span, least_serial);
        if (!context.result) run_serial(context, window_buffer, context.position + span);
    }
    return *context.result;
}

}  // namespace edge_ratio
