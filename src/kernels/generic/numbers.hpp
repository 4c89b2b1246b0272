// The scalar readers of the common shapes of node numbers and weights, one
// body for every kernel: included inside each kernel's own namespace, after
// the standard headers, "extended.hpp", "platform.hpp" and "scanner.hpp",
// and after the kernel's trailing_zeros(x), std::countr_zero as fast as
// the target gives it.
//
// Each reads a token at `s` and returns the byte after it, which is white
// space, or nullptr (or 0) when the token has any other shape; the caller
// then reads it with the general grammar. When they accept a token, they
// give the same value as parse_integer / parse_real. They read at most
// `reader_reach` bytes from the token's start.


inline std::uint64_t load8(const char* s) noexcept {
    std::uint64_t word;
    std::memcpy(&word, s, sizeof word);
    if constexpr (platform::big_endian) word = __builtin_bswap64(word);
    return word;
}

// Digits 0..9 from the ASCII bytes of `word`; the count of leading digits.
struct digit_run {
    std::uint64_t digits;
    unsigned length;
};

inline digit_run leading_digits(std::uint64_t word) noexcept {
    const std::uint64_t x = word ^ 0x3030303030303030ULL;
    // A byte's top bit ends up set unless it was a digit; carries only move
    // upwards from a non-digit, so the lowest flagged byte is exact.
    const std::uint64_t non_digit = ((x + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    const unsigned length = trailing_zeros(non_digit) / 8U;  // 8 for none
    return {x, length};
}

// The value of the first `length` (1 to 8) digits. A length of 0, which
// callers reject, gives a meaningless value rather than an undefined shift
// (the mask costs nothing: x86 shifts take the count modulo 64). The shift
// leaves only the digits, 0 to 9 a byte, so the first step needs no mask.
inline std::uint64_t digits_value(std::uint64_t digits, unsigned length) noexcept {
    std::uint64_t v = digits << ((8U * (8U - length)) & 63U);
    v = (v * 2561U) >> 8U;
    v = ((v & 0x00FF00FF00FF00FFULL) * 6553601U) >> 16U;
    return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32U;
}

// A token of 1 to 4 digits, as every node number is and many weights are:
// its length, or 0 for any other token. Two SWAR steps.
inline std::uint32_t short_number(const char* token, std::uint32_t& value) noexcept {
    const auto digits = static_cast<std::uint32_t>(load8(token) ^ 0x30303030U);
    // Bit 32 stands for the byte after the fourth, so four digits read as four.
    const std::uint64_t non_digit = (((digits + 0x76767676U) | digits) & 0x80808080U) | (std::uint64_t{1} << 32);
    const auto length = trailing_zeros(non_digit) / 8U;
    // One branch for both: they rarely fail, and apart they cost two.
    if ((length == 0) | !is_space(token[length])) return 0;
    std::uint32_t v = digits << (8U * (4U - length));
    v = ((v & 0x0F0F0F0FU) * 2561U) >> 8U;
    value = ((v & 0x00FF00FFU) * 6553601U) >> 16U;
    return length;
}

// short_number for a token in a stretch known to hold only digits and white
// space, where the first byte that is no digit ends the token: its length
// (1 to 4), or 0 when it has more digits.
inline std::uint32_t plain_number(const char* token, std::uint32_t& value) noexcept {
    const std::uint64_t x = load8(token) ^ 0x3030303030303030ULL;
    // After the xor a digit is 0..9 and white space 0x10 to 0x3d, so adding
    // 0x70 flags exactly the white space, with no carry between bytes.
    const std::uint64_t space = (x + 0x7070707070707070ULL) & 0x8080808080ULL;
    const unsigned stop = trailing_zeros(space);  // 8 * length + 7
    if (stop == 64) return 0;
    auto v = static_cast<std::uint32_t>(x << (39U - stop));
    v = (v * 2561U) >> 8U;
    value = ((v & 0x00FF00FFU) * 6553601U) >> 16U;
    return stop >> 3U;
}

// `magnitude` with the sign `negative` gives, without a branch: weights of
// either sign come mixed.
inline double with_sign(double magnitude, bool negative) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (std::uint64_t{negative} << 63U));
}

inline constexpr std::uint64_t powers_of_ten_u64[] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL};

