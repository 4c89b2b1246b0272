// The AVX2 kernel's body, included inside a kernel's namespace (and an
// unnamed one in it) by the three files that build it: avx2.cpp, for AVX2
// (with BMI1, BMI2, POPCNT), and avx2_vbmi2.cpp and avx2_vbmi2_wide.cpp,
// for AVX-512 with VBMI2, which compresses the token index's positions.
// Each file first defines
//   compressed_bits: the width of the vectors extract compresses with
//       VBMI2, 256 or 512, or 0 for none; with 512, the wide build, which
//       the program takes only where 512-bit vectors keep the clock, also
//       takes the AVX-512 kernel's floors and conversions of a batch's
//       weights, in 512 bits.
// Each file is compiled for its own instructions; the CPU is asked at run
// time before anything here runs.

// TZCNT gives 64 for zero, so the test for zero that std::countr_zero
// keeps (GCC 12 does not drop it) is left out of the hot loops.
inline unsigned trailing_zeros(std::uint64_t x) noexcept { return static_cast<unsigned>(_tzcnt_u64(x)); }

#include "../generic/numbers.hpp"
#include "avx2_readers.hpp"

// Positions 0..7 of the set bits of each byte value, for extract.
// And their count: a load, where a popcount costs two instructions (GCC
// clears its target first, for a false dependence on some CPUs).
struct bit_positions {
    std::uint8_t of[256][8]{};
    std::uint8_t count[256]{};

    constexpr bit_positions() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned n = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((byte >> bit) & 1U) of[byte][n++] = static_cast<std::uint8_t>(bit);
            }
            count[byte] = static_cast<std::uint8_t>(n);
        }
    }
};
inline constexpr bit_positions bit_positions_table{};

// Appends base + the position of each set bit of `bits` to out[size...].
// No two bits next to each other are set, as of token starts and ends,
// each of which follows a byte of the other kind: at most 32 of 64. In
// 512 bits, the positions of the bytes compressed by the mask at once
// (vpcompressb) and widened; with VBMI2 in 256 bits, sixteen 16-bit
// positions at a time (vpcompressw), four steps for 64 bytes; else a byte
// of the mask at a time: its positions looked up, widened and stored eight
// at once, whatever their count. Each costs the same for any number of
// tokens, where a step per token cost twice as much on short tokens.
// Writes up to 32 entries past them.
inline void extract(std::uint16_t* out, std::size_t& size, std::uint64_t bits, std::uint32_t base) noexcept {
    std::uint16_t* at = out + size;
    if constexpr (compressed_bits == 512) {
        // One compress of bytes, not two of 32 16-bit positions each: every
        // shape of problem took 0.95 to 0.99 of the time so on one core of
        // an AMD EPYC (Zen 5).
        const __m512i places = _mm512_maskz_compress_epi8(
            bits, _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                                   0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100));
        _mm512_storeu_si512(at, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(places)),
                                                 _mm512_set1_epi16(static_cast<short>(base))));
        // The count added to `size` itself: from the end pointer, each block
        // of the index waited on three more steps, and int6 took 1.04 times
        // as long.
        size += static_cast<unsigned>(std::popcount(bits));
        return;
    } else if constexpr (compressed_bits == 256) {
        __m256i positions = _mm256_add_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm256_set1_epi16(static_cast<short>(base)));
        for (unsigned i = 0; i < 4; ++i) {
            const auto part = static_cast<__mmask16>(bits >> (16 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_maskz_compress_epi16(part, positions));
            at += std::popcount(static_cast<unsigned>(part));
            positions = _mm256_add_epi16(positions, _mm256_set1_epi16(16));
        }
    } else {
        __m128i offset = _mm_set1_epi16(static_cast<short>(base));
        for (unsigned i = 0; i < 8; ++i) {
            const auto byte = static_cast<unsigned>(bits >> (8 * i)) & 0xFFU;
            const __m128i positions = _mm_cvtepu8_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bit_positions_table.of[byte])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi16(positions, offset));
            at += bit_positions_table.count[byte];
            offset = _mm_add_epi16(offset, _mm_set1_epi16(8));
        }
    }
    size = static_cast<std::size_t>(at - out);
}

constexpr bool indexes_ends = false;

#include "../generic/token_index.hpp"

