// The edge ratio's arithmetic in two forms: x87 long double where the hardware
// has it, and an integer form that reproduces it bit for bit everywhere else.
#include "extended.hpp"

#include <bit>
#include <cstdint>
#include <utility>

#include "uint128.hpp"

namespace edge_ratio {

namespace {

using u128 = uint128;

constexpr std::uint64_t sign_bit = 0x8000'0000'0000'0000;
constexpr std::uint64_t infinity_bits = 0x7FF0'0000'0000'0000;
constexpr std::uint64_t quiet_nan_bits = 0x7FF8'0000'0000'0000;
constexpr std::uint64_t fraction_mask = 0x000F'FFFF'FFFF'FFFF;
constexpr std::uint64_t hidden_bit = std::uint64_t{1} << 52;

// A finite value (-1)^negative * significand * 2^exponent. A nonzero
// significand always has bit 63 set, so it is the 64-bit-significand format.
struct Finite {
    bool negative = false;
    int exponent = 0;
    std::uint64_t significand = 0;
};

// Finite doubles only; subnormals are normalized like any other value.
Finite unpack(std::uint64_t bits) {
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t significand = bits & fraction_mask;
    int exponent = -1074;
    if (biased != 0) {
        significand |= hidden_bit;
        exponent = biased - 1075;
    }
    if (significand != 0) {
        const int shift = std::countl_zero(significand);
        significand <<= shift;
        exponent -= shift;
    }
    return {(bits & sign_bit) != 0, exponent, significand};
}

// std::bit_width does not accept a 128-bit integer.
int bit_width(u128 x) {
    const auto high = static_cast<std::uint64_t>(x >> 64);
    return high != 0 ? 64 + static_cast<int>(std::bit_width(high))
                     : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(x)));
}

// x / 2^shift rounded to nearest, ties to even; shift in [1, 127].
u128 shift_right_rounded(u128 x, int shift) {
    const u128 kept = x >> shift;
    const u128 rest = x - (kept << shift);
    const u128 half = u128{1} << (shift - 1);
    return rest > half || (rest == half && (kept & 1) != 0) ? kept + 1 : kept;
}

// x * 2^exponent rounded to the 64-bit format; x nonzero.
Finite round_to_64(bool negative, u128 x, int exponent) {
    const int excess = bit_width(x) - 64;
    if (excess <= 0) {
        return {negative, exponent + excess, static_cast<std::uint64_t>(x) << -excess};
    }
    u128 rounded = shift_right_rounded(x, excess);
    exponent += excess;
    if ((rounded >> 64) != 0) {  // carried out to 2^64
        rounded >>= 1;
        ++exponent;
    }
    return {negative, exponent, static_cast<std::uint64_t>(rounded)};
}

// Exact a + b rounded once to the 64-bit format.
Finite add(Finite a, Finite b) {
    if (a.significand == 0 && b.significand == 0) {
        return {a.negative && b.negative, 0, 0};  // +0 unless both are -0
    }
    if (b.significand == 0) {
        return a;
    }
    if (a.significand == 0) {
        return b;
    }
    if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
        std::swap(a, b);
    }
    // Place a's top bit at 125, leaving a carry bit and 62 bits below a 64-bit
    // result. Whatever of b falls off the bottom is folded into bit 0, which
    // is far enough below the rounding point to decide it exactly.
    const u128 x = u128{a.significand} << 62;
    u128 y = u128{b.significand} << 62;
    const int distance = a.exponent - b.exponent;
    if (distance >= 126) {
        y = 1;
    } else if (distance > 0) {
        const bool lost = (y & ((u128{1} << distance) - 1)) != 0;
        y = (y >> distance) | u128{lost};
    }
    const u128 sum = a.negative == b.negative ? x + y : x - y;
    if (sum == 0) {
        return {};  // x + (-x) is +0 when rounding to nearest
    }
    return round_to_64(a.negative, sum, a.exponent - 62);
}

