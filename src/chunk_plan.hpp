// Chunks of a file scanned at once, each on a guess of where its first
// record begins, and the joining of what they give in input order, as plain
// functions over plain data. A chunk's guess is checked when the chunk
// before it is joined: that scan, exact by then, stops at the first record
// that starts at or past the chunk's begin, and the guess is right when it
// names that place. A wrong guess costs one more scan of the chunk, from
// the place now known; the answer, the first error and its line and column
// stay those of one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "scan_context.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio {

// One scan of a chunk's records from an assumed first record start.
struct chunk_attempt {
    std::uint64_t start = 0;   // input offset of the first token of the record it started at
    std::uint64_t stop = 0;    // where it stopped: the first record start at or past the chunk's end
    std::uint64_t tokens = 0;  // taken in [start, stop)
    double best_ratio = 0.0;
    range_counts past_end;  // line breaks in [chunk end, stop), positions from the chunk's end
    // It reached `stop` with no error, no end of input and nothing cut off:
    // what it gives holds if a record does start at `start`.
    bool clean = false;
};

struct chunk_result {
    std::uint64_t begin = 0;  // input offsets of the chunk's own bytes: records whose first token starts there
    std::uint64_t end = 0;
    bool complete = false;  // all of [begin, end) was read
    range_counts lines;     // line breaks in [begin, end), positions from `begin`
    std::array<chunk_attempt, 3> attempts{};
    unsigned attempt_count = 0;
};

// Where a chunk's first record may begin, best guess first, as offsets
// into `data`, which holds input bytes [offset - begin, offset - begin +
// size) for a chunk whose own bytes are [begin, own_end) of it; data[begin
// - 1], when begin > 0, is the byte before the chunk. Records are one a
// line in nearly all files, so a line's first token is the guess, unless
// the node numbers that follow say otherwise; with no line break in the
// chunk, or where they do, each of the three places in a record that the
// node numbers of the next few records allow. Gives their count, 0 when no
// token starts in the chunk or no place is allowed.
unsigned guess_record_starts(const problem& problem, const char* data, std::size_t begin, std::size_t own_end,
                             std::size_t size, std::array<std::size_t, 3>& starts) noexcept;

// Where a chunk's first record begins, given the index of the first token
// that starts in it (`first_token`, from the header's first), for chunks
// where guess_record_starts allows more than one place: records on one
// line whose weights all look like node numbers. Arguments as there;
// `own_end` when no record starts in the chunk.
std::size_t record_start_by_count(const problem& problem, const char* data, std::size_t begin, std::size_t own_end,
                                  std::size_t size, std::uint64_t first_token) noexcept;

// The scan as far as the chunks joined so far took it, exact: the next
// record starts at `start`, with token `token_index`.
struct chunk_join {
    std::uint64_t begin = 0;  // of the next chunk to join
    std::uint64_t start = 0;
    std::uint64_t token_index = 0;
    std::uint64_t token_limit = 0;
    double best_ratio = 0.0;
    line_tracker lines;     // of the input before `begin`
    range_counts past;      // line breaks in [begin, start), positions from `begin`
    std::uint64_t taken = 0;  // chunks joined
};

// Joins the chunk that comes next, given an attempt that started at
// `join.start` and is clean and leaves records to take after it; false,
// and `join` unchanged, otherwise: the chunk is then scanned again from
// `join.start`, or, if that was already so, the serial scan takes over
// there (see handed_state).
bool take_chunk(chunk_join& join, const chunk_result& chunk) noexcept;

// The scan state and the lines at `join.start`, for the serial scan to go
// on from there.
scan_state handed_state(const chunk_join& join) noexcept;
line_tracker handed_lines(const chunk_join& join) noexcept;

}  // namespace edge_ratio