// The node numbers of records [0, records) of a batch (tokens 3r and
// 3r + 1 of record r, into out[2r] and out[2r + 1]), those of 1 to 3
// digits followed by white space, eight at a time (sixteen in the wide
// build): each token's first four bytes are loaded, the digits before the
// first other byte kept, moved to the top of the four and combined. Any
// other token gives 0, and "0" does too, which leaves them to the scalar
// readers; of node numbers, only 1000 and numbers written with a sign or
// leading zeros have four bytes or more. Reads the starts of `records`
// rounded up to 4, all of them offsets into `batch`; writes as many pairs
// of numbers. Returns how many of the records' tokens gave 0.
template <int bits = compressed_bits>
std::size_t convert_short_nodes(const std::uint16_t* starts, const char* batch, std::size_t records,
                                std::uint32_t* out) noexcept {
    std::size_t r = 0;
    std::size_t wide_declined = 0;
    if constexpr (bits == 512) {
        // Sixteen tokens to a vector while more than four records are left,
        // so that the starts read stay those of `records` rounded up to 4.
        // With half the vector steps a token, every shape of problem took
        // 0.88 to 0.99 of the time on one core of an AMD EPYC (Zen 5).
        const __m512i zero = _mm512_set1_epi8('0');
        const __m512i nine = _mm512_set1_epi8(9);
        const __m512i one = _mm512_set1_epi32(1);
        // space_lookup's table in each 128-bit lane, of 64-bit words: GCC 12
        // warns of its own broadcast of 128 bits.
        const __m512i spaces = _mm512_set4_epi64(0x00000D0C0B0A0900, ' ', 0x00000D0C0B0A0900, ' ');
        for (; r + 4 < records; r += 8) {
            const auto load = [&](std::size_t token) {
                std::int32_t word;
                std::memcpy(&word, batch + starts[3 * r + token], sizeof word);
                return word;
            };
            // Two records' tokens at a time, which keeps few of their starts
            // in registers at once.
            const auto two = [&](std::size_t k) {
                return _mm_setr_epi32(load(3 * k), load(3 * k + 1), load(3 * k + 3), load(3 * k + 4));
            };
            const __m512i bytes = _mm512_inserti32x4(
                _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(two(0)), two(2), 1), two(4), 2), two(6),
                3);
            const __m512i digits = _mm512_sub_epi8(bytes, zero);
            const __m512i is_digit = _mm512_movm_epi8(_mm512_cmple_epu8_mask(digits, nine));
            const __m512i stop = _mm512_andnot_si512(is_digit, _mm512_add_epi32(is_digit, one));
            const __mmask64 is_space = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(spaces, bytes), bytes);
            const __mmask16 good = _mm512_cmpgt_epi32_mask(_mm512_maskz_mov_epi8(is_space, stop), one);
            const __m512i kept = _mm512_and_si512(digits, _mm512_sub_epi32(stop, one));
            const __m512i exponent = _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(stop)), 23);
            const __m512i top = _mm512_sllv_epi32(kept, _mm512_sub_epi32(_mm512_set1_epi32(159), exponent));
            const __m512i pairs = _mm512_maddubs_epi16(top, _mm512_set1_epi16(0x010A));
            const __m512i numbers = _mm512_maskz_madd_epi16(good, pairs, _mm512_set1_epi32(0x00010064));
            _mm512_storeu_si512(out + 2 * r, numbers);
            const auto own = static_cast<__mmask16>(records - r >= 8 ? 0xFFFFU : (1U << (2 * (records - r))) - 1);
            const __mmask16 zeros = _mm512_mask_cmpeq_epi32_mask(own, numbers, _mm512_setzero_si512());
            wide_declined += static_cast<unsigned>(std::popcount(static_cast<unsigned>(zeros)));
        }
    }
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i declined = _mm256_setzero_si256();
    for (; r < records; r += 4) {
        const auto load = [&](std::size_t token) {
            std::int32_t word;
            std::memcpy(&word, batch + starts[3 * r + token], sizeof word);
            return word;
        };
        const __m256i bytes =
            _mm256_setr_epi32(load(0), load(1), load(3), load(4), load(6), load(7), load(9), load(10));
        const __m256i digits = _mm256_sub_epi8(bytes, zero);
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, nine), digits);
        // 1 << 8 * (digits before the first other byte), or 0 for four digits.
        const __m256i stop = _mm256_andnot_si256(is_digit, _mm256_add_epi32(is_digit, one));
        const __m256i is_space = space_bytes(bytes);
        const __m256i good = _mm256_cmpgt_epi32(_mm256_and_si256(is_space, stop), one);
        const __m256i kept = _mm256_and_si256(digits, _mm256_sub_epi32(stop, one));
        // A float's exponent field of `stop` is 127 + 8 * length, and the
        // digits move up by 32 - 8 * length.
        const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(stop)), 23);
        const __m256i top = _mm256_sllv_epi32(kept, _mm256_sub_epi32(_mm256_set1_epi32(159), exponent));
        const __m256i pairs = _mm256_maddubs_epi16(top, _mm256_set1_epi16(0x010A));
        const __m256i values = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        const __m256i numbers = _mm256_and_si256(good, values);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * r), numbers);
        // Only the records' own tokens count: the starts past them may be
        // of the white space that begins the batch, and a batch of few
        // records (of 42 bytes or more) would look like one of long node
        // numbers, read twice.
        const __m256i own = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(2 * (records - r))), lanes);
        declined = _mm256_sub_epi32(
            declined, _mm256_and_si256(own, _mm256_cmpeq_epi32(numbers, _mm256_setzero_si256())));
    }
    const __m256i pairs = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(declined)),
                                           _mm256_cvtepu32_epi64(_mm256_extracti128_si256(declined, 1)));
    const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    return wide_declined + static_cast<std::size_t>(_mm_cvtsi128_si64(two) + _mm_extract_epi64(two, 1));
}

