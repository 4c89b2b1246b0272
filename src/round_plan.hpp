// Planning a stream's round of slices scanned at once, and joining what
// they give, as plain functions over plain data: where each slice's
// records begin and with which token, and, after the scan, the first
// error, the greatest ratio and the state carried on, all as one thread
// scanning the round in input order would have them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio {

struct slice {
    std::size_t begin = 0;  // the slice's bytes in the round
    std::size_t end = 0;
    range_counts counts;         // of [begin, end), as count_range gives them
    bool active = false;         // it starts records of its own
    bool takes_carry = false;    // the first active slice: it goes on from the round's carry
    std::size_t scan_begin = 0;  // where its scan starts, once placed
    std::size_t stopped = 0;     // where its scan stopped
    scan_state state;
};

// Where the slices' records begin, from `start` (a token boundary in the
// round, or 0 with `carry` possibly inside a token), given each slice's
// counts: every slice from `start` on becomes active with the index of its
// first token; the first of them takes `carry` itself. Every other slice
// is left inactive. `count_range`
// counts the part of a slice that `start` cuts. Returns the token index
// past the round.
using range_counter = range_counts (*)(const char* data, std::size_t size, bool space_before) noexcept;
std::uint64_t place_slices(std::span<slice> slices, const char* data, std::size_t start, const scan_state& carry,
                           range_counter count_range) noexcept;

// The round's line breaks from its slices' counts, positions in the round.
range_counts round_counts(std::span<const slice> slices) noexcept;

// The state after the round, from the active slices in input order: that of
// the first in error, else that of the slice whose scan reached the round's
// end (`round_size`), else a fresh one at `tokens_after` (or at the limit
// once a slice took the last record); the greatest ratio of them all.
void join_slices(std::span<const slice> slices, std::size_t round_size, std::uint64_t tokens_after,
                 scan_state& carry) noexcept;

}  // namespace edge_ratio
