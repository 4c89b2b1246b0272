// The floors of a batch's weights, eight at once, one body for the AVX2
// and AVX-512 kernels: included inside a kernel's namespace in a file
// compiled for AVX2 at the least, after avx2_readers.hpp. Four steps differ
// with the instructions at hand, and the kernel gives them as `Lanes` of
// batch_floors:
//   Lanes::of_eight(starts, batch, r): the token_lanes of the weights of
//       records r to r + 7, each token's words as weight_words gives them
//       in a lane;
//   Lanes::four_powers(powers, at): powers[at[0]] to powers[at[3]] in the
//       lanes of a vector;
//   and, where of_eight takes weight_words<Lanes>, Lanes::at_most_nine(v)
//       and Lanes::equal(a, b): the 32-bit masks of the bytes of v at most
//       9, and of those where a and b are equal.

// Per 32-bit lane, the place of the lowest set bit of a value that has
// one: the bit alone, as a float, shows it in its exponent.
inline __m256i lowest_bit_place(__m256i x) noexcept {
    const __m256i bit = _mm256_and_si256(x, _mm256_sub_epi32(_mm256_setzero_si256(), x));
    const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(bit)), 23);
    // Bit 31 gives a negative float, whose sign is masked off.
    return _mm256_sub_epi32(_mm256_and_si256(exponent, _mm256_set1_epi32(0xFF)), _mm256_set1_epi32(127));
}

// Bits 6 and 7 of token_words' `lead` for each first byte of a token.
struct leading_sign_bits {
    std::uint8_t of[256]{};

    constexpr leading_sign_bits() {
        of[static_cast<unsigned char>('+')] = 0x80;
        of[static_cast<unsigned char>('-')] = 0xC0;
    }
};
inline constexpr leading_sign_bits sign_bits{};

// What the lanes need of a token: the masks of its first 32 bytes, of
// digits, points, e's and white space; in `lead`, the place of its first
// digit that is not 0 (bits 0 to 5), whether it starts with '-' (bit 6)
// or any sign (bit 7), and the three bytes from that digit; and the four
// bytes past its first e.
struct token_words {
    int digits;
    int points;
    int exps;
    int spaces;
    int lead;
    int after_e;
};