// n / d rounded once to the 64-bit format; both nonzero.
Finite divide(Finite n, Finite d) {
    // Pre-shift so the integer quotient has exactly 64 bits.
    const int shift = n.significand >= d.significand ? 63 : 64;
    const u128 numerator = u128{n.significand} << shift;
    auto quotient = static_cast<std::uint64_t>(numerator / d.significand);
    const u128 twice_remainder = (numerator % d.significand) << 1;
    // Cannot carry out to 2^64: the exact quotient stays below 2^64 - 1/2.
    if (twice_remainder > d.significand || (twice_remainder == d.significand && (quotient & 1) != 0)) {
        ++quotient;
    }
    return {n.negative != d.negative, n.exponent - d.exponent - shift, quotient};
}

// Rounds a 64-bit-format value to double bits: overflow to infinity, gradual
// underflow into subnormals and zero.
std::uint64_t to_double_bits(Finite v) {
    const std::uint64_t sign = v.negative ? sign_bit : 0;
    if (v.significand == 0) {
        return sign;
    }
    const int top = v.exponent + 63;  // exponent of the leading bit
    if (top > 1023) {
        return sign | infinity_bits;
    }
    const bool normal = top >= -1022;
    // Below the normal range the last kept bit stays at 2^-1074; past 65 bits
    // of shift every value rounds to zero, so clamp there.
    const int shift = normal ? 11 : (-1011 - top < 65 ? -1011 - top : 65);
    const auto rounded = static_cast<std::uint64_t>(shift_right_rounded(v.significand, shift));
    // Adding the hidden bit into the exponent field lets a carry from
    // rounding step into the next binade, or on into infinity.
    return sign | (normal ? (static_cast<std::uint64_t>(top + 1022) << 52) + rounded : rounded);
}

bool is_nan(std::uint64_t bits) { return (bits & ~sign_bit) > infinity_bits; }
bool is_infinite(std::uint64_t bits) { return (bits & ~sign_bit) == infinity_bits; }
bool is_zero(std::uint64_t bits) { return (bits & ~sign_bit) == 0; }
bool is_negative(std::uint64_t bits) { return (bits & sign_bit) != 0; }

}  // namespace

// (first + second) / weight, the sum and the quotient each rounded to the
// 64-bit format and the quotient then to double, all to nearest with ties to
// even, using integers alone so it matches the x87 wherever it runs.
double edge_ratio_soft(double first, double second, double weight) noexcept {
    const auto a = std::bit_cast<std::uint64_t>(first);
    const auto b = std::bit_cast<std::uint64_t>(second);
    const auto w = std::bit_cast<std::uint64_t>(weight);
    const auto not_a_number = std::bit_cast<double>(quiet_nan_bits);
    if (is_nan(a) || is_nan(b) || is_nan(w)) {
        return not_a_number;
    }
    const bool weight_negative = is_negative(w);
    if (is_infinite(a) || is_infinite(b)) {
        if ((is_infinite(a) && is_infinite(b) && is_negative(a) != is_negative(b)) || is_infinite(w)) {
            return not_a_number;
        }
        const bool sum_negative = is_infinite(a) ? is_negative(a) : is_negative(b);
        return std::bit_cast<double>((sum_negative != weight_negative ? sign_bit : 0) | infinity_bits);
    }
    const Finite sum = add(unpack(a), unpack(b));
    const std::uint64_t sign = sum.negative != weight_negative ? sign_bit : 0;
    if (is_infinite(w)) {
        return std::bit_cast<double>(sign);
    }
    if (is_zero(w)) {
        return sum.significand == 0 ? not_a_number : std::bit_cast<double>(sign | infinity_bits);
    }
    if (sum.significand == 0) {
        return std::bit_cast<double>(sign);
    }
    return std::bit_cast<double>(to_double_bits(divide(sum, unpack(w))));
}

// The same ratio carried by the hardware's long double. Mixed long double
// operands oblige the compiler to keep both steps in extended precision; on
// x86-64 Linux the x87 runs with a 64-bit significand by default.
}  // namespace edge_ratio
