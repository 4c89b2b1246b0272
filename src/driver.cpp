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

// One window at a time until the run ends or `hand_over` bytes are in.
void run_serial(scan_context& context, const aligned_buffer& buffer, std::uint64_t hand_over) {
    for (;;) {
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
