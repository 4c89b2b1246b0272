#include "driver.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "cpus.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "parallel_scan.hpp"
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

}  // namespace

solve_result solve(byte_source& input, const solve_options& options) {
    scan_context context{input, options.kernel != nullptr ? *options.kernel : best_kernel(), {}, {}, {}, {}, 0,
                         std::nullopt};
    const unsigned threads = options.threads != 0 ? options.threads : usable_cpus();
    const aligned_buffer window_buffer(options.window_size);

    std::uint64_t hand_over = UINT64_MAX;
    if (threads > 1) {
        if (!input.seekable()) {
            hand_over = options.stream_threshold;
        } else if (input.expected_size() >= options.parallel_threshold) {
            hand_over = 0;
        }
    }
    if (hand_over > 0) run_serial(context, window_buffer, hand_over);
    if (!context.result) {
        // A stream's reader thread and, most likely, the process writing
        // into the pipe each want a CPU too; the scan keeps up without them.
        const unsigned scanners = input.seekable() ? threads : std::max(threads, 4U) - 2;
        run_parallel(context, scanners, options.slice_size);
        // The end of input, and what it leaves unfinished, is the serial
        // scan's to settle.
        if (!context.result) run_serial(context, window_buffer, UINT64_MAX);
    }
    return *context.result;
}

}  // namespace edge_ratio
