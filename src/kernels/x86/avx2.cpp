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

// Tokens of 1 to 3 digits followed by white space as their values, eight
// at a time: each token's first four bytes are loaded, the digits before
// the first other byte kept, moved to the top of the four and combined.
// Any other token gives 0, and "0" does too, which leaves them to the
// scalar readers; of node numbers, only 1000 and numbers written with
// leading zeros have four digits or more. Reads `count` rounded up to 8
// starts, all of them offsets into `batch`; writes as many numbers.
void convert_short_tokens(const std::uint16_t* starts, const char* batch, std::size_t count,
                          std::uint32_t* out) noexcept {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i one = _mm256_set1_epi32(1);
    // White space is the one byte at its low four bits' place here; a byte
    // with its top bit set looks up 0.
    const __m256i spaces = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0,  //
                                            ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
    for (std::size_t k = 0; k < count; k += 8) {
        const auto load = [&](std::size_t j) {
            std::int32_t word;
            std::memcpy(&word, batch + starts[k + j], sizeof word);
            return word;
        };
        const __m256i bytes = _mm256_setr_epi32(load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7));
        const __m256i digits = _mm256_sub_epi8(bytes, zero);
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, nine), digits);
        // 1 << 8 * (digits before the first other byte), or 0 for four digits.
        const __m256i stop = _mm256_andnot_si256(is_digit, _mm256_add_epi32(is_digit, one));
        const __m256i is_space = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, bytes), bytes);
        const __m256i good = _mm256_cmpgt_epi32(_mm256_and_si256(is_space, stop), one);
        const __m256i kept = _mm256_and_si256(digits, _mm256_sub_epi32(stop, one));
        // A float's exponent field of `stop` is 127 + 8 * length, and the
        // digits move up by 32 - 8 * length.
        const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(stop)), 23);
        const __m256i top = _mm256_sllv_epi32(kept, _mm256_sub_epi32(_mm256_set1_epi32(159), exponent));
        const __m256i pairs = _mm256_maddubs_epi16(top, _mm256_set1_epi16(0x010A));
        const __m256i values = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_and_si256(good, values));
    }
}

// Every batch's short tokens converted, for the node numbers; weights go
// to the scalar readers token by token.
constexpr bool converts_nodes = true;

converted_batch convert_batch(const token_starts& starts, const char* batch, std::size_t records, std::ptrdiff_t,
                              std::uint32_t* numbers, double*) noexcept {
    convert_short_tokens(starts.starts(), batch, 3 * records, numbers);
    return {};
}

constexpr bool estimates_decimals = true;

#include "../generic/record_loop.hpp"

}  // namespace

extern const kernel entry{"avx2", scan_records, count_range, count_lines, exact_weight, decimal_floor, read_node, read_integer, nullptr, convert_short_tokens};

}  // namespace edge_ratio::kernels::avx2
