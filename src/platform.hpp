// What the platform offers, decided here once: the rest of the code asks
// these constants and carries no preprocessor tests of its own.
#pragma once

#include <bit>
#include <cfloat>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace edge_ratio::platform {

inline constexpr bool big_endian = std::endian::native == std::endian::big;

// Built with ThreadSanitizer, whose threads need larger stacks.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
inline constexpr bool thread_sanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool thread_sanitizer = false;
#endif

// Set by the build when it compiles the x86-64 kernels (AVX2, AVX-512)
// beside the portable one; the CPU is asked at run time which to use.
inline constexpr bool x86_kernels = EDGE_RATIO_X86_KERNELS != 0;

// long double is the x87 extended format (64-bit significand, 15-bit
// exponent), so the hardware can carry the ratio's arithmetic.
inline constexpr bool x87_long_double = std::numeric_limits<long double>::digits == 64 &&
                                        std::numeric_limits<long double>::max_exponent == 16384;

// The compiler's unsigned __int128, where it has one (64-bit targets); the
// arithmetic builds it from two 64-bit halves elsewhere (i686).
#if defined(__SIZEOF_INT128__)
inline constexpr bool has_uint128 = true;
__extension__ using native_uint128 = unsigned __int128;
#else
inline constexpr bool has_uint128 = false;
struct native_uint128;
#endif

// One double operation rounds once, to double. Where the compiler keeps
// excess precision (x87 doubles, FLT_EVAL_METHOD 2), a product of two exact
// doubles may be rounded twice, so the readers that rely on one rounding
// stand aside.
inline constexpr bool double_rounds_once = FLT_EVAL_METHOD == 0;

// Whether this CPU and system run the instructions of the AVX2 kernel
// (AVX2, BMI1, BMI2, POPCNT), of the AVX-512 kernel (F, BW, DQ, VL), and
// of the AVX2 kernel built for AVX-512 with VBMI2.
// The C runtime also checks that the system saves the vector
// registers, not only that the CPU has the instructions.
#if defined(__x86_64__) || defined(__i386__)
inline bool cpu_runs_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}
inline bool cpu_runs_avx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}
inline bool cpu_runs_avx512_vbmi2() noexcept { return cpu_runs_avx512() && __builtin_cpu_supports("avx512vbmi2"); }
// Whether 512-bit vectors run at the clock of 256-bit ones, as on AMD's
// CPUs (Zen 4 splits them in two, Zen 5 runs them whole); many of Intel's
// lower the core's clock under them.
inline bool cpu_keeps_clock_under_512_bits() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_is("amd");
}
#else
inline bool cpu_runs_avx2() noexcept { return false; }
inline bool cpu_runs_avx512() noexcept { return false; }
inline bool cpu_runs_avx512_vbmi2() noexcept { return false; }
inline bool cpu_keeps_clock_under_512_bits() noexcept { return false; }
#endif

// A hint to the CPU that the thread is waiting in a loop, which saves
// power and, on a CPU with hyper-threads, gives the other its share.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Has the C library's allocator serve every thread from one heap. GNU's
// makes a heap for each thread as it first allocates or frees (a mapping
// of 64 MiB reserved, trimmed and protected in three calls), each taking
// the lock of the process's memory map while the threads start or end; on
// a loaded virtual machine, whose CPUs the host stops, a thread holding
// that lock held up every other for milliseconds. The threads here
// allocate all they need before they start. Their buffers come from that
// heap too, and stay in it when freed: each mapped apart, as GNU's
// allocator maps blocks of 128 KiB and more, was unmapped at the end of a
// run, a TLB shootdown for every CPU the run used each time, and on 15
// CPUs a run took 1.03 to 1.06 times as long. Blocks aligned to 2 MiB (see
// aligned_buffer::page_table_span) are asked for with that much more.
inline void use_one_heap() noexcept {
#if defined(__GLIBC__)
    (void)mallopt(M_ARENA_MAX, 1);
    (void)mallopt(M_MMAP_THRESHOLD, 8 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace edge_ratio::platform
