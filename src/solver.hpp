// The header, the node table, the record scan and the running maximum, over
// windows of the input held in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "scanner.hpp"

namespace edge_ratio {

struct kernel;

struct problem {
    static constexpr std::int32_t max_nodes = 1000;
    std::int32_t node_count = 0;
    std::int32_t edge_count = 0;
    // Slot k holds node k; slot 0 is no node.
    std::array<double, max_nodes + 1> node_values{};
    // Once the node values are in: the most that the sum of a record's two
    // node values can be with its weight's sign put on it, so that a bound
    // test can rule out records by their weights alone. Until then no bound.
    double largest_signed_sum = std::numeric_limits<double>::infinity();

    // Token index of the first field of the first record.
    std::uint64_t first_record_token() const noexcept {
        return 2 + static_cast<std::uint64_t>(node_count > 0 ? node_count : 0);
    }
};

enum class error_kind : std::uint8_t {
    none,
    malformed_integer,
    integer_out_of_range,
    too_many_nodes,
    malformed_real,
    real_out_of_range,
    node_out_of_range,
    end_of_input,
};

struct scan_error {
    error_kind kind = error_kind::none;
    std::uint64_t token_index = 0;  // what was expected follows from it
    std::uint64_t offset = 0;       // input offset of the token, or of the end of input
    token_head token;
    token_fault fault;  // of a malformed token: where it stops being a number
};

// Everything the scan carries from one window to the next.
struct scan_state {
    std::uint64_t token_index = 0;  // tokens taken so far
    std::uint64_t token_limit = 2;  // tokens to take in all, once the counts are known
    double first_value = 0.0;       // node values of the record being read
    double second_value = 0.0;
    double best_ratio = 0.0;
    bool in_token = false;  // the last window ended inside `partial`
    token_accumulator partial;
    scan_error error;

    bool failed() const noexcept { return error.kind != error_kind::none; }
    bool finished() const noexcept { return failed() || token_index >= token_limit; }
};

// A stretch of the input in memory: bytes [offset, offset + size) of the
// input. `final` says the input ends with it.
struct window {
    const char* data;
    std::size_t size;
    std::uint64_t offset;
    bool final;
};

// Takes tokens from `begin` on. A record whose first token starts at or past
// `own_end` is left alone; one that starts before it is finished even past
// `own_end`. A token or record cut by the window's end stays in `state` for
// the next window. With `header_only`, stops where the records begin.
// Returns where it stopped: `window.size` when it reached the window's end.
// Records go through `kernel`'s fast loop where they can.
std::size_t scan_window(const kernel& kernel, problem& problem, const window& window, std::size_t begin,
                        std::size_t own_end, scan_state& state, bool header_only = false) noexcept;

// Where a slice starting at `begin` inside a window takes over: past the end
// of a token begun before it and past the remaining fields of a record begun
// before it. `state.token_index` counts the tokens that start before
// `begin`. Returns false when the slice starts no record of its own.
bool enter_slice(const problem& problem, const window& window, std::size_t& begin, std::size_t own_end,
                 scan_state& state) noexcept;

}  // namespace edge_ratio
