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

// The first byte at or past `p`, and before `end`, that is not white space
// (skip_space), or that is (skip_token); `end` when there is none.
inline std::size_t skip_space(const char* data, std::size_t p, std::size_t end) noexcept {
    while (p < end && is_space(data[p])) ++p;
    return p;
}
inline std::size_t skip_token(const char* data, std::size_t p, std::size_t end) noexcept {
    while (p < end && !is_space(data[p])) ++p;
    return p;
}

enum class number_status : std::uint8_t { ok, malformed, out_of_range };

struct integer_result {
    number_status status;
    std::int32_t value;
};

struct real_result {
    number_status status;
    double value;
};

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

// The whole token must be the number. A real whose nearest double is
// infinite is out of range; one below the subnormal range is a zero of its
// sign. A token both out of range and malformed is out of range only when
// the grammar breaks far into it (see token_verdict).
integer_result parse_integer(std::string_view token) noexcept;
real_result parse_real(std::string_view token) noexcept;

// Which of the two grammars a token is read by.
enum class number_kind : std::uint8_t { integer, real };

// Where a token stops being a number of its grammar, for messages: the
// length of its longest prefix that some number begins with. A malformed
// token is either cut there by a byte that no number goes on with (`byte`,
// at index `at`), or is that prefix whole and unfinished, like "1e" or "+"
// (`at_end`: `at` is its length and `byte` its last byte).
struct token_fault {
    std::uint64_t at = 0;
    char byte = 0;
    bool at_end = false;
};

std::size_t number_prefix(std::string_view token, number_kind kind) noexcept;
token_fault find_fault(std::string_view token, number_kind kind) noexcept;

inline constexpr std::size_t no_index = static_cast<std::size_t>(-1);

// How far into a token whose digits are already out of range a byte that
// breaks the grammar still makes it malformed rather than out of range.
// Past it a stream stops reading the token, so a later byte cannot decide.
inline constexpr std::size_t verdict_reach = 4096;

// A token's verdict from two indexes into it: `fault`, the first byte that
// breaks the grammar, and `overflow`, the digit past which no ending brings
// the value back into range (no_index for none).
constexpr number_status token_verdict(std::size_t fault, std::size_t overflow) noexcept {
    if (fault == no_index && overflow == no_index) return number_status::ok;
    // No fault at all (no_index) lies past the reach too.
    if (overflow != no_index && fault >= verdict_reach) return number_status::out_of_range;
    return number_status::malformed;
}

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
    // Once the message has all it shows of the token: what as_integer
    // (as_real) gives whatever the token's ending, when that is already
    // known to be a failure; `ok` otherwise.
    number_status settled(number_kind kind) const noexcept;
    const token_head& head() const noexcept { return head_; }
    std::uint64_t offset() const noexcept { return offset_; }
    // As find_fault gives it for the bytes appended so far.
    token_fault fault(number_kind kind) const noexcept;

private:
    enum class state : std::uint8_t {
        empty, sign, int_digits, point_after_digits, point_alone, frac_digits,
        exp_mark, exp_sign, exp_digits, invalid
    };
    // 768 significant digits decide the rounding of any decimal to double;
    // the rest only matter through whether one of them is non-zero.
    static constexpr std::size_t kept_digits = 800;

    void add_digit(char digit, bool in_fraction, std::size_t at) noexcept;
    // The value so far, exponent part aside, is 0.DIGITS times ten to this.
    std::int64_t point() const noexcept { return int_significant_ > 0 ? int_significant_ : -frac_leading_zeros_; }

    std::uint64_t offset_ = 0;
    token_head head_;
    std::size_t size_ = 0;  // bytes appended
    char last_byte_ = 0;
    // Indexes in the token for token_verdict, as integer and as real: the
    // first byte that no number of the grammar goes on with (kept, for
    // messages), and the digit past which the value cannot be in range.
    char integer_fault_byte_ = 0;
    char real_fault_byte_ = 0;
    std::size_t integer_fault_ = no_index;
    std::size_t integer_overflow_ = no_index;
    std::size_t real_fault_ = no_index;
    std::size_t real_overflow_ = no_index;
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

// Token starts and line breaks in a range, for splitting a buffer among
// threads (each kernel counts them). A token starts at a non-space byte
// whose predecessor is a space; `space_before` says whether the byte
// before the range is one.
struct range_counts {
    std::uint64_t tokens = 0;
    std::uint64_t newlines = 0;
    std::size_t last_newline = npos;  // index in the range of the last '\n'
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

}  // namespace edge_ratio