// A weight in a stretch of only digits and white space: its length (1 to
// 15, so the value is exact as a double), or 0 when it has more digits.
// Two words of SWAR, with no loop over the digits.
inline std::uint32_t plain_integer(const char* token, std::uint64_t& value) noexcept {
    constexpr std::uint64_t zeros = 0x3030303030303030ULL;
    constexpr std::uint64_t flag = 0x7070707070707070ULL;  // as in plain_number
    constexpr std::uint64_t tops = 0x8080808080808080ULL;
    const std::uint64_t low = load8(token) ^ zeros;
    const std::uint64_t low_space = (low + flag) & tops;
    if (low_space != 0) {
        const auto length = trailing_zeros(low_space) / 8U;
        value = digits_value(low, length);
        return length;
    }
    const std::uint64_t high = load8(token + 8) ^ zeros;
    const std::uint64_t high_space = (high + flag) & tops;
    if (high_space == 0) return 0;
    const auto rest = trailing_zeros(high_space) / 8U;
    value = digits_value(low, 8) * powers_of_ten_u64[rest] + (rest != 0 ? digits_value(high, rest) : 0);
    return 8 + rest;
}

// A weight `[+-]?digits` of 1 to 15 digits followed by white space, in a
// stretch of only digits, signs and white space where a sign only ever
// starts a token: its length, or 0 for any other token. As plain_integer
// with a sign; there the first byte after the digits is white space.
inline std::uint32_t signed_integer(const char* token, double& value) noexcept {
    const bool negative = *token == '-';
    const std::uint32_t sign = negative || *token == '+' ? 1U : 0U;
    std::uint64_t number;
    const std::uint32_t length = plain_integer(token + sign, number);
    if (length == 0) return 0;
    value = with_sign(static_cast<double>(number), negative);
    return sign + length;
}

// Every power of ten up to 1e22 is exact in a double.
inline constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^e in the 64-bit significand, rounded once to nearest (ties to even),
// for e from 0 to 308: exact up to 10^27. Worked out from the exact 5^e in
// 32-bit limbs, as 10^e = 5^e * 2^e, with no floating-point rounding but
// the last.
struct extended_powers_of_ten {
    static constexpr int highest = 308;
    long double of[highest + 1]{};

    constexpr extended_powers_of_ten() {
        std::uint32_t limbs[24]{1};  // 5^308 < 2^716
        unsigned used = 1;
        for (int e = 0; e <= highest; ++e) {
            if (e != 0) {
                std::uint64_t carry = 0;
                for (unsigned i = 0; i < used; ++i) {
                    const std::uint64_t product = std::uint64_t{limbs[i]} * 5U + carry;
                    limbs[i] = static_cast<std::uint32_t>(product);
                    carry = product >> 32;
                }
                if (carry != 0) limbs[used++] = static_cast<std::uint32_t>(carry);
            }
            unsigned length = 32U * (used - 1U);
            for (std::uint32_t top = limbs[used - 1]; top != 0; top >>= 1) ++length;
            const auto bit = [&](unsigned i) { return (limbs[i / 32U] >> (i % 32U)) & 1U; };
            // The top 64 bits, and what lies below them, rounded to nearest.
            const unsigned low = length > 64U ? length - 64U : 0U;
            std::uint64_t significand = 0;
            for (unsigned i = length; i-- > low;) significand = significand << 1 | bit(i);
            int scale = static_cast<int>(low) + e;
            if (low != 0 && bit(low - 1U) != 0) {
                bool beyond = false;
                for (unsigned i = 0; i + 1U < low; ++i) beyond = beyond || bit(i) != 0;
                if (beyond || (significand & 1U) != 0) {
                    if (++significand == 0) {
                        significand = std::uint64_t{1} << 63;
                        ++scale;
                    }
                }
            }
            long double value = static_cast<long double>(significand);
            for (int k = 0; k < scale; ++k) value *= 2;  // exact
            of[e] = value;
        }
    }
};
inline constexpr extended_powers_of_ten powers_of_ten_extended{};

// Appends a run of digits to `mantissa`; stops early once more than 19
// digits are seen, which the caller rejects.
inline const char* take_digits(const char* s, std::uint64_t& mantissa, unsigned& count) noexcept {
    for (;;) {
        const digit_run run = leading_digits(load8(s));
        if (run.length == 0) return s;
        count += run.length;
        if (count > 19) return s;
        mantissa = mantissa * powers_of_ten_u64[run.length] + digits_value(run.digits, run.length);
        s += run.length;
        if (run.length < 8) return s;
    }
}