// Per 64-bit lane: the value of eight digits 0..9, one a byte, the first
// in the lowest byte.
inline __m256i eight_digits_value(__m256i digits) noexcept {
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
    const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    return _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(fours, 32));
}

// Per 64-bit lane, a value below 2^52 as a double: 2^52 or-ed in, then
// subtracted again, leaves it exactly.
inline __m256d small_to_double(__m256i value) noexcept {
    const __m256i two_52 = _mm256_set1_epi64x(0x4330000000000000LL);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(value, two_52)), _mm256_castsi256_pd(two_52));
}

// The node numbers as convert_short_nodes reads them, but of every token
// of up to 7 bytes, a leading '+' and leading zeros included, followed by
// white space, four at a time: each token's first eight bytes fill a 64-bit
// lane, and the digits before the first other byte are moved to the top
// and combined, the sign taken as a zero. Reads the starts of `records`
// rounded up to 2, and 8 bytes from each of theirs; writes as many pairs.
void convert_long_nodes(const std::uint16_t* starts, const char* batch, std::size_t records,
                        std::uint32_t* out) noexcept {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i nothing = _mm256_setzero_si256();
    const __m256i plus = _mm256_set1_epi64x('+');
    const __m256i sixty_four = _mm256_set1_epi64x(64);
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (std::size_t r = 0; r < records; r += 2) {
        const auto load = [&](std::size_t token) {
            std::int64_t word;
            std::memcpy(&word, batch + starts[3 * r + token], sizeof word);
            return word;
        };
        const __m256i bytes = _mm256_setr_epi64x(load(0), load(1), load(3), load(4));
        const __m256i digits = _mm256_sub_epi8(bytes, zero);
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, nine), digits);
        // A '+' only as the first byte: the compare of whole lanes sees it
        // there alone.
        const __m256i sign = _mm256_cmpeq_epi64(_mm256_and_si256(bytes, _mm256_set1_epi64x(0xFF)), plus);
        const __m256i run = _mm256_or_si256(is_digit, _mm256_and_si256(sign, _mm256_set1_epi64x(0xFF)));
        // 1 << 8 * (bytes before the first other byte), or 0 past the word.
        const __m256i stop = _mm256_andnot_si256(run, _mm256_add_epi64(run, one));
        const __m256i inside = _mm256_sub_epi64(stop, one);
        const __m256i ends_in_space = _mm256_andnot_si256(
            _mm256_cmpeq_epi64(stop, nothing), _mm256_cmpeq_epi64(_mm256_and_si256(stop, space_bytes(bytes)), stop));
        const __m256i kept = _mm256_and_si256(digits, _mm256_and_si256(is_digit, inside));
        const __m256i length = _mm256_sad_epu8(_mm256_and_si256(inside, ones), nothing);
        const __m256i top = _mm256_sllv_epi64(kept, _mm256_sub_epi64(sixty_four, _mm256_slli_epi64(length, 3)));
        const __m256i numbers = _mm256_and_si256(eight_digits_value(top), ends_in_space);
        const __m256i packed = _mm256_permutevar8x32_epi32(numbers, low_halves);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * r), _mm256_castsi256_si128(packed));
    }
}

// The node numbers of a batch as convert_short_nodes reads them; where it
// gave 0 for more than one token in 32, as of a file whose node numbers
// are signed or padded with zeros, again as convert_long_nodes reads them.
// A few such tokens in a batch (1000 of a thousand nodes) cost less read
// one at a time. Reads and writes as convert_long_nodes does, and up to the
// starts of `records` rounded up to 4.
void convert_nodes(const std::uint16_t* starts, const char* batch, std::size_t records,
                   std::uint32_t* out) noexcept {
    if (convert_short_nodes(starts, batch, records, out) * 32 > 2 * records) {
        convert_long_nodes(starts, batch, records, out);
    }
}

// The steps of convert_integers in four 64-bit lanes of 256 bits.
struct lanes_of_four {
    using vector = __m256i;
    using doubles = __m256d;
    static constexpr std::size_t count = 4;

