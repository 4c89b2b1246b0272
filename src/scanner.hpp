// Tokens and the two number grammars.
//
// A token is a maximal run of bytes other than the six white-space bytes.
// Integers are `[+-]?[0-9]+` within 32 bits; reals are
// `[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?`, read as the nearest
// double (ties to even) however many digits they have. Nothing here throws
// or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace edge_ratio {

// A table, as one load beats the comparisons on the hot path.
inline constexpr auto space_table = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();
constexpr bool is_space(unsigned char c) noexcept { return space_table[c]; }
constexpr bool is_space(char c) noexcept { return is_space(static_cast<unsigned char>(c)); }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

enum class number_status : std::uint8_t { ok, malformed, out_of_range };

struct integer_result {
    number_status status;
    std::int32_t value;
};

struct real_result {
    number_status status;
    double value;
};

// The whole token must be the number. A real whose nearest double is
// infinite is out of range; one below the subnormal range is a zero of its
// sign.
integer_result parse_integer(std::string_view token) noexcept;
real_result parse_real(std::string_view token) noexcept;

// The first bytes of a token, kept for messages.
struct token_head {
    static constexpr std::size_t shown = 32;
    std::array<char, shown> bytes{};
    std::uint8_t size = 0;
    bool longer = false;  // the token has more than `shown` bytes

    void assign(std::string_view token) noexcept;
    void append(std::string_view more) noexcept;
    std::string_view text() const noexcept { return {bytes.data(), size}; }
};

// A token read in pieces, for one cut by the end of a buffer. It keeps a
// bounded canonical form (sign, the first significant digits, whether any
// later digit is non-zero, the decimal exponent), so a token of any length
// is read exactly in fixed memory.
class token_accumulator {
public:
    void start(std::uint64_t offset) noexcept;
    void append(std::string_view bytes) noexcept;

    integer_result as_integer() const noexcept;
    real_result as_real() const noexcept;
    const token_head& head() const noexcept { return head_; }
    std::uint64_t offset() const noexcept { return offset_; }

private:
    enum class state : std::uint8_t {
        empty, sign, int_digits, point_after_digits, point_alone, frac_digits,
        exp_mark, exp_sign, exp_digits, invalid
    };
    // 768 significant digits decide the rounding of any decimal to double;
    // the rest only matter through whether one of them is non-zero.
    static constexpr std::size_t kept_digits = 800;
    static constexpr std::int64_t exponent_cap = 1'000'000'000'000'000;

    void add_digit(char digit, bool in_fraction) noexcept;

    std::uint64_t offset_ = 0;
    token_head head_;
    state state_ = state::empty;
    bool negative_ = false;
    bool seen_nonzero_ = false;
    bool dropped_nonzero_ = false;
    bool exponent_negative_ = false;
    std::size_t digit_count_ = 0;
    std::int64_t int_significant_ = 0;  // integer-part digits from the first non-zero one
    std::int64_t frac_leading_zeros_ = 0;
    std::int64_t exponent_ = 0;
    std::array<char, kept_digits> digits_{};
};

// Bit i is set when byte i of the 64 at `s` is white space.
inline std::uint64_t space_mask(const char* s) noexcept {
#if defined(__AVX2__)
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
#elif defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    std::uint64_t mask = 0;
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * quarter));
        const __m128i control = _mm_sub_epi8(bytes, tab);
        const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(bytes, blank),
                                           _mm_cmpeq_epi8(_mm_min_epu8(control, four), control));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(space))} << (16 * quarter);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= std::uint64_t{is_space(s[i])} << i;
    return mask;
#endif
}

// Bit i is set when byte i of the 64 at `s` is a decimal digit.
inline std::uint64_t digit_mask(const char* s) noexcept {
#if defined(__AVX2__)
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
#elif defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    std::uint64_t mask = 0;
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * quarter));
        const __m128i value = _mm_sub_epi8(bytes, zero);
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(value, nine), value);
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(digit))} << (16 * quarter);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= std::uint64_t{is_digit(s[i])} << i;
    return mask;
#endif
}

// Bit i is set when byte i of the 64 at `s` is `c`.
inline std::uint64_t byte_mask(const char* s, char c) noexcept {
#if defined(__AVX2__)
    const __m256i wanted = _mm256_set1_epi8(c);
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), wanted)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), wanted)));
    return std::uint64_t{low} | (std::uint64_t{high} << 32);
#elif defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * quarter));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))}
                << (16 * quarter);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= std::uint64_t{s[i] == c} << i;
    return mask;
#endif
}

// Token starts and line breaks in a range, for splitting a buffer among
// threads. A token starts at a non-space byte whose predecessor is a space;
// `space_before` says whether the byte before `data` is one.
struct range_counts {
    std::uint64_t tokens = 0;
    std::uint64_t newlines = 0;
    std::size_t last_newline = npos;  // index in the range of the last '\n'
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};
range_counts count_range(const char* data, std::size_t size, bool space_before) noexcept;

}  // namespace edge_ratio
