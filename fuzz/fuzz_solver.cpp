// The whole job on an in-memory input: the streaming drivers, serial and
// parallel, over a file-like and a pipe-like source, against solve_simple.
// Slices, windows and pipe chunks are tiny, so that their boundaries fall
// everywhere in a token and a record.
//
// The input is the problem text itself; the sizes come from a hash of it,
// so that a corpus file is a plain problem.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "driver.hpp"
#include "kernels/kernel.hpp"
#include "input.hpp"
#include "simple_solver.hpp"

namespace {

const char* outcome_name(edge_ratio::outcome o) {
    switch (o) {
    case edge_ratio::outcome::answer: return "answer";
    case edge_ratio::outcome::bad_input: return "bad_input";
    case edge_ratio::outcome::system_failure: return "system_failure";
    }
    return "?";
}

// splitmix64: a fresh, well-mixed value each call.
struct mixer {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

}  // namespace

// Each solve() allocates a few small 4096-aligned buffers. ASan's quarantine
// counts them by their requested size, not the pages they hold, so at its
// default 256 MB it lets the process grow by gigabytes. A few megabytes of
// freed memory is still ample to catch a use after free.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    const std::string_view input(bytes.get(), size);
    const edge_ratio::solve_result expected = edge_ratio::solve_simple(input);

    mixer mix{fnv1a(input)};
    for (unsigned threads = 1; threads <= 4; ++threads) {
        for (const bool seekable : {true, false}) {
            edge_ratio::solve_options options;
            options.threads = threads;
            // Each kernel this CPU runs, in turn.
            const auto kernels = edge_ratio::supported_kernels();
            options.kernel = kernels[(threads + (seekable ? 1U : 0U)) % kernels.size()];
            // Chunks of 1 to 64 bytes, but a long input gets no more than
            // about 64 a thread: past that each only costs waits and finds
            // nothing a shorter input would not. Their guesses now and then
            // all wrong.
            const std::size_t least = std::max<std::size_t>(1, size / (std::size_t{threads} * 64));
            options.chunk_size = least >= 64 ? least : least + mix.below(65 - least);
            options.wrong_guesses = mix.below(4) == 0;
            // Mostly tiny windows; now and then one past the fast record
            // loop's 192-byte margin, so that the loop runs on one thread too.
            options.window_size = mix.below(4) != 0 ? 1 + mix.below(64) : 192 + mix.below(4096);
            options.parallel_threshold = 0;
            // A stream's chunks start at once, or after a few windows.
            options.stream_threshold = mix.below(2) * mix.below(256);
            const std::size_t chunk = mix.below(3) != 0 ? 1 + mix.below(64) : SIZE_MAX;
            edge_ratio::byte_source source = edge_ratio::byte_source::from_memory(input, seekable, chunk);
            const edge_ratio::solve_result got = edge_ratio::solve(source, options);
            if (got.status != expected.status ||
                std::bit_cast<std::uint64_t>(got.best_ratio) != std::bit_cast<std::uint64_t>(expected.best_ratio) ||
                got.message != expected.message) {
                std::fprintf(stderr,
                             "solve (threads %u, %s, window %zu, read %zu, chunk %zu%s): %s %a \"%s\"\n"
                             "solve_simple: %s %a \"%s\"\n",
                             threads, seekable ? "seekable" : "stream", options.window_size,
                             chunk, options.chunk_size, options.wrong_guesses ? ", guesses wrong" : "",
                             outcome_name(got.status), got.best_ratio, got.message.c_str(),
                             outcome_name(expected.status), expected.best_ratio, expected.message.c_str());
                std::abort();
            }
        }
    }
    return 0;  // the copy is freed here: no reader may still hold it
}
