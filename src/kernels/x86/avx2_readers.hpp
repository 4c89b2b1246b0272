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

inline constexpr std::uint64_t powers_of_ten_to_16[] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL};

// `[+-]?digits[.digits][e[+-]d{1,3}]` with at most 16 digits before the
// point and 32 after it, the digits and point under 32 bytes and the digits
// within 64 bits, the value zero or within 1e-300 to 1e300. Gives not the
// value but an estimate within 2^-40 of it, of the same sign, and zero
// exactly when the value is: enough to rule a record out, while the few
// that may win are read exactly. Free of branches that depend on the
// token's shape, since short and long reals come mixed. Also reads the 32
// bytes before the token.
inline const char* decimal_estimate(const char* s, double& estimate) noexcept {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const auto digits = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(9)), offset)));
    const auto points =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.'))));
    const bool negative = s[0] == '-';
    const unsigned sign = negative || s[0] == '+' ? 1U : 0U;
    const auto allowed = std::uint64_t{digits | points | sign};
    const auto end = static_cast<unsigned>(std::countr_zero(~allowed));  // at most 32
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
    const unsigned dot = point != 0 ? static_cast<unsigned>(std::countr_zero(point)) : end;
    const unsigned integer_length = dot - sign;
    const unsigned fraction_length = point != 0 ? end - dot - 1U : 0U;
    if (integer_length > 16) return nullptr;
    // The fraction's last 16 digits are its tail, the rest its head.
    const unsigned tail_length = fraction_length < 16 ? fraction_length : 16U;
    const unsigned head_length = fraction_length - tail_length;

    // Each group right-aligned in 16 bytes by loading it so, the bytes
    // before it cleared, then turned into two 8-digit values.
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i zero = _mm_set1_epi8('0');
    const auto group = [&](const char* last, unsigned length) noexcept {
        const __m128i keep = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(15 - static_cast<int>(length))));
        return _mm_and_si128(_mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 16)), zero), keep);
    };
    const __m256i integer_and_tail = _mm256_set_m128i(group(s + end, tail_length), group(s + dot, integer_length));
    const __m256i head = _mm256_castsi128_si256(group(s + end - 16, head_length));
    const auto octets = [](__m256i d) noexcept {
        const __m256i pairs = _mm256_maddubs_epi16(d, _mm256_set1_epi16(0x010A));
        const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        return _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), _mm256_set1_epi32(0x00012710));
    };
    const auto value16 = [](std::uint64_t halves) noexcept {
        return (halves & 0xFFFFFFFFU) * 100000000U + (halves >> 32U);
    };
    const __m256i first = octets(integer_and_tail);
    const std::uint64_t integer = value16(static_cast<std::uint64_t>(_mm256_extract_epi64(first, 0)));
    const std::uint64_t tail = value16(static_cast<std::uint64_t>(_mm256_extract_epi64(first, 2)));
    const std::uint64_t head_digits = value16(static_cast<std::uint64_t>(_mm256_extract_epi64(octets(head), 0)));
    std::uint64_t mantissa;
    if (__builtin_mul_overflow(integer, powers_of_ten_to_16[head_length], &mantissa) ||
        __builtin_add_overflow(mantissa, head_digits, &mantissa) ||
        __builtin_mul_overflow(mantissa, powers_of_ten_to_16[tail_length], &mantissa) ||
        __builtin_add_overflow(mantissa, tail, &mantissa)) {
        return nullptr;
    }
    double magnitude = 0.0;
    if (mantissa != 0) {
        const int scale = exponent - static_cast<int>(fraction_length);
        if (scale < approximate_powers::lowest || scale > approximate_powers::highest) return nullptr;
        magnitude = static_cast<double>(mantissa) * approximate_powers_of_ten[scale];
        if (!(magnitude >= 1e-300 && magnitude <= 1e300)) return nullptr;  // keep clear of the ends of the range
    }
    estimate = with_sign(magnitude, negative);
    return after;
}