    template <class At>
    static vector words(At at) noexcept {
        const auto word = [&](std::size_t j) { return static_cast<long long>(load8(at(j))); };
        return _mm256_setr_epi64x(word(0), word(1), word(2), word(3));
    }
    // Weights 0 and 2, 1 and 3 side by side, then their first and second
    // halves apart.
    template <class At>
    static void halves(At at, vector& low, vector& high) noexcept {
        const auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m256i even = _mm256_inserti128_si256(_mm256_castsi128_si256(load(at(0))), load(at(2)), 1);
        const __m256i odd = _mm256_inserti128_si256(_mm256_castsi128_si256(load(at(1))), load(at(3)), 1);
        low = _mm256_unpacklo_epi64(even, odd);
        high = _mm256_unpackhi_epi64(even, odd);
    }
    static vector all(std::int64_t x) noexcept { return _mm256_set1_epi64x(x); }
    static vector each_byte(char c) noexcept { return _mm256_set1_epi8(c); }
    static vector digit_bytes(vector v) noexcept {
        return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(9)), v);
    }
    static vector bytes_equal(vector a, vector b) noexcept { return _mm256_cmpeq_epi8(a, b); }
    static vector spaces(vector v) noexcept { return space_bytes(v); }
    static vector lanes_equal(vector a, vector b) noexcept { return _mm256_cmpeq_epi64(a, b); }
    static vector lanes_greater(vector a, vector b) noexcept { return _mm256_cmpgt_epi64(a, b); }
    static vector minus_bytes(vector a, vector b) noexcept { return _mm256_sub_epi8(a, b); }
    static vector byte_sums(vector v) noexcept { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }
    static vector left(vector v, int n) noexcept { return _mm256_slli_epi64(v, n); }
    static vector right(vector v, int n) noexcept { return _mm256_srli_epi64(v, n); }
    static vector left_by(vector v, vector counts) noexcept { return _mm256_sllv_epi64(v, counts); }
    static vector right_by(vector v, vector counts) noexcept { return _mm256_srlv_epi64(v, counts); }
    static vector eight_digits(vector v) noexcept { return eight_digits_value(v); }
    static doubles to_double(vector v) noexcept { return small_to_double(v); }
    static doubles doubles_of(double x) noexcept { return _mm256_set1_pd(x); }
    // Loaded one by one: a gather was slower than the four loads.
    static doubles powers(vector counts) noexcept {
        alignas(32) std::int64_t at[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), counts);
        return _mm256_setr_pd(powers_of_ten[at[0]], powers_of_ten[at[1]], powers_of_ten[at[2]], powers_of_ten[at[3]]);
    }
    static vector bits(doubles d) noexcept { return _mm256_castpd_si256(d); }
    static void store(void* p, vector v) noexcept { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static bool any_of(vector v, std::size_t count) noexcept {
        const __m256i taken = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<std::int64_t>(count)),
                                                 _mm256_setr_epi64x(0, 1, 2, 3));
        return _mm256_testz_si256(v, taken) == 0;
    }
};

#include "batch_conversions.hpp"

// The conversions of the record loop: in the wide build, the AVX-512
// kernel's, eight weights at a time; else the AVX2 ones, which are also
// the kernel entry's, held by the tests to the scalar readers wherever
// AVX2 runs.
bool convert_weights(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                     std::uint64_t* lengths, bool wide) noexcept {
    if constexpr (compressed_bits == 512) {
        return avx512::entry.convert_weights(starts, batch, records, weights, lengths, wide);
    } else {
        return lane_weights<lanes_of_four>(starts, batch, records, weights, lengths, wide);
    }
}

bool convert_decimals(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                      std::uint64_t* lengths, bool wide) noexcept {
    if constexpr (compressed_bits == 512) {
        return avx512::entry.convert_decimals(starts, batch, records, weights, lengths, wide);
    } else {
        return lane_decimals<lanes_of_four>(starts, batch, records, weights, lengths, wide);
    }
}

#include "batch_floors.hpp"

// Eight tokens' words into the lanes of vectors, four at a time, one token
// after another, which keeps them in registers.
struct inserted_lanes {
    // With AVX2, a compare and a movemask.
    static int at_most_nine(__m256i bytes) noexcept {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(9)), bytes));
    }
    static int equal(__m256i a, __m256i b) noexcept { return _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)); }

    static token_lanes of_eight(const std::uint16_t* starts, const char* batch, std::size_t record) noexcept {
        struct quad_words {
            __m128i digits;
            __m128i points;
            __m128i exps;
            __m128i spaces;
            __m128i lead;
            __m128i after_e;
        };
        const auto quad = [&](std::size_t first) noexcept {
            quad_words q{};
            const auto put = [&](auto lane) noexcept {
                constexpr int j = decltype(lane)::value;
                const token_words t = weight_words<inserted_lanes>(batch + starts[3 * (first + j) + 2]);
                q.digits = _mm_insert_epi32(q.digits, t.digits, j);
                q.points = _mm_insert_epi32(q.points, t.points, j);
                q.exps = _mm_insert_epi32(q.exps, t.exps, j);
                q.spaces = _mm_insert_epi32(q.spaces, t.spaces, j);
                q.lead = _mm_insert_epi32(q.lead, t.lead, j);
                q.after_e = _mm_insert_epi32(q.after_e, t.after_e, j);
            };
            put(std::integral_constant<int, 0>{});
            put(std::integral_constant<int, 1>{});
            put(std::integral_constant<int, 2>{});
            put(std::integral_constant<int, 3>{});
            return q;
        };
        const auto join = [](__m128i low, __m128i high) {
            return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        };
        const quad_words low = quad(record);
        const quad_words high = quad(record + 4);
        return {join(low.digits, high.digits), join(low.points, high.points), join(low.exps, high.exps),
                join(low.spaces, high.spaces), join(low.lead, high.lead), join(low.after_e, high.after_e)};
    }

    // Loaded one by one: a gather was slower than the four loads.
    static __m256d four_powers(const double* powers, const std::int32_t* at) noexcept {
        return _mm256_setr_pd(powers[at[0]], powers[at[1]], powers[at[2]], powers[at[3]]);
    }
};

