// The kernel for x86-64 CPUs with AVX2 (and BMI1, BMI2, POPCNT): 64-byte
// masks with 256-bit compares, and weights estimated for the bound test.
// This file alone is compiled for those instructions; the CPU is asked at
// run time before anything here runs.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "extended.hpp"
#include "kernels/kernel.hpp"
#include "platform.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio::kernels::avx2 {
namespace {

// TZCNT gives 64 for zero, so the test for zero that std::countr_zero
// keeps (GCC 12 does not drop it) is left out of the hot loops.
inline unsigned trailing_zeros(std::uint64_t x) noexcept { return static_cast<unsigned>(_tzcnt_u64(x)); }

#include "../generic/numbers.hpp"
#include "avx2_readers.hpp"
#include "../generic/positions.hpp"

constexpr bool indexes_ends = false;

#include "../generic/token_index.hpp"

// Batches go to the scalar readers token by token.
converted_batch convert_batch(const token_starts&, const char*, std::size_t, std::ptrdiff_t, std::uint32_t*,
                              double*) noexcept {
    return {};
}

constexpr bool estimates_decimals = true;

#include "../generic/record_loop.hpp"

}  // namespace

extern const kernel entry{"avx2", scan_records, count_range, count_lines, weight, decimal_floor, read_node, read_integer, nullptr};

}  // namespace edge_ratio::kernels::avx2
