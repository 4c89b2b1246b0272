// 128-bit unsigned integers for the software arithmetic: the compiler's own
// where it has them, else a pair of 64-bit halves with just the operations
// that arithmetic uses.
#pragma once

#include <compare>
#include <cstdint>
#include <type_traits>

#include "platform.hpp"

namespace edge_ratio {

struct uint128_pair {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    constexpr uint128_pair() = default;
    constexpr uint128_pair(std::uint64_t value) noexcept : low(value) {}  // converts like the built-in type
    constexpr uint128_pair(std::uint64_t high_half, std::uint64_t low_half) noexcept
        : high(high_half), low(low_half) {}

    constexpr explicit operator std::uint64_t() const noexcept { return low; }

    friend constexpr bool operator==(const uint128_pair&, const uint128_pair&) = default;
    friend constexpr std::strong_ordering operator<=>(const uint128_pair& a, const uint128_pair& b) noexcept {
        return a.high != b.high ? a.high <=> b.high : a.low <=> b.low;
    }

    // Shifts by 0 to 127.
    friend constexpr uint128_pair operator<<(uint128_pair x, int shift) noexcept {
        if (shift == 0) return x;
        if (shift >= 64) return {x.low << (shift - 64), 0};
        return {(x.high << shift) | (x.low >> (64 - shift)), x.low << shift};
    }
    friend constexpr uint128_pair operator>>(uint128_pair x, int shift) noexcept {
        if (shift == 0) return x;
        if (shift >= 64) return {0, x.high >> (shift - 64)};
        return {x.high >> shift, (x.low >> shift) | (x.high << (64 - shift))};
    }
    constexpr uint128_pair& operator>>=(int shift) noexcept { return *this = *this >> shift; }

    friend constexpr uint128_pair operator+(uint128_pair a, uint128_pair b) noexcept {
        const std::uint64_t low = a.low + b.low;
        return {a.high + b.high + (low < a.low ? 1U : 0U), low};
    }
    friend constexpr uint128_pair operator-(uint128_pair a, uint128_pair b) noexcept {
        return {a.high - b.high - (a.low < b.low ? 1U : 0U), a.low - b.low};
    }
    friend constexpr uint128_pair operator&(uint128_pair a, uint128_pair b) noexcept {
        return {a.high & b.high, a.low & b.low};
    }
    friend constexpr uint128_pair operator|(uint128_pair a, uint128_pair b) noexcept {
        return {a.high | b.high, a.low | b.low};
    }
};

// Quotient and remainder by a nonzero 64-bit divisor, a bit at a time: only
// the software form uses it, and only where the compiler has no 128-bit
// type, so plainness beats speed.
struct uint128_pair_division {
    uint128_pair quotient;
    uint128_pair remainder;
};
constexpr uint128_pair_division divide(uint128_pair n, std::uint64_t d) noexcept {
    uint128_pair_division r;
    for (int bit = 127; bit >= 0; --bit) {
        r.remainder = (r.remainder << 1) | ((n >> bit) & 1);
        r.quotient = r.quotient << 1;
        if (r.remainder >= d) {
            r.remainder = r.remainder - d;
            r.quotient = r.quotient | 1;
        }
    }
    return r;
}
constexpr uint128_pair operator/(uint128_pair n, std::uint64_t d) noexcept { return divide(n, d).quotient; }
constexpr uint128_pair operator%(uint128_pair n, std::uint64_t d) noexcept { return divide(n, d).remainder; }

using uint128 = std::conditional_t<platform::has_uint128, platform::native_uint128, uint128_pair>;

}  // namespace edge_ratio
