/*
 * Numbers the tokens of a round so that its slices can be scanned independently, then folds their
 * results into one carried state. place_slices goes first and corrects the token counts in place,
 * so it must run once on a round's counts; join_slices takes the index it returned, after the
 * scans have filled in each slice's state and stopping point.
 */
#include "round_plan.hpp"

#include <algorithm>

namespace edge_ratio {

std::uint64_t place_slices(std::span<slice> slices, const char* data, std::size_t start, const scan_state& carry,
                           range_counter count_range) noexcept {
    // A token that crosses into a slice does not start there.
    for (slice& s : slices) {
        // In "12 34" cut between 3 and 4, the second slice counts the 4 as a start, which this
        // takes back.
        if (s.begin > 0 && s.end > s.begin && !is_space(data[s.begin]) && !is_space(data[s.begin - 1])) {
            --s.counts.tokens;
        }
    }
    // An unfinished token keeps its index in carry: if that is 7, the next token to start is 8.
    std::uint64_t token = carry.token_index + (start == 0 && carry.in_token ? 1 : 0);
    bool first = true;
    for (slice& s : slices) {
        s.active = false;
        s.takes_carry = false;
        const std::size_t begin = std::max(s.begin, start);
        if (begin >= s.end) continue;
        const std::uint64_t tokens =
            begin == s.begin ? s.counts.tokens : count_range(data + begin, s.end - begin, true).tokens;
        if (first) {
            s.state = carry;
            s.takes_carry = true;
            first = false;
        } else {
            s.state = scan_state{};
            s.state.token_index = token;
            s.state.token_limit = carry.token_limit;
        }
        s.active = true;
        s.scan_begin = begin;
        token += tokens;
    }
    return token;
}

range_counts round_counts(std::span<const slice> slices) noexcept {
    range_counts counts;
    for (const slice& s : slices) {
        counts.newlines += s.counts.newlines;
        // Later slices overwrite earlier ones, so the last break of the round remains.
        if (s.counts.last_newline != range_counts::npos) counts.last_newline = s.begin + s.counts.last_newline;
    }
    return counts;
}

void join_slices(std::span<const slice> slices, std::size_t round_size, std::uint64_t tokens_after,
                 scan_state& carry) noexcept {
    // Taken before carry is replaced below, which would lose the ratio of earlier rounds.
    double best = carry.best_ratio;
    const scan_state* last = nullptr;
    const scan_state* failed = nullptr;
    bool finished = false;
    for (const slice& s : slices) {
        if (!s.active) continue;
        best = std::max(best, s.state.best_ratio);
        if (s.state.failed() && failed == nullptr) failed = &s.state;
        if (s.state.finished()) finished = true;
        if (s.stopped == round_size) last = &s.state;
    }
    if (failed != nullptr) {
        carry = *failed;
    } else if (last != nullptr) {
        carry = *last;
    } else {
        const std::uint64_t limit = carry.token_limit;
        carry = scan_state{};
        carry.token_limit = limit;
        carry.token_index = finished ? limit : tokens_after;
    }
    carry.best_ratio = best;
}

}  // namespace edge_ratio
