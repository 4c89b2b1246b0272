// Small helpers for the tests: failure messages, random sizes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace edge_ratio::test {

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Long tokens would flood a failure message; their start and length do.
inline std::string shown(std::string_view token) {
    std::string out = "\"";
    out += token.substr(0, token.size() <= 80 ? 80 : 60);
    out += token.size() <= 80 ? "\"" : "...\" (" + std::to_string(token.size()) + " bytes)";
    return out;
}

inline std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

// A size below n from a 64-bit engine, also where size_t is 32 bits.
inline std::size_t below(std::mt19937_64& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }

}  // namespace edge_ratio::test
