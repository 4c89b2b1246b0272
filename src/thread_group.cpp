#include "thread_group.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace edge_ratio {

thread_group::stack::stack(std::size_t page)
    : page_(page), block_(static_cast<char*>(::operator new(page + stack_size, std::align_val_t{page}))) {
    // An overflow stops the process rather than writing over the heap.
    if (mprotect(block_, page_, PROT_NONE) != 0) {
        ::operator delete(block_, std::align_val_t{page_});
        throw std::bad_alloc();
    }
}

thread_group::stack::~stack() {
    // A page the allocator cannot write is not given back to it.
    if (mprotect(block_, page_, PROT_READ | PROT_WRITE) == 0) ::operator delete(block_, std::align_val_t{page_});
}

thread_group::thread_group(std::size_t capacity) : capacity_(capacity), members_(std::make_unique<member[]>(capacity)) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) throw std::bad_alloc();
    for (std::size_t i = 0; i < capacity_; ++i) members_[i].room = std::make_unique<stack>(static_cast<std::size_t>(page));
}

thread_group::~thread_group() {
    for (std::size_t i = 0; i < started_; ++i) (void)pthread_join(members_[i].thread, nullptr);
}

void* thread_group::run(void* member) noexcept {
    static_cast<thread_group::member*>(member)->body();
    return nullptr;
}

bool thread_group::start(std::function<void()> body, std::optional<unsigned> cpu) noexcept {
    if (started_ == capacity_) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    member& m = members_[started_];
    m.body = std::move(body);
    const bool started = pthread_attr_setstack(&attributes, m.room->base(), stack_size) == 0 &&
                         pthread_create(&m.thread, &attributes, &thread_group::run, &m) == 0;
    (void)pthread_attr_destroy(&attributes);
    if (!started) {
        m.body = nullptr;
        return false;
    }
    ++started_;
    if (cpu && *cpu < CPU_SETSIZE) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(*cpu, &set);
        // Where the system refuses, the thread is left free to move.
        (void)pthread_setaffinity_np(m.thread, sizeof set, &set);
    }
    return true;
}

}  // namespace edge_ratio