// The AVX2 floors, for the entry of the kernel's 256-bit builds, which
// tests hold to the token floors wherever AVX2 runs (the wide build's
// entry has its own, in 16 lanes); the record loop takes them where
// AVX-512 does not run (see floor_weights).
std::size_t inserted_floor_weights(const std::uint16_t* starts, const char* batch, std::size_t records,
                                   double* floors, std::uint64_t* lengths, std::uint32_t* layouts,
                                   double ruled_out) noexcept {
    return batch_floors<inserted_lanes>(starts, batch, records, floors, lengths, layouts, ruled_out);
}

// The floors of the record loop: where the CPU runs AVX-512, the AVX-512
// kernel's, which puts each token's words into a lane with one masked
// broadcast; AVX2's insert takes two instructions on the one port that
// shuffles. On an Intel Xeon (Ice Lake), a file of mixed reals took 3%
// less time on one core, and one of exponent forms 5 to 7%. The wide
// build takes them in 16 lanes.
std::size_t floor_weights(const std::uint16_t* starts, const char* batch, std::size_t records, double* floors,
                          std::uint64_t* lengths, std::uint32_t* layouts, double ruled_out) noexcept {
    if constexpr (compressed_bits == 512) {
        return avx512::wide_floor_weights(starts, batch, records, floors, lengths, layouts, ruled_out);
    } else {
        if (platform::cpu_runs_avx512()) {
            return avx512::entry.floor_weights(starts, batch, records, floors, lengths, layouts, ruled_out);
        }
        return inserted_floor_weights(starts, batch, records, floors, lengths, layouts, ruled_out);
    }
}

// The line breaks of a range, as count_lines counts them, but in byte-wide
// counts a lane, summed every 255 rounds, and the last one looked for from
// the end: a third of count_lines' instructions for each 64 bytes, which a
// scan on one thread spends on every byte. The wide build counts 128
// bytes a round in 512 bits, a compare into a mask and a masked add for
// each 64, where 256 bits take two loads, compares and subtractions.
range_counts count_line_breaks(const char* data, std::size_t size) noexcept {
    range_counts counts;
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i nothing = _mm256_setzero_si256();
    std::size_t i = 0;
    if constexpr (compressed_bits == 512) {
        const __m512i newlines = _mm512_set1_epi8('\n');
        const __m512i ones = _mm512_set1_epi8(1);
        const __m512i zero = _mm512_setzero_si512();
        while (i + 128 <= size) {
            __m512i low = zero;
            __m512i high = zero;
            for (unsigned round = 0; round < 255 && i + 128 <= size; ++round, i += 128) {
                const auto at = [&](std::size_t offset) {
                    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(data + i + offset), newlines);
                };
                low = _mm512_mask_add_epi8(low, at(0), low, ones);
                high = _mm512_mask_add_epi8(high, at(64), high, ones);
            }
            const __m512i sums = _mm512_add_epi64(_mm512_sad_epu8(low, zero), _mm512_sad_epu8(high, zero));
            alignas(64) std::uint64_t lanes[8];
            _mm512_store_si512(lanes, sums);
            for (const std::uint64_t lane : lanes) counts.newlines += lane;
        }
    }
    while (i + 64 <= size) {
        __m256i low = nothing;
        __m256i high = nothing;
        for (unsigned round = 0; round < 255 && i + 64 <= size; ++round, i += 64) {
            const auto load = [&](std::size_t at) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
            };
            low = _mm256_sub_epi8(low, _mm256_cmpeq_epi8(load(i), newline));
            high = _mm256_sub_epi8(high, _mm256_cmpeq_epi8(load(i + 32), newline));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(low, nothing), _mm256_sad_epu8(high, nothing));
        const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        counts.newlines += static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1));
    }
    if (counts.newlines != 0) {
        for (std::size_t block = i; block >= 64; block -= 64) {
            if (const std::uint64_t newlines = byte_mask(data + block - 64, '\n'); newlines != 0) {
                counts.last_newline = block - 1 - static_cast<unsigned>(std::countl_zero(newlines));
                break;
            }
        }
    }
    for (; i < size; ++i) {
        if (data[i] == '\n') {
            ++counts.newlines;
            counts.last_newline = i;
        }
    }
    return counts;
}

// Every batch's node numbers converted; weights go to the scalar readers
// token by token, but in batches of integers (see convert_integers).
constexpr bool converts_nodes = true;

converted_batch convert_batch(const token_starts& starts, const char* batch, std::size_t records, std::ptrdiff_t,
                              std::uint32_t* numbers, double*) noexcept {
    convert_nodes(starts.starts(), batch, records, numbers);
    return {};
}

constexpr bool converts_weights = true;
constexpr bool converts_decimals = true;

