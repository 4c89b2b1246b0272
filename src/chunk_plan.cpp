/*
 * Finds where records of three tokens may begin in a chunk of input, then chains the scans of
 * successive chunks into one exact result. The places found here are what a chunk is scanned from,
 * and each scan comes back as an attempt. take_chunk accepts an attempt only if it started exactly
 * where the joined scan stopped, so chunks must come in input order. The handed_ functions turn
 * the join into a starting point for the serial scan.
 */
#include "chunk_plan.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace edge_ratio {

namespace {

// Whether records may start at the token at `p`, as far as the node
// numbers of the next few records, those within `size`, tell.
bool node_numbers_fit(const problem& problem, const char* data, std::size_t p, std::size_t size) noexcept {
    constexpr int records_looked_at = 8;
    for (int field = 0; field < 3 * records_looked_at; ++field) {
        p = skip_space(data, p, size);
        const std::size_t q = skip_token(data, p, size);
        if (q == size) return true;  // cut by the window's end: nothing more to tell
        // Field 2 is the weight, which need not look like a node number, so it is not tested.
        if (field % 3 != 2) {
            const integer_result number = parse_integer({data + p, q - p});
            if (number.status != number_status::ok || number.value < 1 || number.value > problem.node_count) {
                return false;
            }
        }
        p = q;
    }
    return true;
}

}  // namespace

unsigned guess_record_starts(const problem& problem, const char* data, std::size_t begin, std::size_t own_end,
                             std::size_t size, std::array<std::size_t, 3>& starts) noexcept {
    // The first line that starts in the chunk, else its first token.
    std::size_t p = begin;
    bool line_start = begin == 0 || data[begin - 1] == '\n';
    if (!line_start) {
        const void* newline = std::memchr(data + begin, '\n', own_end - begin);
        if (newline != nullptr) {
            p = static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
            line_start = true;
        } else if (!is_space(data[begin - 1])) {
            p = skip_token(data, begin, own_end);
        }
    }
    p = skip_space(data, p, own_end);
    // A line break as the chunk's last byte leaves p at own_end: the next line belongs to the next
    // chunk.
    if (p >= own_end) return 0;
    std::array<std::size_t, 3> places{};
    bool fits[3];
    for (std::size_t k = 0; k < 3; ++k) {
        places[k] = p;
        // A place must lie before own_end, but the tokens that judge it may run on to size.
        fits[k] = p < own_end && node_numbers_fit(problem, data, p, size);
        p = skip_space(data, skip_token(data, p, size), size);
    }
    // The other places may fit too, as in "1 2 5" then "3 4 6", where weights pass for node
    // numbers; the line start settles it.
    if (line_start && fits[0]) {
        starts[0] = places[0];
        return 1;
    }
    unsigned count = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        if (fits[k]) starts[count++] = places[k];
    }
    return count;
}

std::size_t record_start_by_count(const problem& problem, const char* data, std::size_t begin, std::size_t own_end,
                                  std::size_t size, std::uint64_t first_token) noexcept {
    // A token that crosses into the chunk does not start in it.
    std::size_t p = begin > 0 && !is_space(data[begin - 1]) ? skip_token(data, begin, size) : begin;
    p = skip_space(data, p, size);
    // With first_record_token() 2 and first_token 6, into_record is 1, so two tokens are skipped
    // to reach token 8, a record's first.
    const std::uint64_t into_record = (first_token - problem.first_record_token()) % 3;
    for (std::uint64_t k = into_record == 0 ? 0 : 3 - into_record; k > 0 && p < own_end; --k) {
        p = skip_space(data, skip_token(data, p, size), size);
    }
    return std::min(p, own_end);
}

bool take_chunk(chunk_join& join, const chunk_result& chunk) noexcept {
    if (!chunk.complete || chunk.begin != join.begin || join.start >= chunk.end) return false;
    for (unsigned k = 0; k < chunk.attempt_count; ++k) {
        const chunk_attempt& attempt = chunk.attempts[k];
        if (!attempt.clean || attempt.start != join.start) continue;
        // The last record, and whatever follows it, is the serial scan's.
        if (join.token_index + attempt.tokens >= join.token_limit) return false;
        // Every refusal comes before this first change, which keeps join intact on false.
        join.token_index += attempt.tokens;
        join.best_ratio = std::max(join.best_ratio, attempt.best_ratio);
        join.lines.advance(chunk.lines, chunk.begin);
        join.begin = chunk.end;
        join.start = attempt.stop;
        // Replaced, not added up: the next chunk's own lines count these breaks again.
        join.past = attempt.past_end;
        ++join.taken;
        return true;
    }
    return false;
}

scan_state handed_state(const chunk_join& join) noexcept {
    scan_state state;
    state.token_index = join.token_index;
    state.token_limit = join.token_limit;
    state.best_ratio = join.best_ratio;
    return state;
}

line_tracker handed_lines(const chunk_join& join) noexcept {
    // Works on a copy, as join.lines must stay at join.begin for the next take_chunk.
    line_tracker lines = join.lines;
    lines.advance(join.past, join.begin);
    return lines;
}

}  // namespace edge_ratio
