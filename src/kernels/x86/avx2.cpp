// The kernel for x86-64 CPUs with AVX2 (and BMI1, BMI2, POPCNT): 64-byte
// masks with 256-bit compares, weights read a batch at once, and their
// floors for the bound test. This file alone is compiled for those
// instructions; the CPU is asked at run time before anything here runs.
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

constexpr int compressed_bits = 0;

#include "avx2_kernel.hpp"

}  // namespace

extern const kernel entry{named_entry("avx2")};

}  // namespace edge_ratio::kernels::avx2
