// Which kernels this CPU can run, asked of the CPU at each call (cheap: the
// C runtime asked it once at start-up).
#include <array>

#include "kernels/kernel.hpp"
#include "platform.hpp"

namespace edge_ratio {

std::span<const kernel* const> supported_kernels() noexcept {
    if constexpr (platform::x86_kernels) {
        // Each needing what the one before needs.
        static constexpr std::array<const kernel*, 5> all{&kernels::portable::entry, &kernels::avx2::entry,
                                                          &kernels::avx512::entry, &kernels::avx2_vbmi2::entry,
                                                          &kernels::avx2_vbmi2_wide::entry};
        const bool avx2 = platform::cpu_runs_avx2();
        const bool avx512 = avx2 && platform::cpu_runs_avx512();
        const bool vbmi2 = avx512 && platform::cpu_runs_avx512_vbmi2();
        return std::span<const kernel* const>(all).first(vbmi2 ? 5 : avx512 ? 3 : avx2 ? 2 : 1);
    } else {
        static constexpr std::array<const kernel*, 1> all{&kernels::portable::entry};
        return all;
    }
}

const kernel& best_kernel() noexcept {
    const std::span<const kernel* const> all = supported_kernels();
    if constexpr (platform::x86_kernels) {
        // The AVX2 kernel wherever it runs, AVX-512 or not: only it has
        // the batch conversions of weights and the bound test four records
        // at a time, and it was measured the faster on both AVX-512 CPUs at
        // hand, by up to 1.8 times on a Xeon whose clock drops under 512-bit
        // instructions and by 1.2 to 2.5 times on an AMD EPYC (Zen 4) that
        // keeps it. Built for VBMI2 where the CPU has it, whose compress of
        // 16-bit positions makes the token index cheaper: 0.91 to 0.96
        // times the time on one core of an Intel Xeon (Ice Lake), on
        // integers, decimals, exponent forms and a mix of them; where 512-bit
        // vectors keep the clock, 32 positions at a time took 0.94 to 0.97
        // of that on an AMD EPYC (Zen 5). The AVX-512 kernel is still
        // tested wherever it runs.
        if (all.size() > 3) {
            return platform::cpu_keeps_clock_under_512_bits() ? kernels::avx2_vbmi2_wide::entry
                                                              : kernels::avx2_vbmi2::entry;
        }
        if (all.size() > 1) return kernels::avx2::entry;
    }
    return *all.back();
}

const kernel* find_kernel(std::string_view name) noexcept {
    for (const kernel* k : supported_kernels()) {
        if (k->name == name) return k;
    }
    return nullptr;
}

}  // namespace edge_ratio
