// Guessing where a chunk's first record begins, and joining chunks, over
// plain data with no threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "chunk_plan.hpp"

namespace {

using edge_ratio::chunk_attempt;
using edge_ratio::chunk_join;
using edge_ratio::chunk_result;
using edge_ratio::range_counts;

edge_ratio::problem nodes(int count) {
    edge_ratio::problem p;
    p.node_count = count;
    return p;
}

// The guesses for a chunk from the '|' in `text` to its end, as offsets
// into `text` with the '|' taken out.
std::vector<std::size_t> guesses(const std::string& marked, int node_count) {
    std::string text = marked;
    const std::size_t begin = text.find('|');
    text.erase(begin, 1);
    std::array<std::size_t, 3> starts{};
    const unsigned count =
        edge_ratio::guess_record_starts(nodes(node_count), text.data(), begin, text.size(), text.size(), starts);
    return {starts.begin(), starts.begin() + count};
}

TEST(GuessRecordStarts, LinesFirstThenWhatTheNodeNumbersAllow) {
    struct row {
        const char* text;
        int node_count;
        std::vector<std::size_t> expected;
    };
    const row rows[] = {
        // The first line that starts in the chunk.
        {"1 2 3.5\n4 |5 6.5\n7 8 9.5\n", 9, {16}},
        {"1 2 3.5\n|4 5 6.5\n7 8 9.5\n", 9, {8}},
        {"1 2 3.5\r|\n4 5 6.5\r\n7 8 9.5\r\n", 9, {9}},
        // A line that starts with a weight: the places the node numbers allow.
        {"1 2\n3.5 4 |5\n6.5 7 8\n9.5 1 2\n2.5 3 4\n4.5\n", 9, {16}},
        // No line break: the token after the one the chunk cuts, or the two
        // after it, whichever the node numbers allow.
        {"1 2 3.5 4 5 6.5 7 8 5.|25 1 3 7.5 4 4 8.5 2 2 0.5 1 1 0.25 ", 9, {25}},
        {"1 2 3.5 4 5 6.5 7 |8 5.25 1 3 7.5 4 4 8.5 2 2 0.5 1 1 0.25 ", 9, {25}},
        // Integers all within the node numbers: all three places.
        {"1 2 3 4 5 6 |7 8 9 1 2 3 4 5 6 7 8 9 ", 9, {12, 14, 16}},
        // Past the node numbers everywhere: none.
        {"1 2 3 4 5 6 |70 80 90 10 20 30 40 50 60 ", 9, {}},
        // No token starts in the chunk.
        {"1 2 3.5 4 5 67|89", 9, {}},
        {"1 2 3.5 4 5 6.5|   \n  ", 9, {}},
    };
    for (const row& r : rows) EXPECT_EQ(guesses(r.text, r.node_count), r.expected) << r.text;
}

// Chunk [100, 200) with one attempt.
chunk_result chunk_with(const chunk_attempt& attempt) {
    chunk_result chunk;
    chunk.begin = 100;
    chunk.end = 200;
    chunk.complete = true;
    chunk.lines = {0, 3, 50};  // line breaks at 120, 130, 150
    chunk.attempts[0] = attempt;
    chunk.attempt_count = 1;
    return chunk;
}

chunk_join join_at(std::uint64_t start) {
    chunk_join join;
    join.begin = 100;
    join.start = start;
    join.token_index = 32;
    join.token_limit = 1000;
    join.best_ratio = 2.0;
    join.past = {0, 1, 2};  // a line break at 102
    return join;
}

// With the index of the chunk's first token known, the place follows from
// it, where the node numbers cannot tell: the records here start at the
// first token, index 11 with nine nodes.
TEST(RecordStartByCount, TheFirstTokenIndexPlacesTheRecord) {
    struct row {
        const char* text;
        std::uint64_t first_token;  // of the first token that starts after the '|'
        std::size_t expected;
    };
    const row rows[] = {
        {"1 2 3 4 5 6 |7 8 9 1 2 3 ", 17, 12},
        {"1 2 3 4 5 6 |7 8 9 1 2 3 ", 18, 16},
        {"1 2 3 4 5 6 |7 8 9 1 2 3 ", 19, 14},
        // A token cut by the chunk's begin belongs to the chunk before.
        {"1 2 3 4 5 6 7|8 9 1 2 3 ", 17, 15},
        {"1 2 3 4 5 6 7|8 9 1 2 3 ", 18, 19},
        {"1 2 3 4 5 6 7 |  8\n9 1 2 3 ", 17, 16},
        // No record starts in the chunk: its end.
        {"1 2 3 4 5 6 7 8|9 1 ", 19, 19},
        {"1 2 3 4 5 6 7 8 9|   ", 20, 20},
    };
    for (const row& r : rows) {
        std::string text = r.text;
        const std::size_t begin = text.find('|');
        text.erase(begin, 1);
        SCOPED_TRACE(r.text);
        EXPECT_EQ(edge_ratio::record_start_by_count(nodes(9), text.data(), begin, text.size(), text.size(),
                                                    r.first_token),
                  r.expected);
    }
}

TEST(TakeChunk, OnlyACleanAttemptFromTheKnownStartJoins) {
    const chunk_attempt good{105, 204, 30, 7.5, {0, 1, 1}, true};  // a line break at 201
    chunk_join join = join_at(105);
    ASSERT_TRUE(edge_ratio::take_chunk(join, chunk_with(good)));
    EXPECT_EQ(join.begin, 200U);
    EXPECT_EQ(join.start, 204U);
    EXPECT_EQ(join.token_index, 62U);
    EXPECT_EQ(join.best_ratio, 7.5);
    EXPECT_EQ(join.taken, 1U);
    // The lines at the handed-over start: 3 in the chunk and 1 past it.
    const edge_ratio::place at = edge_ratio::handed_lines(join).at(204);
    EXPECT_EQ(at.line, 5U);
    EXPECT_EQ(at.column, 3U);
    const edge_ratio::scan_state state = edge_ratio::handed_state(join);
    EXPECT_EQ(state.token_index, 62U);
    EXPECT_EQ(state.token_limit, 1000U);
    EXPECT_EQ(state.best_ratio, 7.5);
    EXPECT_FALSE(state.in_token);

    // A smaller best keeps the join's.
    chunk_attempt lower = good;
    lower.best_ratio = 1.0;
    join = join_at(105);
    ASSERT_TRUE(edge_ratio::take_chunk(join, chunk_with(lower)));
    EXPECT_EQ(join.best_ratio, 2.0);

    struct refused {
        const char* why;
        chunk_join join;
        chunk_result chunk;
    };
    chunk_attempt unclean = good;
    unclean.clean = false;
    chunk_attempt to_limit = good;
    to_limit.tokens = 968;  // the last record: the serial scan's
    chunk_result incomplete = chunk_with(good);
    incomplete.complete = false;
    chunk_result elsewhere = chunk_with(good);
    elsewhere.begin = 90;
    const refused cases[] = {
        {"another start", join_at(104), chunk_with(good)},
        {"not clean", join_at(105), chunk_with(unclean)},
        {"reaches the limit", join_at(105), chunk_with(to_limit)},
        {"not all read", join_at(105), incomplete},
        {"not the next chunk", join_at(105), elsewhere},
        {"starts past the chunk", join_at(200), chunk_with(chunk_attempt{200, 204, 3, 1.0, {}, true})},
    };
    for (const refused& c : cases) {
        chunk_join j = c.join;
        EXPECT_FALSE(edge_ratio::take_chunk(j, c.chunk)) << c.why;
        EXPECT_EQ(j.start, c.join.start) << c.why;
        EXPECT_EQ(j.token_index, c.join.token_index) << c.why;
        EXPECT_EQ(j.taken, 0U) << c.why;
    }
}

TEST(TakeChunk, AnyOfTheAttemptsMayBeTheOneThatStartedRight) {
    chunk_result chunk = chunk_with(chunk_attempt{103, 210, 9, 1.0, {}, true});
    chunk.attempts[1] = chunk_attempt{105, 204, 30, 7.5, {}, true};
    chunk.attempts[2] = chunk_attempt{107, 199, 6, 1.0, {}, true};
    chunk.attempt_count = 3;
    chunk_join join = join_at(105);
    ASSERT_TRUE(edge_ratio::take_chunk(join, chunk));
    EXPECT_EQ(join.start, 204U);
    EXPECT_EQ(join.token_index, 62U);
}

}  // namespace
