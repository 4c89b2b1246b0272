// AVX2 readers shared by the AVX2 and AVX-512 kernels: 64-byte masks and
// the estimate of a decimal weight. Included inside a kernel's namespace in
// a file compiled for AVX2, after <immintrin.h> and generic/numbers.hpp.

// Bit i is set when byte i of the 64 at `s` is white space.
inline std::uint64_t space_mask(const char* s) noexcept {
    const __m256i blank = _mm256_set1_epi8(' ');
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i four = _mm256_set1_epi8(4);
    std::uint64_t mask = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * half));
        const __m256i control = _mm256_sub_epi8(bytes, tab);  // \t..\r become 0..4
        const __m256i space = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, blank),
                                              _mm256_cmpeq_epi8(_mm256_min_epu8(control, four), control));
        mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(space))} << (32 * half);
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

// `[+-]?digits[.digits][e[+-]d{1,3}]`, the digits and point under 32
// bytes, the value zero or within 1e-300 to 1e300. Gives not the value but
// an estimate within 2^-40 of it, of the same sign, and zero exactly when
// the value is: enough to rule a record out, while the few that may win
// are read exactly. Free of branches that depend on the token's shape,
// since short and long reals come mixed. Also reads the 32 bytes before
// the token.
inline const char* decimal_estimate(const char* s, double& estimate) noexcept {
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
    // No branch: reals with and without a point come mixed.
    const unsigned dot = trailing_zeros(point | (std::uint64_t{1} << end));
    const std::uint32_t significant = digits & inside & ~zeros;
    if (significant == 0) {
        estimate = with_sign(0.0, negative);
        return after;
    }
    // The first 15 or 16 digits from the first that is not zero, the point
    // squeezed out and the digits right-aligned in 16 bytes by one shuffle:
    // past them, dropping the rest changes the value by under 10^-14 of it.
    const auto first = trailing_zeros(significant);
    const unsigned digit_count = end - sign - (point != 0 ? 1U : 0U);
    const unsigned digits_before = first - sign - (point != 0 && dot < first ? 1U : 0U);
    const int point_at = point != 0 && dot > first ? static_cast<int>(dot - first) : 127;  // in the window
    const unsigned room = point_at < 16 ? 15U : 16U;
    const unsigned taken = std::min(digit_count - digits_before, room);
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Lane j holds digit j - (16 - taken) of the window, which lies one byte
    // further on past the point; lanes before the digits get a negative
    // index, which the shuffle turns into zero.
    const __m128i digit_index = _mm_sub_epi8(lanes, _mm_set1_epi8(static_cast<char>(16 - taken)));
    const __m128i source =
        _mm_sub_epi8(digit_index, _mm_cmpgt_epi8(digit_index, _mm_set1_epi8(static_cast<char>(point_at - 1))));
    const __m128i window =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + first)), _mm_set1_epi8('0'));
    const __m128i aligned = _mm_shuffle_epi8(window, source);
    const __m128i pairs = _mm_maddubs_epi16(aligned, _mm_set1_epi16(0x010A));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i octets = _mm_madd_epi16(_mm_packus_epi32(quads, quads), _mm_set1_epi32(0x00012710));
    const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(octets));
    const std::uint64_t mantissa = (halves & 0xFFFFFFFFU) * 100000000U + (halves >> 32U);
    const int integer_digits = static_cast<int>(dot - sign);
    const int scale = integer_digits - static_cast<int>(digits_before + taken) + exponent;
    if (scale < approximate_powers::lowest || scale > approximate_powers::highest) return nullptr;
    const double magnitude = static_cast<double>(mantissa) * approximate_powers_of_ten[scale];
    if (!(magnitude >= 1e-300 && magnitude <= 1e300)) return nullptr;  // keep clear of the ends of the range
    estimate = with_sign(magnitude, negative);
    return after;
}
