#include "thread_group.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using edge_ratio::thread_group;

// Counts that start one another in every shape of the tree: a power of
// two, one past it, one short of it.
TEST(thread_group, runs_each_body_once_and_joins_them_all) {
    const std::size_t counts[] = {0, 1, 2, 3, 7, 8, 9, 14, 33};
    for (const std::size_t count : counts) {
        std::vector<std::atomic<int>> runs(count + 1);
        { thread_group group(count, [&runs](std::size_t i) { runs.at(i).fetch_add(1); }); }
        // Every thread is joined by the group's end: no body runs late.
        EXPECT_EQ(runs[0].load(), 0) << count << " threads";
        for (std::size_t i = 1; i <= count; ++i) EXPECT_EQ(runs[i].load(), 1) << "body " << i << " of " << count;
    }
}

std::vector<unsigned> allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    std::vector<unsigned> cpus;
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// A thread given a CPU is kept on it; one given none keeps the caller's
// CPUs, not those of the thread that started it.
TEST(thread_group, keeps_threads_on_their_cpus) {
    const std::vector<unsigned> cpus = allowed();
    ASSERT_FALSE(cpus.empty());
    const std::vector<unsigned> given(3, cpus.back());
    constexpr std::size_t count = 6;
    std::vector<int> on(count + 1);
    std::vector<int> allowed_count(count + 1);
    {
        thread_group group(
            count,
            [&](std::size_t i) {
                // Set after the thread starts: waited for.
                const int wanted = i <= given.size() ? 1 : static_cast<int>(cpus.size());
                cpu_set_t set;
                for (int tries = 0; tries < 1000; ++tries) {
                    CPU_ZERO(&set);
                    (void)sched_getaffinity(0, sizeof set, &set);
                    if (CPU_COUNT(&set) == wanted) break;
                    sched_yield();
                }
                allowed_count[i] = CPU_COUNT(&set);
                on[i] = CPU_ISSET(cpus.back(), &set) ? 1 : 0;
            },
            given);
    }
    for (std::size_t i = 1; i <= count; ++i) {
        if (i <= given.size()) {
            EXPECT_EQ(allowed_count[i], 1) << "thread " << i;
            EXPECT_EQ(on[i], 1) << "thread " << i;
        } else {
            EXPECT_EQ(allowed_count[i], static_cast<int>(cpus.size())) << "thread " << i;
        }
    }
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
    constexpr std::size_t bytes = thread_group::stack_size / 4 * 3;
    std::vector<unsigned> sums(4);
    { thread_group group(3, [&sums](std::size_t i) { sums[i] = fill_stack(bytes); }); }
    for (std::size_t i = 1; i < sums.size(); ++i) EXPECT_EQ(sums[i], 0x5Au * bytes);
}

}  // namespace
