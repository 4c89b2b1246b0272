// AVX2 readers shared by the AVX2 and AVX-512 kernels: 64-byte masks and
// the floor of a decimal weight. Included inside a kernel's namespace in
// a file compiled for AVX2, after <immintrin.h> and generic/numbers.hpp.

// Each byte's entry in a table where white space is the one byte at its
// low four bits' place, and a byte with its top bit set looks up 0: a
// byte is white space where it equals its entry. With the compare, two
// instructions, where a test of ranges takes five.
inline __m256i space_lookup(__m256i bytes) noexcept {
    const __m256i table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0,  //
                                           ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
    return _mm256_shuffle_epi8(table, bytes);
}
// All ones in each byte that is white space.
inline __m256i space_bytes(__m256i bytes) noexcept { return _mm256_cmpeq_epi8(space_lookup(bytes), bytes); }

// Bit i is set when byte i of the 64 at `s` is white space.
inline std::uint64_t space_mask(const char* s) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * half));
        mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(space_bytes(bytes)))} << (32 * half);
    }
    return mask;
}

// Bit i is set when byte i of the 64 at `s` is a decimal digit.
inline std::uint64_t digit_mask(const char* s) noexcept {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    std::uint64_t mask = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * half));
        const __m256i value = _mm256_sub_epi8(bytes, zero);
        const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(value, nine), value);
        mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digit))} << (32 * half);
    }
    return mask;
}

// Bit i is set when byte i of the 64 at `s` is `c`.
inline std::uint64_t byte_mask(const char* s, char c) noexcept {
    const __m256i wanted = _mm256_set1_epi8(c);
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), wanted)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), wanted)));
    return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

// Where the parts of a real lie, for decimal_floor:
// indexes in the token of the first significant digit and of the point
// (`end`, the index past the digits and point, where there is none).
struct decimal_layout {
    std::uint32_t digits;  // bit i: byte i is a digit
    std::uint32_t sign;    // 1 with a sign, else 0
    unsigned end;
    unsigned dot;
    unsigned first;
    int exponent;
    bool negative;
    bool zero;  // no significant digit
};

// `[+-]?digits[.digits][e[+-]d{1,3}]`, the digits and point under 32
// bytes: its layout and the byte after it, or nullptr. Free of branches
// that depend on the token's shape, since short and long reals come mixed,
// but for the exponent part. Reads 32 bytes from `s`.
inline const char* decimal_parts(const char* s, decimal_layout& layout) noexcept {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const auto digits = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(9)), offset)));
    const auto zeros =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('0'))));
    const auto points =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.'))));
    const bool negative = s[0] == '-';
    const unsigned sign = negative || s[0] == '+' ? 1U : 0U;
    const auto allowed = std::uint64_t{digits | points | sign};
    const auto end = trailing_zeros(~allowed);  // at most 32
    if (end == 32) return nullptr;
    int exponent = 0;
    const char* after = s + end;
    if (!is_space(*after)) {
        after = exponent_part(after, exponent);
        if (after == nullptr) return nullptr;
    }
    const std::uint32_t inside = (std::uint32_t{1} << end) - 1U;
    const std::uint32_t point = points & inside;
    if ((point & (point - 1U)) != 0 || (digits & inside) == 0) return nullptr;
    const std::uint32_t significant = digits & inside & ~zeros;
    // No branch: reals with and without a point come mixed.
    layout = {digits & inside, sign, end, trailing_zeros(point | (std::uint64_t{1} << end)),
              trailing_zeros(significant | (std::uint64_t{1} << end)), exponent, negative, significant == 0};
    return after;
}

// For the bound test, a real (as decimal_parts takes it, but all in 32
// bytes) whose value is zero or within 1e-306 to 1e307, not read but
// bounded: a value of its sign, zero exactly when it is, and not above it
// in magnitude but for the 2^-43 of the power of ten: its first two
// significant digits at their place, so at most a tenth below it. That
// rules out nearly every record; the few it leaves in are read exactly, as
// is what it declines.
inline const char* decimal_floor(const char* s, double& floor) noexcept {
    decimal_layout layout;
    const char* const after = decimal_parts(s, layout);
    // The whole token within 32 bytes, as the batch floors (floor_weights)
    // can see it.
    if (after == nullptr || after - s > 31) return nullptr;
    if (layout.zero) {
        floor = with_sign(0.0, layout.negative);
        return after;
    }
    // The place of the first significant digit: the digits and the point
    // between it and the end of the integer part.
    const int place = static_cast<int>(layout.dot) - static_cast<int>(layout.first) -
                      (layout.first < layout.dot ? 1 : 0) + layout.exponent;
    // Two digits at this place lie within 10^place and 10^(place + 1), so
    // this bound keeps the floor clear of the ends of the range with no
    // test of the value itself.
    static_assert(approximate_powers::lowest <= -307 && approximate_powers::highest >= 305);
    if (place < -306 || place > 306) return nullptr;
    // The next digit, past the point if that comes first; none past the end.
    const unsigned next = layout.first + 1 + (layout.first + 1 == layout.dot ? 1U : 0U);
    // A mask, not a branch: which tokens have a second digit is random.
    const auto has_second = static_cast<unsigned>(std::uint64_t{layout.digits} >> next) & 1U;
    const int second = (s[next] - '0') & -static_cast<int>(has_second);
    const double magnitude =
        static_cast<double>((s[layout.first] - '0') * 10 + second) * approximate_powers_of_ten[place - 1];
    floor = with_sign(magnitude, layout.negative);
    return after;
}

