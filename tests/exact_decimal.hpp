// Exact decimals of binary values by schoolbook arithmetic on base-1e9
// limbs: a reference for the tests that shares nothing with the parser or
// with printf.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace exact {

// m * 2^twos * 5^fives in decimal (twos, fives >= 0).
inline std::string integer_digits(std::uint64_t m, int twos, int fives) {
    constexpr std::uint32_t base = 1'000'000'000;
    std::vector<std::uint32_t> limbs;  // least significant first
    do {
        limbs.push_back(static_cast<std::uint32_t>(m % base));
        m /= base;
    } while (m != 0);
    const auto multiply = [&](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t t = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(t % base);
            carry = t / base;
        }
        for (; carry != 0; carry /= base) limbs.push_back(static_cast<std::uint32_t>(carry % base));
    };
    for (; twos > 0; twos -= std::min(twos, 29)) multiply(1U << std::min(twos, 29));
    for (; fives > 0; fives -= std::min(fives, 13)) {
        std::uint32_t f = 1;
        for (int k = 0; k < std::min(fives, 13); ++k) f *= 5;
        multiply(f);
    }
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

// m * 2^e2 as "I" or "I.F", every digit.
inline std::string decimal(std::uint64_t m, int e2) {
    if (e2 >= 0) return integer_digits(m, e2, 0);
    const auto k = static_cast<std::size_t>(-e2);
    std::string d = integer_digits(m, 0, -e2);  // m * 5^k / 10^k
    if (d.size() < k + 1) d = std::string(k + 1 - d.size(), '0').append(d);
    std::string out(d, 0, d.size() - k);
    out += '.';
    out.append(d, d.size() - k);
    return out;
}

// A finite x >= 0 as m * 2^e, m its integer significand.
inline void decompose(double x, std::uint64_t& m, int& e) {
    const auto b = std::bit_cast<std::uint64_t>(x);
    const auto field = static_cast<int>(b >> 52);
    m = b & ((std::uint64_t{1} << 52) - 1);
    if (field == 0) {
        e = -1074;
    } else {
        m |= std::uint64_t{1} << 52;
        e = field - 1075;
    }
}

// The exact decimal of a finite x >= 0.
inline std::string decimal(double x) {
    std::uint64_t m;
    int e;
    decompose(x, m, e);
    return decimal(m, e);
}

}  // namespace exact