template <class Lanes>
inline token_words weight_words(const char* p) noexcept {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const int digits = Lanes::at_most_nine(offset);
    const int zeros = Lanes::equal(offset, _mm256_setzero_si256());
    const int points = Lanes::equal(bytes, _mm256_set1_epi8('.'));
    const int exps = Lanes::equal(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e'));
    const int spaces = Lanes::equal(space_lookup(bytes), bytes);
    const unsigned first = _tzcnt_u32(static_cast<unsigned>(digits & ~zeros));  // 32 for none
    std::uint32_t at_first;
    std::memcpy(&at_first, p + first, sizeof at_first);
    int after_e;
    std::memcpy(&after_e, p + _tzcnt_u32(static_cast<unsigned>(exps)) + 1, sizeof after_e);
    const auto lead = static_cast<int>(at_first << 8 | first | sign_bits.of[static_cast<unsigned char>(*p)]);
    return token_words{digits, points, exps, spaces, lead, after_e};
}

// The token_words of eight tokens, a token to a lane, in order.
struct token_lanes {
    __m256i digits;
    __m256i points;
    __m256i exps;
    __m256i spaces;
    __m256i lead;
    __m256i after_e;
};

// The floors of the weights of records [0, records) of a batch, as
// decimal_floor gives them, bit for bit, with the tokens' lengths and the
// layouts of their parts (for exact_from_packed), up to the first weight
// it declines: their count. Each token's first 32 bytes give masks of its
// digits, points, e's and white space, and two words are loaded, at its
// first digit that is not 0 and past its first e. What decimal_floor
// works out from those one token at a time is worked out here with shifts
// and masks in the lanes of a vector, eight tokens at once, with no branch
// on a token's shape. Reads `records` rounded up to 8 weights' starts, all
// offsets into `batch`, and 37 bytes from each; writes as many entries.
// Every floor is the token's own, whatever `ruled_out` rules out: only
// the 16-lane floors of the AVX-512 kernel make use of it.
template <class Lanes>
std::size_t batch_floors(const std::uint16_t* starts, const char* batch, std::size_t records, double* floors,
                         std::uint64_t* lengths, std::uint32_t* layouts, [[maybe_unused]] double ruled_out) noexcept {
    const __m256i zero_chars = _mm256_set1_epi8('0');
    const __m256i nines = _mm256_set1_epi8(9);
    // Named here, out of the loop: made inside it, each constant costs
    // three instructions a round.
    const __m256i nothing = _mm256_setzero_si256();
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i zero_char = _mm256_set1_epi32('0');
    const __m256i minus = _mm256_set1_epi32('-');
    const __m256i plus = _mm256_set1_epi32('+');
    const __m256i first_bits = _mm256_set1_epi32(63);
    const __m256i exponent_bias = _mm256_set1_epi32(126);
    const __m256i thirty_two = _mm256_set1_epi32(32);
    const __m256i tens = _mm256_set1_epi16(0x010A);
    const __m256i hundreds = _mm256_set1_epi32(0x00010064);
    const __m256i highest_place = _mm256_set1_epi32(306);
    const __m256i below_lowest_place = _mm256_set1_epi32(-307);
    const __m256i power_offset = _mm256_set1_epi32(-1 - approximate_powers::lowest);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::size_t r = 0; r < records; r += 8) {
        const token_lanes words = Lanes::of_eight(starts, batch, r);
        const __m256i digits = words.digits;
        const __m256i points = words.points;
        const __m256i lead = words.lead;
        const __m256i after_e = words.after_e;
        const __m256i first = _mm256_and_si256(lead, first_bits);
        const __m256i sign = _mm256_and_si256(_mm256_srli_epi32(lead, 7), one);
        // The digits and point, after a sign, end at the first other byte;
        // a token of 32 of them is declined.
        const __m256i part = _mm256_or_si256(_mm256_or_si256(digits, points), sign);
        const __m256i full = _mm256_cmpeq_epi32(part, all);
        const __m256i end_of_part = lowest_bit_place(_mm256_andnot_si256(part, all));
        const __m256i end_bit = _mm256_sllv_epi32(one, end_of_part);
        const __m256i inside = _mm256_sub_epi32(end_bit, one);
        // An e there starts the exponent part: a sign, then digits up to
        // the first byte that is no digit, as in convert_integers.
        const __m256i has_exponent = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_srlv_epi32(words.exps, end_of_part), one), one);
        const __m256i exponent_first = _mm256_and_si256(after_e, low_byte);
        const __m256i exponent_negative = _mm256_cmpeq_epi32(exponent_first, minus);
        const __m256i exponent_sign =
            _mm256_and_si256(_mm256_or_si256(exponent_negative, _mm256_cmpeq_epi32(exponent_first, plus)), one);
        const __m256i exponent_offset =
            _mm256_sub_epi8(_mm256_srlv_epi32(after_e, _mm256_slli_epi32(exponent_sign, 3)), zero_chars);
        const __m256i exponent_is_digit =
            _mm256_cmpeq_epi8(_mm256_min_epu8(exponent_offset, nines), exponent_offset);
        const __m256i exponent_run =
            _mm256_sub_epi32(_mm256_andnot_si256(exponent_is_digit, _mm256_add_epi32(exponent_is_digit, one)), one);
        // The run of n digits, 2^(8n) - 1, is exact as a float for n up to
        // 3, with the exponent 126 + 8n. Four digits (-1) give a count of
        // 0 and none a huge one: either way no white space is at the end
        // worked out from it, and the token is declined.
        const __m256i run_exponent =
            _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(exponent_run)), 23), low_byte);
        const __m256i exponent_digits = _mm256_srli_epi32(_mm256_sub_epi32(run_exponent, exponent_bias), 3);
        // The digits moved to the top, where the four bytes' value is theirs.
        const __m256i exponent_top =
            _mm256_sllv_epi32(_mm256_and_si256(exponent_offset, exponent_run),
                              _mm256_sub_epi32(thirty_two, _mm256_slli_epi32(exponent_digits, 3)));
        const __m256i exponent_value = _mm256_madd_epi16(_mm256_maddubs_epi16(exponent_top, tens), hundreds);
        const __m256i exponent = _mm256_and_si256(
            _mm256_sub_epi32(_mm256_xor_si256(exponent_value, exponent_negative), exponent_negative), has_exponent);
        const __m256i end = _mm256_add_epi32(
            end_of_part,
            _mm256_and_si256(has_exponent, _mm256_add_epi32(_mm256_add_epi32(one, exponent_sign), exponent_digits)));
        // White space must end the token within the 32 bytes.
        const __m256i ends_in_space = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_srlv_epi32(words.spaces, end), one), one);
        const __m256i point = _mm256_and_si256(points, inside);
        const __m256i one_point = _mm256_cmpeq_epi32(_mm256_and_si256(point, _mm256_sub_epi32(point, one)), nothing);
        const __m256i part_digits = _mm256_and_si256(digits, inside);
        const __m256i significant = _mm256_cmpgt_epi32(end_of_part, first);
        const __m256i dot = lowest_bit_place(_mm256_or_si256(point, end_bit));
        // The place of the first significant digit, as in decimal_floor.
        const __m256i place = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_sub_epi32(dot, first), _mm256_cmpgt_epi32(dot, first)), exponent);
        const __m256i in_range = _mm256_andnot_si256(_mm256_cmpgt_epi32(place, highest_place),
                                                     _mm256_cmpgt_epi32(place, below_lowest_place));
        const __m256i bad = _mm256_or_si256(
            _mm256_andnot_si256(_mm256_and_si256(ends_in_space, one_point), all),
            _mm256_or_si256(_mm256_or_si256(full, _mm256_cmpeq_epi32(part_digits, nothing)),
                            _mm256_andnot_si256(in_range, significant)));
        // The next digit, past the point if that comes first; none past
        // the digits and point.
        const __m256i gap = _mm256_sub_epi32(one, _mm256_cmpeq_epi32(_mm256_add_epi32(first, one), dot));
        const __m256i has_second = _mm256_sub_epi32(
            nothing, _mm256_and_si256(_mm256_srlv_epi32(part_digits, _mm256_add_epi32(first, gap)), one));
        const __m256i from_first = _mm256_srli_epi32(lead, 8);
        const __m256i first_digit = _mm256_sub_epi32(_mm256_and_si256(from_first, low_byte), zero_char);
        const __m256i second_digit = _mm256_and_si256(
            _mm256_sub_epi32(_mm256_and_si256(_mm256_srlv_epi32(from_first, _mm256_slli_epi32(gap, 3)), low_byte),
                             zero_char),
            has_second);
        const __m256i two_digits = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_slli_epi32(first_digit, 3), _mm256_slli_epi32(first_digit, 1)), second_digit);
        // Lanes out of range look up the first power, and are not used.
        const __m256i power_index = _mm256_and_si256(_mm256_add_epi32(place, power_offset), in_range);
        const __m256i negative = _mm256_slli_epi32(_mm256_srli_epi32(lead, 6), 31);
        const __m256i layout = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(first, _mm256_slli_epi32(end_of_part, 6)), _mm256_slli_epi32(dot, 12)),
            _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(negative, 13), _mm256_slli_epi32(exponent, 21)),
                            _mm256_and_si256(significant, _mm256_set1_epi32(1 << 19))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(layouts + r), layout);
        // Loaded one by one: a gather is slower here than eight loads.
        alignas(32) std::int32_t power_at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(power_at), power_index);
        const auto half = [&](__m128i (*pick)(__m256i), std::size_t at) {
            const double* const powers = approximate_powers_of_ten.values;
            const std::int32_t* const k = power_at + (at - r);
            const __m256d power = Lanes::four_powers(powers, k);
            const __m256d magnitude = _mm256_mul_pd(_mm256_cvtepi32_pd(pick(two_digits)), power);
            const __m256i floor = _mm256_or_si256(
                _mm256_and_si256(_mm256_castpd_si256(magnitude), _mm256_cvtepi32_epi64(pick(significant))),
                _mm256_slli_epi64(_mm256_cvtepi32_epi64(pick(negative)), 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(floors + at), floor);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths + at), _mm256_cvtepu32_epi64(pick(end)));
        };
        half([](__m256i v) { return _mm256_castsi256_si128(v); }, r);
        half([](__m256i v) { return _mm256_extracti128_si256(v, 1); }, r + 4);
        const __m256i taken = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(records - r)), lanes);
        const auto declined =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(bad, taken))));
        if (declined != 0) return r + static_cast<unsigned>(std::countr_zero(declined));
    }
    return records;
}