// The significant digits of a real with some (not `zero`), as its layout
// places them: their count, the place of the point among them (32 for
// none), and the first 16 as a number.
struct significant_digits {
    unsigned count;
    unsigned point;
    std::uint64_t first16;
};

inline significant_digits digits_of_layout(const char* s, const decimal_layout& layout) noexcept {
    const unsigned first = layout.first;
    const bool point_inside = first < layout.dot && layout.dot < layout.end;
    const unsigned count = layout.end - first - (point_inside ? 1U : 0U);
    const unsigned point = point_inside ? layout.dot - first : 32U;
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + first));
    const __m128i past = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + first + 1));
    __m128i digits = _mm_blendv_epi8(past, at, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(point)), lanes));
    digits = _mm_sub_epi8(digits, _mm_set1_epi8('0'));
    // A control byte below 0 zeroes its byte.
    const unsigned shift = count < 16 ? 16U - count : 0U;
    digits = _mm_shuffle_epi8(digits, _mm_sub_epi8(lanes, _mm_set1_epi8(static_cast<char>(shift))));
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010A));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    const std::uint64_t first16 = static_cast<std::uint64_t>(_mm_cvtsi128_si32(eights)) * 100000000U +
                                  static_cast<std::uint32_t>(_mm_extract_epi32(eights, 1));
    return {count, point, first16};
}

// The power of ten of the last significant digit of a real.
inline int last_digit_place(const decimal_layout& layout) noexcept {
    const int fraction = layout.dot < layout.end ? static_cast<int>(layout.end - layout.dot - 1U) : 0;
    return layout.exponent - fraction;
}

// A real as decimal_parts takes it, from its layout, read exactly as
// weight() reads it, but with no loop over its digits: the significant
// ones (at most 19), with the point taken out by a blend of two loads one
// byte apart, are right-justified in a vector and combined, and the rest
// (past 16) added one by one. False where weight() must decide. Uses the
// layout's `first`, `end`, `dot`, `exponent`, `negative` and `zero`.
inline bool exact_from_layout(const char* s, const decimal_layout& layout, double& value) noexcept {
    if (layout.zero) {
        value = with_sign(0.0, layout.negative);
        return true;
    }
    const significant_digits digits = digits_of_layout(s, layout);
    if (digits.count > 19) return false;
    std::uint64_t mantissa = digits.first16;
    for (unsigned j = 16; j < digits.count; ++j) {
        mantissa = mantissa * 10U + static_cast<unsigned>(s[layout.first + j + (j >= digits.point ? 1U : 0U)] - '0');
    }
    double magnitude;
    if (!scale_decimal(mantissa, last_digit_place(layout), magnitude)) return false;
    value = with_sign(magnitude, layout.negative);
    return true;
}

// exact_from_layout of a real as decimal_parts takes it: the byte after
// it, or nullptr.
inline const char* exact_decimal(const char* s, double& value) noexcept {
    decimal_layout layout;
    const char* const after = decimal_parts(s, layout);
    return after != nullptr && exact_from_layout(s, layout, value) ? after : nullptr;
}

// The layout of a real that floor_weights packed: `first`, `end` and `dot`
// in bits 0 to 17, six each, `negative` in bit 18, a significant digit in
// bit 19, and the exponent in the 11 bits from 21.
inline decimal_layout unpacked_layout(std::uint32_t packed) noexcept {
    decimal_layout layout{};
    layout.first = packed & 63U;
    layout.end = (packed >> 6) & 63U;
    layout.dot = (packed >> 12) & 63U;
    layout.negative = ((packed >> 18) & 1U) != 0;
    layout.zero = ((packed >> 19) & 1U) == 0;
    layout.exponent = static_cast<std::int32_t>(packed) >> 21;
    return layout;
}

inline bool exact_from_packed(const char* s, std::uint32_t packed, double& value) noexcept {
    return exact_from_layout(s, unpacked_layout(packed), value);
}

// A weight from its packed layout within 2^-42 of its value, or below it
// by up to 10^-15: its first 16 significant digits scaled in double by a
// power of ten within 2^-43, with none of exact_from_packed's scaling in
// the 64-bit format, whose product or quotient alone takes longer. Close
// enough to rule out records whose ratios differ from the best in the
// twelfth digit. False for a zero, for more than 19 digits, and far from
// 1, where exact_from_packed is to decide.
inline bool near_from_packed(const char* s, std::uint32_t packed, double& value) noexcept {
    const decimal_layout layout = unpacked_layout(packed);
    if (layout.zero) return false;
    const significant_digits digits = digits_of_layout(s, layout);
    if (digits.count > 19) return false;
    const int place = last_digit_place(layout) + (digits.count > 16 ? static_cast<int>(digits.count) - 16 : 0);
    // Below 10^16 times the power: clear of double's limits.
    if (place < approximate_powers::lowest || place > 290) return false;
    value = with_sign(static_cast<double>(digits.first16) * approximate_powers_of_ten[place], layout.negative);
    return true;
}

// weight() out of line: exact_decimal takes nearly every weight, and with
// weight() inline the exact path of the record loop saved six registers
// and took a fifth more instructions on every weight it read.
[[gnu::noinline]] inline const char* weight_apart(const char* s, double& value) noexcept { return weight(s, value); }

// A weight read exactly: exact_decimal, else weight().
inline const char* exact_weight(const char* s, double& value) noexcept {
    if (const char* after = exact_decimal(s, value); after != nullptr) [[likely]] return after;
    return weight_apart(s, value);
}
