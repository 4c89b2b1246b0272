// Planning a round of slices and joining what they give, over plain data
// with no threads: every slice is placed at the token a scan of the whole
// round in input order would have reached, wherever the cuts fall, and the
// join keeps what that scan would have kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel.hpp"
#include "round_plan.hpp"

namespace {

using edge_ratio::error_kind;
using edge_ratio::range_counts;
using edge_ratio::scan_state;
using edge_ratio::slice;

const edge_ratio::kernel& portable() { return *edge_ratio::find_kernel("portable"); }

std::string random_text(std::mt19937& rng, std::size_t size) {
    static constexpr char bytes[] = {'1', '2', '.', 'e', '-', ' ', ' ', '\n', '\t', '\r', 'x', '9'};
    std::string text(size, ' ');
    for (char& c : text) c = bytes[rng() % sizeof bytes];
    return text;
}

// Slices cut at random, from one byte upwards, counted as the threads count
// them: each as though white space came before it, but the first.
std::vector<slice> cut(std::mt19937& rng, const std::string& text, bool in_token) {
    std::vector<slice> slices;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t size = 1 + rng() % (rng() % 2 == 0 ? 4 : 40);
        slice s;
        s.begin = begin;
        s.end = std::min(text.size(), begin + size);
        s.counts = portable().count_range(text.data() + s.begin, s.end - s.begin, s.begin == 0 ? !in_token : true);
        slices.push_back(s);
        begin = s.end;
    }
    return slices;
}

std::uint64_t token_starts(const std::string& text, std::size_t from, std::size_t to, bool in_token) {
    std::uint64_t n = 0;
    for (std::size_t i = from; i < to; ++i) {
        const bool space_before = i == 0 ? !in_token : edge_ratio::is_space(text[i - 1]);
        n += !edge_ratio::is_space(text[i]) && space_before ? 1U : 0U;
    }
    return n;
}

TEST(PlaceSlices, EverySliceStartsAtTheTokenASerialScanReaches) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = random_text(rng, 1 + rng() % 200);
        const bool in_token = rng() % 3 == 0;
        std::vector<slice> slices = cut(rng, text, in_token);
        // Records begin at 0 or at a token boundary past the header.
        std::size_t start = 0;
        if (rng() % 2 == 0) {
            start = rng() % text.size();
            while (start > 0 && start < text.size() && !edge_ratio::is_space(text[start - 1])) ++start;
        }
        scan_state carry;
        carry.token_index = rng() % 1000;
        carry.token_limit = 1'000'000;
        carry.in_token = in_token && start == 0;
        carry.best_ratio = 2.5;

        const std::uint64_t after =
            edge_ratio::place_slices(slices, text.data(), start, carry, portable().count_range);

        const std::uint64_t first_token = carry.token_index + (carry.in_token ? 1 : 0);
        EXPECT_EQ(after, first_token + token_starts(text, start, text.size(), carry.in_token)) << text;
        bool seen_active = false;
        for (const slice& s : slices) {
            SCOPED_TRACE(testing::Message() << "text \"" << text << "\" slice " << s.begin << ".." << s.end
                                            << " start " << start);
            const bool active = std::max(s.begin, start) < s.end;
            ASSERT_EQ(s.active, active);
            if (!active) continue;
            EXPECT_EQ(s.scan_begin, std::max(s.begin, start));
            EXPECT_EQ(s.takes_carry, !seen_active);
            if (!seen_active) {
                EXPECT_EQ(s.state.token_index, carry.token_index);
                EXPECT_EQ(s.state.in_token, carry.in_token);
                EXPECT_EQ(s.state.best_ratio, carry.best_ratio);
            } else {
                EXPECT_EQ(s.state.token_index, first_token + token_starts(text, start, s.scan_begin, carry.in_token));
                EXPECT_FALSE(s.state.in_token);
                EXPECT_EQ(s.state.token_limit, carry.token_limit);
            }
            seen_active = true;
        }
    }
}

TEST(RoundCounts, LineBreaksOfTheSlicesAddUp) {
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        const std::string text = random_text(rng, 1 + rng() % 300);
        const std::vector<slice> slices = cut(rng, text, false);
        const range_counts counts = edge_ratio::round_counts(slices);
        EXPECT_EQ(counts.newlines, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
        const std::size_t last = text.rfind('\n');
        EXPECT_EQ(counts.last_newline, last == std::string::npos ? range_counts::npos : last);
    }
}

// Slices of 10 bytes of a 40-byte round, with what their scans gave.
struct scanned {
    bool active;
    std::size_t stopped;
    double best;
    error_kind error;
    std::uint64_t token_index;
};

scan_state join(const std::vector<scanned>& results, std::uint64_t tokens_after) {
    std::vector<slice> slices(results.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        slices[i].begin = 10 * i;
        slices[i].end = 10 * (i + 1);
        slices[i].active = results[i].active;
        slices[i].stopped = results[i].stopped;
        slices[i].state.best_ratio = results[i].best;
        slices[i].state.error.kind = results[i].error;
        slices[i].state.token_index = results[i].token_index;
        slices[i].state.token_limit = 90;
    }
    scan_state carry;
    carry.token_limit = 90;
    carry.best_ratio = 1.0;
    edge_ratio::join_slices(slices, 40, tokens_after, carry);
    return carry;
}

TEST(JoinSlices, KeepsWhatAScanInInputOrderKeeps) {
    const auto none = error_kind::none;
    const auto bad = error_kind::malformed_real;
    const auto node = error_kind::node_out_of_range;
    // The first error in input order, whatever its slice's ratio.
    scan_state s = join({{true, 12, 3.0, none, 9}, {true, 25, 7.0, node, 20}, {true, 31, 9.0, bad, 30},
                         {true, 40, 4.0, none, 40}},
                        60);
    EXPECT_EQ(s.error.kind, node);
    EXPECT_EQ(s.token_index, 20U);
    EXPECT_EQ(s.best_ratio, 9.0);
    // No error: the slice whose scan reached the round's end goes on.
    s = join({{true, 12, 3.0, none, 9}, {true, 25, 7.0, none, 20}, {true, 40, 4.0, none, 44}, {false, 0, 99.0, none, 0}},
             60);
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.token_index, 44U);
    EXPECT_EQ(s.best_ratio, 7.0);  // an inactive slice counts for nothing
    // None reached the end (the last record ended on it): a fresh state.
    s = join({{true, 12, 0.5, none, 9}, {true, 39, 0.25, none, 20}}, 33);
    EXPECT_EQ(s.token_index, 33U);
    EXPECT_EQ(s.best_ratio, 1.0);  // the carried maximum stays
    EXPECT_FALSE(s.in_token);
    // A slice took the last record: the run is over.
    s = join({{true, 12, 2.0, none, 9}, {true, 15, 2.0, none, 90}}, 95);
    EXPECT_EQ(s.token_index, 90U);
    EXPECT_TRUE(s.finished());
}

}  // namespace
