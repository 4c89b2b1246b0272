// Threads on stacks of the group's own, taken from the heap, which start
// one another.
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
#include <sched.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace edge_ratio {

class thread_group {
public:
    // Runs body(1) to body(count), each on a thread of its own, the k-th
    // kept on cpus[k - 1] where there is one and the system allows it.
    // Each thread starts others before its body runs, in turn with those
    // already running, so that all are running after about log2(count + 1)
    // starts rather than `count` (a start took some 25 microseconds on the
    // virtual machines measured). A thread that cannot be started is done
    // without, and so are those it would have started. Throws
    // std::bad_alloc, before any thread starts, where there is no memory
    // for their stacks.
    thread_group(std::size_t count, std::function<void(std::size_t)> body, std::vector<unsigned> cpus = {});
    // Joins every thread started.
    ~thread_group();
    thread_group(const thread_group&) = delete;
    thread_group& operator=(const thread_group&) = delete;

    // Far more than the scan's deepest calls take, also where a sanitizer
    // makes their frames several times larger; less than the size from
    // which the C library maps a block apart (see platform::use_one_heap).
    static constexpr std::size_t stack_size = std::size_t{512} << 10;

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
        thread_group* group = nullptr;
        std::size_t index = 0;
        pthread_t thread{};
        // Set by the thread that started this one, and read once that is
        // joined.
        bool started = false;
        std::unique_ptr<stack> room;
    };
    static void* run(void* member) noexcept;
    // Thread `from` (0 for the caller) starts from + 1, from + 2, from + 4
    // and so on, each power of two above `from`: every thread runs after
    // as many rounds of starts as its index has bits.
    void start_from(std::size_t from) noexcept;
    void start(std::size_t index) noexcept;

    std::size_t count_;
    std::function<void(std::size_t)> body_;
    std::vector<unsigned> cpus_;
    // The caller's CPUs, for a thread with none of its own, which would
    // otherwise be kept on the CPU of the thread that started it.
    cpu_set_t free_{};
    bool has_free_ = false;
    // Made for every thread at once, so that starting one allocates nothing.
    std::unique_ptr<member[]> members_;
};

}  // namespace edge_ratio