// m * 10^e10 in the 64-bit format, then rounded to double; false where
// that double may not be the exact value's. Within 10^27 the power is
// exact, so the result is rounded once, and only one lying exactly on a
// double midpoint (the low 11 of its 64 bits 0x400) can round otherwise,
// since any nearer midpoint would itself be the 64-bit result. Past it the
// power is rounded too, and the two roundings put the result within 2 of
// its last units of the exact value (each is within half of one of the
// value's), so one within 2 units of a midpoint is left to the caller.
// Results stay within 10^-307 and 10^308, clear of double's subnormals and
// of infinity: m is below 10^19.
inline bool extended_scale(std::uint64_t mantissa, int exponent10, double& value) noexcept {
    if (exponent10 < -307 || exponent10 > 289) return false;
    const int place = exponent10 < 0 ? -exponent10 : exponent10;
    const auto m = static_cast<long double>(mantissa);
    const long double power = powers_of_ten_extended.of[place];
    const long double q = exponent10 < 0 ? m / power : m * power;
    std::uint64_t significand;
    std::memcpy(&significand, &q, sizeof significand);
    const unsigned doubt = place <= 27 ? 0U : 2U;
    if ((significand & 0x7FFU) - (0x400U - doubt) <= 2U * doubt) return false;
    value = static_cast<double>(q);
    return true;
}

// mantissa * 10^exponent10 correctly rounded, or false where the fast
// ways cannot tell it.
inline bool scale_decimal(std::uint64_t mantissa, int exponent10, double& magnitude) noexcept {
    if (platform::double_rounds_once && mantissa <= (1ULL << 53) && exponent10 >= -22 && exponent10 <= 22) {
        // Both factors are exact, so one IEEE operation rounds correctly.
        const auto m = static_cast<double>(mantissa);
        magnitude = exponent10 < 0 ? m / powers_of_ten[-exponent10] : m * powers_of_ten[exponent10];
        return true;
    } else if constexpr (!use_soft_extended) {
        return extended_scale(mantissa, exponent10, magnitude);
    } else {
        return false;
    }
}

// Leading zeros add no significant digit. The skip is bounded, to keep the
// read near the token; zeros past it just count as digits.
inline const char* skip_zeros(const char* s) noexcept {
    for (int i = 0; i < 16 && *s == '0'; ++i) ++s;
    return s;
}

// `[-]digits[.digits][e[+-]d{1,3}]` with at most 19 significant digits.
inline const char* weight(const char* s, double& value) noexcept {
    const bool negative = *s == '-';
    s += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    unsigned count = 0;  // significant digits: leading zeros add none
    const char* integer = s;
    s = skip_zeros(s);
    s = take_digits(s, mantissa, count);
    bool any_digit = s != integer;
    int exponent10 = 0;
    if (*s == '.') {
        const char* fraction = ++s;
        if (mantissa == 0) s = skip_zeros(s);
        s = take_digits(s, mantissa, count);
        exponent10 = -static_cast<int>(s - fraction);
        any_digit = any_digit || s != fraction;
    }
    if (!any_digit || count > 19) return nullptr;
    if (*s == 'e' || *s == 'E') {
        ++s;
        const bool exponent_negative = *s == '-';
        s += (*s == '-' || *s == '+') ? 1 : 0;
        const digit_run run = leading_digits(load8(s));
        if (run.length == 0 || run.length > 3) return nullptr;
        const int e = static_cast<int>(digits_value(run.digits, run.length));
        exponent10 += exponent_negative ? -e : e;
        s += run.length;
    }
    if (!is_space(*s)) return nullptr;
    double magnitude;
    if (!scale_decimal(mantissa, exponent10, magnitude)) return nullptr;
    value = negative ? -magnitude : magnitude;
    return s;
}


// 10^k for k from -307, the least that is a normal double, to 306, each
// within 2^-43 (built by repeated multiplication, which is plenty for
// estimates). Up to 10^305 the floor of a weight takes them (see
// decimal_floor): two digits at a place up to 306, the greatest below the
// largest double; `highest_scale` is as far as the estimates of the AVX-512
// kernel take them, whose mantissas have up to 16 digits.
struct approximate_powers {
    static constexpr int lowest = -307;
    static constexpr int highest = 306;
    static constexpr int highest_scale = 300;
    double values[highest - lowest + 1]{};

    constexpr approximate_powers() {
        values[-lowest] = 1.0;
        for (int k = 1; k <= highest; ++k) values[k - lowest] = values[k - 1 - lowest] * 10.0;
        for (int k = -1; k >= lowest; --k) values[k - lowest] = values[k + 1 - lowest] / 10.0;
    }
    constexpr double operator[](int k) const noexcept { return values[k - lowest]; }
};
inline constexpr approximate_powers approximate_powers_of_ten{};

