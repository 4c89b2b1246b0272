// The AVX2 kernel built for CPUs with AVX-512 (F, BW, DQ, VL) and VBMI2
// that run 512-bit vectors at full clock: as avx2_vbmi2.cpp, but its
// token index's positions compressed 32 at a time. This file alone is
// compiled for those instructions; the CPU is asked at run time before
// anything here runs.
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

// GCC 12's AVX-512 headers trip its own uninitialized-value warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace edge_ratio::kernels::avx2_vbmi2_wide {
namespace {

constexpr int compressed_bits = 512;

#include "avx2_kernel.hpp"

}  // namespace

extern const kernel entry{named_entry("avx2-vbmi2-wide")};

}  // namespace edge_ratio::kernels::avx2_vbmi2_wide
