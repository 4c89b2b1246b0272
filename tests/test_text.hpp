// Small helpers for the tests' failure messages.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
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

}  // namespace edge_ratio::test