// Of four records with converted node numbers (two a record) and exact
// weights or their floors: node_out_of_range where a node number is not
// within 1..node_count, which leaves them to the record loop; 0 where
// their weights put the bound `low` above `reach` for all four, so that
// none can win whatever its node values; else 1. Most records of most
// files are ruled out so, before their node values are looked up.
inline unsigned within_reach_of_four(const std::uint32_t* numbers, const double* weights, std::uint32_t node_count,
                                     double low, double reach) noexcept {
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers));
    // number - 1 < node_count, unsigned, as a signed compare with the top
    // bits flipped.
    const __m256i flip = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m256i index = _mm256_xor_si256(_mm256_sub_epi32(pairs, _mm256_set1_epi32(1)), flip);
    const __m256i limit = _mm256_xor_si256(_mm256_set1_epi32(static_cast<std::int32_t>(node_count)), flip);
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(limit, index)) != -1) return node_out_of_range;
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_loadu_pd(weights));
    const __m256d bound = _mm256_mul_pd(_mm256_set1_pd(low), magnitude);
    // A bound above `reach` is above 2^-1000 and above any signed sum.
    return _mm256_movemask_pd(_mm256_cmp_pd(bound, _mm256_set1_pd(reach), _CMP_GT_OQ)) == 0xF ? 0 : 1;
}

// Of four records whose node numbers are in range, with exact weights or
// their floors, a bit for each whose ratio may beat the bound `low`, as
// winning_bound::cannot_win tests it, to the bit: the test of four with
// the work of one.
inline unsigned may_win_of_four(const std::uint32_t* numbers, const double* weights, const double* values,
                                double low) noexcept {
    const __m256d weight = _mm256_loadu_pd(weights);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d bound = _mm256_mul_pd(_mm256_set1_pd(low), _mm256_andnot_pd(sign, weight));
    // Loaded one by one: a gather is slower here than eight loads.
    const auto value = [&](std::size_t k) { return values[numbers[k]]; };
    const __m256d first = _mm256_setr_pd(value(0), value(2), value(4), value(6));
    const __m256d second = _mm256_setr_pd(value(1), value(3), value(5), value(7));
    // The sum with the weight's sign moved onto it, which is what the
    // product with +-1 gives.
    const __m256d signed_sum = _mm256_xor_pd(_mm256_add_pd(first, second), _mm256_and_pd(weight, sign));
    const __m256d least = _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::denorm_min()), bound,
                                           _mm256_cmp_pd(bound, _mm256_set1_pd(0x1p-1000), _CMP_GE_OQ));
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(signed_sum, least, _CMP_GE_OQ)));
}

// What reading weights near takes from their packed layouts (see
// floor_weights), a weight to a 32-bit lane: the place of the first
// significant digit, that of the point from there (32 for none), the
// shift that right-justifies 16 digits, the index of the power of ten
// (0 where unreadable), and whether each can be read near (-1).
struct near_layouts {
    __m256i first;
    __m256i point;
    __m256i shift;
    __m256i power_index;
    __m256i readable;
};

inline near_layouts near_layouts_of(__m256i packed) noexcept {
    const __m256i six_bits = _mm256_set1_epi32(63);
    const __m256i first = _mm256_and_si256(packed, six_bits);
    const __m256i end = _mm256_and_si256(_mm256_srli_epi32(packed, 6), six_bits);
    const __m256i dot = _mm256_and_si256(_mm256_srli_epi32(packed, 12), six_bits);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i significant = _mm256_and_si256(_mm256_srli_epi32(packed, 19), one);
    const __m256i exponent = _mm256_srai_epi32(packed, 21);
    const __m256i dot_before_end = _mm256_cmpgt_epi32(end, dot);
    const __m256i point_inside = _mm256_and_si256(_mm256_cmpgt_epi32(dot, first), dot_before_end);
    // point_inside is -1 where true.
    const __m256i count = _mm256_add_epi32(_mm256_sub_epi32(end, first), point_inside);
    const __m256i point = _mm256_blendv_epi8(_mm256_set1_epi32(32), _mm256_sub_epi32(dot, first), point_inside);
    const __m256i sixteen = _mm256_set1_epi32(16);
    const __m256i none = _mm256_setzero_si256();
    const __m256i shift = _mm256_max_epi32(_mm256_sub_epi32(sixteen, count), none);
    const __m256i fraction = _mm256_and_si256(dot_before_end, _mm256_sub_epi32(_mm256_sub_epi32(end, dot), one));
    const __m256i past_sixteen = _mm256_max_epi32(_mm256_sub_epi32(count, sixteen), none);
    const __m256i place = _mm256_add_epi32(_mm256_sub_epi32(exponent, fraction), past_sixteen);
    const __m256i lowest = _mm256_set1_epi32(approximate_powers::lowest);
    const __m256i readable = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(19)),
                                        _mm256_cmpgt_epi32(lowest, place)),
                        _mm256_cmpgt_epi32(place, _mm256_set1_epi32(290))),
        _mm256_cmpeq_epi32(significant, one));
    return {first, point, shift, _mm256_and_si256(_mm256_sub_epi32(place, lowest), readable), readable};
}

