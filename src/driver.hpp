// Drives the scan over the whole input: windows read one after another on
// one thread, or chunks scanned by threads at once whose results are joined
// in input order, so that both give the same answer and the same first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input.hpp"

namespace edge_ratio {

struct kernel;

struct solve_options {
    const edge_ratio::kernel* kernel = nullptr;  // nullptr: the best this CPU runs
    unsigned threads = 0;                        // 0: one per CPU the process may use
    std::size_t chunk_size = std::size_t{1} << 18;   // bytes of the input scanned on one thread at a time
    bool wrong_guesses = false;  // for tests: every chunk's guess of its first record is wrong
    bool help_at_once = false;   // for tests: token counts are all taken by threads that wait for them
    // Bytes of one read on one thread: the read's copy, the scan and the
    // count of lines over them stay in a core's own cache (512 KiB to
    // 1.25 MiB on the machines at hand), where 1 MiB took 1 to 3% more
    // time, and 128 KiB 1% more.
    std::size_t window_size = std::size_t{1} << 18;
    std::uint64_t parallel_threshold = std::uint64_t{8} << 20;  // smaller files use one thread
    // A stream's size is unknown: its first bytes are scanned on one thread,
    // so a small problem needs no threads, while a large one waits little
    // for them (the serial scan falls behind the pipe).
    std::uint64_t stream_threshold = std::uint64_t{2} << 20;
};

enum class outcome : std::uint8_t { answer, bad_input, system_failure };

struct solve_result {
    outcome status = outcome::answer;
    double best_ratio = 0.0;
    std::string message;  // for a failure: "<stdin>:LINE:COLUMN: ..."
};

solve_result solve(byte_source& input, const solve_options& options = {});

}  // namespace edge_ratio