// A place k whose 10^k in approximate_powers_of_ten is at least
// `magnitude`, the least or the one after it; one past the highest for
// none, as for infinity or NaN: a first guess from the exponent of two,
// then a step or two up.
inline int least_place_reaching(double magnitude) noexcept {
    constexpr int none = approximate_powers::highest + 1;
    if (!(magnitude <= approximate_powers_of_ten[approximate_powers::highest])) return none;
    if (!(magnitude > approximate_powers_of_ten[approximate_powers::lowest])) return approximate_powers::lowest;
    // 2^e <= magnitude, a normal double here; 78913 / 2^18 lies within
    // 2^-20 of log10(2), so k is within 1 of floor(e log10(2)): at most
    // one above the least place wanted.
    const int e = static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7FF) - 1023;
    int k = std::max((e * 78913) >> 18, approximate_powers::lowest);
    while (approximate_powers_of_ten[k] < magnitude) ++k;
    return k;
}

// The first byte at or past `p`, and before `end`, that is no digit (or,
// `zeros_only`, no '0'): eight bytes a step.
template <bool zeros_only>
inline const char* skip_run(const char* p, const char* end) noexcept {
    for (; end - p >= 8; p += 8) {
        const std::uint64_t x = load8(p) ^ 0x3030303030303030ULL;
        // The top bit of each byte that is not a '0' (not 0 now), or not a
        // digit (as in leading_digits).
        const std::uint64_t stops = (zeros_only ? ((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x
                                                : (x + 0x7676767676767676ULL) | x) &
                                    0x8080808080808080ULL;
        if (stops != 0) return p + trailing_zeros(stops) / 8U;
    }
    while (p < end && (zeros_only ? *p == '0' : is_digit(*p))) ++p;
    return p;
}

// A real of any length, bounded as the kernels' decimal_floor bounds one
// of up to 31 bytes: a value of its sign, zero exactly when it is, its
// first two significant digits at their place. For the weights it
// declines (more digits, or an exponent of more digits, as in "%.40f" or
// "1.5e-0007"), which else were each read exactly, two to four times as
// slowly. Reads up to `end`; nullptr for a token that reaches it, is no
// real, or whose value is not zero or within 1e-306 to 1e307.
inline const char* long_decimal_floor(const char* s, const char* end, double& floor) noexcept {
    const char* p = s;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const whole = p;
    const char* const whole_end = skip_run<false>(p, end);
    const char* fraction = whole_end;
    const char* fraction_end = whole_end;
    if (whole_end < end && *whole_end == '.') {
        fraction = whole_end + 1;
        fraction_end = skip_run<false>(fraction, end);
    }
    if (whole == whole_end && fraction == fraction_end) return nullptr;
    p = fraction_end;
    std::int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool exponent_negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        // Far past the range, an exponent only needs to stay far past it.
        constexpr std::int64_t far = std::int64_t{1} << 40;
        for (; p < end && is_digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), far);
        if (exponent_negative) exponent = -exponent;
    }
    if (p == end || !is_space(*p)) return nullptr;
    // The first significant digit, and the place it has.
    const char* first = skip_run<true>(whole, whole_end);
    std::int64_t place = whole_end - first - 1;
    if (first == whole_end) {
        first = skip_run<true>(fraction, fraction_end);
        place = fraction - first - 1;
        if (first == fraction_end) {
            floor = with_sign(0.0, negative);
            return p;
        }
    }
    place += exponent;
    // Two digits at the place times 10^(place - 1), a normal double.
    static_assert(approximate_powers::lowest <= -307);
    if (place < -306 || place > 306) return nullptr;
    // The next digit, past the point if that comes first; none past the end.
    const char* second = first + 1 == whole_end ? fraction : first + 1;
    const int second_digit = second < fraction_end ? *second - '0' : 0;
    const double magnitude = static_cast<double>((*first - '0') * 10 + second_digit) *
                             approximate_powers_of_ten[static_cast<int>(place) - 1];
    floor = with_sign(magnitude, negative);
    return p;
}

// `[eE][+-]?d{1,3}` followed by white space: its value in `exponent` and
// the white-space byte, or nullptr.
inline const char* exponent_part(const char* s, int& exponent) noexcept {
    if (*s != 'e' && *s != 'E') return nullptr;
    ++s;
    const bool negative = *s == '-';
    s += (*s == '-' || *s == '+') ? 1 : 0;
    const digit_run run = leading_digits(load8(s));
    if (run.length == 0 || run.length > 3 || !is_space(s[run.length])) return nullptr;
    const int e = static_cast<int>(digits_value(run.digits, run.length));
    exponent = negative ? -e : e;
    return s + run.length;
}