// Of four records whose node numbers are in range and whose weights have
// floors (see floor_weights), with their layouts, the weights read near
// (as near_from_packed reads them, but for the digits' value, which is
// rounded twice here) and the records' signed sums. Where ratios rise
// record by record, every weight is read near: four at a time, that took
// half the instructions. Reads 32 bytes from each token's first
// significant digit.
inline void near_of_four(const std::uint16_t* starts, const char* batch, const std::uint32_t* layouts,
                         const std::uint32_t* numbers, const double* values, near_four& near) noexcept {
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layouts));
    const near_layouts layout = near_layouts_of(_mm256_zextsi128_si256(packed));
    alignas(32) std::int32_t first_at[8];
    alignas(32) std::int32_t point_at[8];
    alignas(32) std::int32_t shift_at[8];
    alignas(32) std::int32_t power_at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(first_at), layout.first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(point_at), layout.point);
    _mm256_store_si256(reinterpret_cast<__m256i*>(shift_at), layout.shift);
    _mm256_store_si256(reinterpret_cast<__m256i*>(power_at), layout.power_index);
    // Each token's first 16 significant digits right-justified, the point
    // taken out, as digits_of_layout has them; two tokens a vector.
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto digits = [&](int j) {
        const char* const s = batch + starts[3 * j + 2] + first_at[j];
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i past = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
        const __m128i joined =
            _mm_blendv_epi8(past, at, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(point_at[j])), lanes));
        return _mm_shuffle_epi8(_mm_sub_epi8(joined, _mm_set1_epi8('0')),
                                _mm_sub_epi8(lanes, _mm_set1_epi8(static_cast<char>(shift_at[j]))));
    };
    const auto eights = [](__m128i a, __m128i b) {
        const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        const __m256i pairs = _mm256_maddubs_epi16(both, _mm256_set1_epi16(0x010A));
        const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        // In each half: the first eight digits' value, then the next eight's.
        return _mm256_madd_epi16(_mm256_packus_epi32(fours, fours), _mm256_set1_epi32(0x00012710));
    };
    const __m256i low_pair = eights(digits(0), digits(1));
    const __m256i high_pair = eights(digits(2), digits(3));
    const __m256i pick = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    const __m128i low = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(low_pair, pick));
    const __m128i high = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(high_pair, pick));
    const __m256d leading = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(low, high));
    const __m256d trailing = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(low, high));
    const double* const powers = approximate_powers_of_ten.values;
    const __m256d power =
        _mm256_setr_pd(powers[power_at[0]], powers[power_at[1]], powers[power_at[2]], powers[power_at[3]]);
    const __m256d magnitude =
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(leading, _mm256_set1_pd(1e8)), trailing), power);
    // The sign is the weight's, which a test of the sum's sign against it
    // needs only as the sum's sign flipped.
    const __m256i negative = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_srli_epi32(packed, 18)), 63);
    const auto value = [&](std::size_t k) { return values[numbers[k]]; };
    const __m256d sum = _mm256_add_pd(_mm256_setr_pd(value(0), value(2), value(4), value(6)),
                                      _mm256_setr_pd(value(1), value(3), value(5), value(7)));
    _mm256_store_pd(near.signed_sums, _mm256_xor_pd(sum, _mm256_castsi256_pd(negative)));
    _mm256_store_pd(near.magnitudes, magnitude);
    near.unreadable = (static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(layout.readable))) & 0xFU) ^ 0xFU;
}

