#include "thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using edge_ratio::thread_group;

TEST(thread_group, runs_each_body_once_and_joins_them_all) {
    std::vector<std::atomic<int>> runs(7);
    {
        thread_group group(runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::optional<unsigned> cpu = i % 2 == 0 ? std::optional<unsigned>(0) : std::nullopt;
            ASSERT_TRUE(group.start([&runs, i] { runs[i].fetch_add(1); }, cpu));
        }
        EXPECT_EQ(group.size(), runs.size());
        EXPECT_FALSE(group.start([] {})) << "past its capacity";
    }
    // Every thread is joined by the group's end: no body runs late.
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
}

// Most of a stack used, at its far end from where it starts, in a frame
// the compiler cannot drop.
__attribute__((noinline)) unsigned fill_stack(std::size_t bytes) {
    std::vector<char> check(bytes);
    char* const frame = static_cast<char*>(__builtin_alloca(bytes));
    std::memset(frame, 0x5A, bytes);
    std::memcpy(check.data(), frame, bytes);
    unsigned sum = 0;
    for (const char c : check) sum += static_cast<unsigned char>(c);
    return sum;
}

TEST(thread_group, stacks_hold_what_they_promise) {
    // Three quarters of a stack, which leaves room for what calls it and
    // for a sanitizer's own frames.
    constexpr std::size_t bytes = thread_group::usable_stack / 4 * 3;
    std::vector<unsigned> sums(3);
    {
        thread_group group(sums.size());
        for (unsigned& sum : sums) ASSERT_TRUE(group.start([&sum] { sum = fill_stack(bytes); }));
    }
    for (const unsigned sum : sums) EXPECT_EQ(sum, 0x5Au * bytes);
}

}  // namespace
