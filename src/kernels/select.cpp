// Which kernels this CPU can run, asked of the CPU at each call (cheap: the
// C runtime asked it once at start-up).
#include <array>

#include "kernels/kernel.hpp"
#include "platform.hpp"

namespace edge_ratio {

namespace kernels::portable {
extern const kernel entry;
}
namespace kernels::avx2 {
extern const kernel entry;
}
namespace kernels::avx512 {
extern const kernel entry;
}

std::span<const kernel* const> supported_kernels() noexcept {
    if constexpr (platform::x86_kernels) {
        // Each needing what the one before needs.
        static constexpr std::array<const kernel*, 3> all{&kernels::portable::entry, &kernels::avx2::entry,
                                                          &kernels::avx512::entry};
        const bool avx2 = platform::cpu_runs_avx2();
        const bool avx512 = avx2 && platform::cpu_runs_avx512();
        return std::span<const kernel* const>(all).first(avx512 ? 3 : avx2 ? 2 : 1);
    } else {
        static constexpr std::array<const kernel*, 1> all{&kernels::portable::entry};
        return all;
    }
}

const kernel& best_kernel() noexcept {
    const std::span<const kernel* const> all = supported_kernels();
    if constexpr (platform::x86_kernels) {
        // AVX2 wherever it runs, AVX-512 or not: only the AVX2 kernel has
        // the batch conversions of weights and the bound test four records
        // at a time, and it was measured the faster on both AVX-512 CPUs at
        // hand, by up to 1.8 times on a Xeon whose clock drops under 512-bit
        // instructions and by 1.2 to 2.5 times on an AMD EPYC (Zen 4) that
        // keeps it. The AVX-512 kernel is still tested wherever it runs.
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