// The records of two groups of four, from `first` and from `second`, read
// near as near_of_four reads them, bit for bit, into `low` and `high`. In
// the wide build, in the lanes of 512-bit vectors: four tokens' digits to
// a vector, eight weights to a product. Where ratios rise record by
// record, every weight is read near; on one core of an AMD EPYC (Zen 5),
// 17 digits and exponent forms in that order then took 0.92 of the time
// of two readings of four. A template, so that the builds for CPUs
// without AVX-512 leave that body out.
template <int bits = compressed_bits>
inline void near_of_eight(const std::uint16_t* starts, const char* batch, const std::uint32_t* layouts,
                          const std::uint32_t* numbers, const double* values, std::size_t first, std::size_t second,
                          near_four& low, near_four& high) noexcept {
    if constexpr (bits != 512) {
        near_of_four(starts + 3 * first, batch, layouts + first, numbers + 2 * first, values, low);
        near_of_four(starts + 3 * second, batch, layouts + second, numbers + 2 * second, values, high);
    } else {
        const __m256i packed = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(layouts + first))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(layouts + second)), 1);
        const near_layouts layout = near_layouts_of(packed);
        alignas(32) std::int32_t first_at[8];
        alignas(32) std::int32_t power_at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(first_at), layout.first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(power_at), layout.power_index);
        const auto record = [&](unsigned j) { return j < 4 ? first + j : second + j - 4; };
        const __m512i lanes =
            _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        // Each of four tokens' bytes of a 32-bit lane of `v` in every byte
        // of its 128-bit lane.
        const auto spread = [](__m256i v, unsigned from) {
            const __m512i pick = _mm512_add_epi32(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                                  _mm512_set1_epi32(static_cast<int>(from)));
            return _mm512_shuffle_epi8(_mm512_permutexvar_epi32(pick, _mm512_castsi256_si512(v)),
                                       _mm512_setzero_si512());
        };
        // Four tokens' first 16 significant digits right-justified, the
        // point taken out, a token to a 128-bit lane.
        const auto digits = [&](unsigned from) {
            const auto at = [&](unsigned j) {
                return batch + starts[3 * record(from + j) + 2] + first_at[from + j];
            };
            const auto load = [](const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); };
            // The 16 bytes from each token's first significant digit, or
            // from the byte after it.
            const auto four = [&](std::size_t after) {
                const __m512i v = _mm512_castsi128_si512(load(at(0) + after));
                return _mm512_inserti32x4(
                    _mm512_inserti32x4(_mm512_inserti32x4(v, load(at(1) + after), 1), load(at(2) + after), 2),
                    load(at(3) + after), 3);
            };
            const __m512i here = four(0);
            const __m512i past = four(1);
            const __mmask64 before_point = _mm512_cmpgt_epi8_mask(spread(layout.point, from), lanes);
            const __m512i joined = _mm512_mask_blend_epi8(before_point, past, here);
            return _mm512_shuffle_epi8(_mm512_sub_epi8(joined, _mm512_set1_epi8('0')),
                                       _mm512_sub_epi8(lanes, spread(layout.shift, from)));
        };
        // In each 128-bit lane: the first eight digits' value, then the
        // next eight's.
        const auto eights = [](__m512i v) {
            const __m512i pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi16(0x010A));
            const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
            return _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), _mm512_set1_epi32(0x00012710));
        };
        const __m512i front = eights(digits(0));
        const __m512i back = eights(digits(4));
        // The eight tokens' 32-bit lanes `from`, `from` + 4, ... of the two.
        const auto every_fourth = [&](int from) {
            const __m512i pick = _mm512_add_epi32(
                _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0), _mm512_set1_epi32(from));
            return _mm512_cvtepi32_pd(_mm512_castsi512_si256(_mm512_permutex2var_epi32(front, pick, back)));
        };
        const __m512d leading = every_fourth(0);
        const __m512d trailing = every_fourth(1);
        const double* const powers = approximate_powers_of_ten.values;
        const __m512d power = _mm512_setr_pd(powers[power_at[0]], powers[power_at[1]], powers[power_at[2]],
                                             powers[power_at[3]], powers[power_at[4]], powers[power_at[5]],
                                             powers[power_at[6]], powers[power_at[7]]);
        const __m512d magnitude =
            _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(leading, _mm512_set1_pd(1e8)), trailing), power);
        const __m512i negative = _mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm256_srli_epi32(packed, 18)), 63);
        const auto value = [&](unsigned j, unsigned node) { return values[numbers[2 * record(j) + node]]; };
        const __m512d sum =
            _mm512_add_pd(_mm512_setr_pd(value(0, 0), value(1, 0), value(2, 0), value(3, 0), value(4, 0), value(5, 0),
                                         value(6, 0), value(7, 0)),
                          _mm512_setr_pd(value(0, 1), value(1, 1), value(2, 1), value(3, 1), value(4, 1), value(5, 1),
                                         value(6, 1), value(7, 1)));
        const __m512d signed_sums = _mm512_xor_pd(sum, _mm512_castsi512_pd(negative));
        _mm256_store_pd(low.signed_sums, _mm512_castpd512_pd256(signed_sums));
        _mm256_store_pd(high.signed_sums, _mm512_extractf64x4_pd(signed_sums, 1));
        _mm256_store_pd(low.magnitudes, _mm512_castpd512_pd256(magnitude));
        _mm256_store_pd(high.magnitudes, _mm512_extractf64x4_pd(magnitude, 1));
        const auto unreadable =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(layout.readable))) ^ 0xFFU;
        low.unreadable = unreadable & 0xFU;
        high.unreadable = unreadable >> 4;
    }
}

// Of four records read by near_of_four, a bit for each whose ratio may be
// above `bound` times the weight (see cannot_win_nearly), and for each
// whose weight could not be read.
inline unsigned may_win_nearly(const near_four& near, double bound) noexcept {
    const __m256d signed_sum = _mm256_load_pd(near.signed_sums);
    const __m256d limit = _mm256_mul_pd(_mm256_set1_pd(bound), _mm256_load_pd(near.magnitudes));
    const __m256d least = _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::denorm_min()), limit,
                                           _mm256_cmp_pd(limit, _mm256_set1_pd(0x1p-1000), _CMP_GE_OQ));
    const auto may_win = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(signed_sum, least, _CMP_GE_OQ)));
    return may_win | near.unreadable;
}

constexpr bool estimates_decimals = true;

#include "../generic/record_loop.hpp"

// The kernel's entry, by the name it has in this build of the body.
constexpr kernel named_entry(std::string_view name) noexcept {
    return {name, scan_records, count_range, count_line_breaks, exact_weight, decimal_floor, read_node,
            read_integer, nullptr, convert_nodes, lane_weights<lanes_of_four>, lane_decimals<lanes_of_four>,
            compressed_bits == 512 ? avx512::wide_floor_weights : inserted_floor_weights, long_decimal_floor};
}

