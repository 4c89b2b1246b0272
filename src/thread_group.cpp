#include "thread_group.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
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

thread_group::thread_group(std::size_t count, std::function<void(std::size_t)> body, std::vector<unsigned> cpus)
    : count_(count), body_(std::move(body)), cpus_(std::move(cpus)), members_(std::make_unique<member[]>(count)) {
    if (!cpus_.empty()) has_free_ = pthread_getaffinity_np(pthread_self(), sizeof free_, &free_) == 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) throw std::bad_alloc();
    for (std::size_t i = 0; i < count_; ++i) {
        members_[i].group = this;
        members_[i].index = i + 1;
        members_[i].room = std::make_unique<stack>(static_cast<std::size_t>(page));
    }
    start_from(0);
}

thread_group::~thread_group() {
    // Each thread is joined after the one that started it.
    for (std::size_t i = 0; i < count_; ++i) {
        if (members_[i].started) (void)pthread_join(members_[i].thread, nullptr);
    }
}

void* thread_group::run(void* member) noexcept {
    const auto& self = *static_cast<thread_group::member*>(member);
    self.group->start_from(self.index);
    self.group->body_(self.index);
    return nullptr;
}

void thread_group::start_from(std::size_t from) noexcept {
    for (std::size_t step = std::bit_ceil(from + 1); step <= count_ - from; step *= 2) start(from + step);
}

void thread_group::start(std::size_t index) noexcept {
    member& m = members_[index - 1];
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    m.started = pthread_attr_setstack(&attributes, m.room->base(), stack_size) == 0 &&
                pthread_create(&m.thread, &attributes, &thread_group::run, &m) == 0;
    (void)pthread_attr_destroy(&attributes);
    if (!m.started || cpus_.empty()) return;
    // Where the system refuses, the thread is left as it started.
    if (index - 1 < cpus_.size()) {
        if (cpus_[index - 1] >= CPU_SETSIZE) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpus_[index - 1], &set);
        (void)pthread_setaffinity_np(m.thread, sizeof set, &set);
    } else if (has_free_) {
        (void)pthread_setaffinity_np(m.thread, sizeof free_, &free_);
    }
}

}  // namespace edge_ratio
