// Threads on stacks of the group's own, taken from the heap.
//
// The C library maps each thread's stack apart as the thread starts, sets
// its guard page apart, and gives its pages back as it ends: three changes
// to the process's memory map a thread, each under the lock of the whole
// map, which the page faults of the threads already running wait for. A
// stack mapped apart, or several in one mapping, is unmapped in the end,
// which stops every CPU the threads ran on to flush its TLB: on 15 CPUs
// that took 0.15 ms of a run of five. A stack from the heap goes back to
// the heap.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform.hpp"

namespace edge_ratio {

class thread_group {
public:
    // Stacks for up to `capacity` threads; throws std::bad_alloc where
    // there is no memory for them.
    explicit thread_group(std::size_t capacity);
    // Joins every thread started.
    ~thread_group();
    thread_group(const thread_group&) = delete;
    thread_group& operator=(const thread_group&) = delete;

    // Runs `body` on a thread of its own, kept on `cpu` if one is given and
    // the system allows it: false where the thread cannot be started, or
    // the group is full.
    bool start(std::function<void()> body, std::optional<unsigned> cpu = std::nullopt) noexcept;

    std::size_t size() const noexcept { return started_; }

    // What a thread's calls may take of its stack: far more than the
    // scan's deepest calls take, also where a sanitizer makes their frames
    // several times larger.
    static constexpr std::size_t usable_stack = std::size_t{512} << 10;
    // With what ThreadSanitizer keeps of each stack for itself (900 KiB);
    // less than the size from which the C library maps a block apart (see
    // platform::use_one_heap).
    static constexpr std::size_t stack_size = usable_stack + (platform::thread_sanitizer ? std::size_t{1} << 20 : 0);

private:
    // A stack and a guard page below it, in one block of the heap.
    class stack {
    public:
        explicit stack(std::size_t page);
        ~stack();
        stack(const stack&) = delete;
        stack& operator=(const stack&) = delete;
        char* base() const noexcept { return block_ + page_; }

    private:
        std::size_t page_;
        char* block_;
    };
    struct member {
        pthread_t thread{};
        std::function<void()> body;
        std::unique_ptr<stack> room;
    };
    static void* run(void* member) noexcept;

    std::size_t capacity_;
    // Made for every thread at once, so that starting one allocates
    // nothing; each body stays where its thread was given it.
    std::unique_ptr<member[]> members_;
    std::size_t started_ = 0;
};

}  // namespace edge_ratio
