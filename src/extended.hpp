// The edge ratio's arithmetic: (first + second) / weight with the sum and the
// quotient each rounded to a 64-bit significand (ties to even), and only the
// quotient then rounded to double.
#pragma once

#include "platform.hpp"

namespace edge_ratio {

// True where long double is the x87 extended format (64-bit significand,
// 15-bit exponent) and so can carry the arithmetic in hardware.
inline constexpr bool hardware_extended_available = platform::x87_long_double;

// Chosen at build time: the software form where the hardware lacks the
// format, or where the build asks for it.
inline constexpr bool use_soft_extended = EDGE_RATIO_SOFT_EXTENDED || !hardware_extended_available;

// Integer-only implementation. Any doubles, including zeros of either sign,
// subnormals and infinities; IEEE 754 results (NaN for 0/0 and inf/inf).
// Does not throw and does not allocate.
double edge_ratio_soft(double first, double second, double weight) noexcept;

// long double implementation; exact only where hardware_extended_available.
// Inline, as a call would cost the record loop its registers.
inline double edge_ratio_hardware(double first, double second, double weight) noexcept {
    const long double sum = static_cast<long double>(first) + second;
    return static_cast<double>(sum / static_cast<long double>(weight));
}

inline double compute_edge_ratio(double first, double second, double weight) noexcept {
    if constexpr (use_soft_extended) {
        return edge_ratio_soft(first, second, weight);
    } else {
        return edge_ratio_hardware(first, second, weight);
    }
}

}  // namespace edge_ratio
