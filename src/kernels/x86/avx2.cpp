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

// The weights of records [0, records) of a batch of only digits, signs and
// white space where a sign only ever starts a token (token 3r + 2 of
// record r), four at a time with no step per token: each weight's first
// eight bytes fill a 64-bit lane, the digits before the first white space
// are moved to the top of the lane and combined. A weight of up to seven
// bytes, sign included, gets its value in `weights[r]` and its length in
// `lengths[r]`; any other gives NaN. Reads `records` rounded up to 4
// weights' starts, all offsets into `batch`, and 8 bytes from each; writes
// as many entries. True when no weight of the `records` was declined.
bool convert_weights(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                     std::uint64_t* lengths) noexcept {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i first_byte = _mm256_set1_epi64x(0xFF);
    // 2^52 as a double: or-ed into a value below 2^52, subtracting it again
    // leaves the value, exactly.
    const __m256i two_52 = _mm256_set1_epi64x(0x4330000000000000LL);
    __m256i declined = _mm256_setzero_si256();
    const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
    for (std::size_t r = 0; r < records; r += 4) {
        const auto load = [&](std::size_t j) {
            std::int64_t word;
            std::memcpy(&word, batch + starts[3 * (r + j) + 2], sizeof word);
            return word;
        };
        const __m256i bytes = _mm256_setr_epi64x(load(0), load(1), load(2), load(3));
        const __m256i digits = _mm256_sub_epi8(bytes, zero);
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, nine), digits);
        const __m256i minus = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-')), first_byte);
        const __m256i sign = _mm256_or_si256(
            minus, _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('+')), first_byte));
        // Here the first byte that is neither a digit nor a leading sign is
        // white space: 1 << 8 * (its place), or 0 past eight bytes.
        const __m256i run = _mm256_or_si256(is_digit, sign);
        const __m256i stop = _mm256_andnot_si256(run, _mm256_add_epi64(run, one));
        const __m256i inside = _mm256_sub_epi64(stop, one);
        const __m256i length = _mm256_sad_epu8(_mm256_and_si256(inside, _mm256_set1_epi8(1)), _mm256_setzero_si256());
        const __m256i digits_inside = _mm256_and_si256(is_digit, inside);
        const __m256i kept = _mm256_and_si256(digits, digits_inside);
        const __m256i top =
            _mm256_sllv_epi64(kept, _mm256_sub_epi64(_mm256_set1_epi64x(64), _mm256_slli_epi64(length, 3)));
        const __m256i pairs = _mm256_maddubs_epi16(top, _mm256_set1_epi16(0x010A));
        const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        const __m256i value = _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)),
                                               _mm256_srli_epi64(fours, 32));
        const __m256d magnitude =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(value, two_52)), _mm256_castsi256_pd(two_52));
        // Eight bytes with no white space, or no digit (a sign alone).
        const __m256i bad = _mm256_or_si256(_mm256_cmpeq_epi64(stop, _mm256_setzero_si256()),
                                            _mm256_cmpeq_epi64(digits_inside, _mm256_setzero_si256()));
        const __m256i taken = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<std::int64_t>(records - r)), lanes);
        declined = _mm256_or_si256(declined, _mm256_and_si256(bad, taken));
        const __m256i negative = _mm256_slli_epi64(minus, 63);
        const __m256i result = _mm256_or_si256(_mm256_or_si256(_mm256_castpd_si256(magnitude), negative), bad);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + r), result);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths + r), length);
    }
    return _mm256_testz_si256(declined, declined) != 0;
}

// Every batch's short tokens converted, for the node numbers; weights go
// to the scalar readers token by token but in batches of integers.
constexpr bool converts_nodes = true;

converted_batch convert_batch(const token_starts& starts, const char* batch, std::size_t records, std::ptrdiff_t,
                              std::uint32_t* numbers, double*) noexcept {
    convert_short_tokens(starts.starts(), batch, 3 * records, numbers);
    return {};
}

constexpr bool converts_weights = true;

constexpr bool estimates_decimals = true;

#include "../generic/record_loop.hpp"

}  // namespace

extern const kernel entry{"avx2", scan_records, count_range, count_lines, exact_weight, decimal_floor, read_node, read_integer, nullptr, convert_short_tokens, convert_weights};

}  // namespace edge_ratio::kernels::avx2
