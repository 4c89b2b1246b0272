// What the scan carries from one window or round to the next, and how a
// run ends: the problem so far, the scan state, and the lines passed, for
// the place of an error.
#pragma once

#include <cstdint>
#include <optional>

#include "driver.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "report.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio {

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
        const range_counts before = kernel.count_lines(w.data, static_cast<std::size_t>(offset - w.offset));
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

}  // namespace edge_ratio
