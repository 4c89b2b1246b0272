// The kernel for any CPU: 64-byte masks eight bytes at a time in integer
// registers, and every weight read exactly.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "extended.hpp"
#include "kernels/kernel.hpp"
#include "platform.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio::kernels::portable {
namespace {

inline unsigned trailing_zeros(std::uint64_t x) noexcept { return static_cast<unsigned>(std::countr_zero(x)); }

#include "generic/numbers.hpp"

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// The top bit of each byte of `word` whose value lies in [low, high]. Each
// byte's top bit is cleared before the sums, so no carry crosses a byte.
constexpr std::uint64_t bytes_between(std::uint64_t word, unsigned low, unsigned high) noexcept {
    const std::uint64_t seven_bits = word & ~highs;
    const std::uint64_t at_least_low = (seven_bits + (128U - low) * ones) & highs;
    const std::uint64_t above_high = (seven_bits + (127U - high) * ones) & highs;
    return at_least_low & ~above_high & ~word;
}

// One bit a byte, byte i to bit i: the flags sit at bits 8i + 7, and the
// product moves each to bit 56 + i with no two terms meeting.
constexpr unsigned gather_flags(std::uint64_t flags) noexcept {
    return static_cast<unsigned>(((flags >> 7) * 0x0102040810204080ULL) >> 56);
}

template <class Flags>
std::uint64_t mask64(const char* s, Flags flags) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < 8; ++k) mask |= std::uint64_t{gather_flags(flags(load8(s + 8 * k)))} << (8 * k);
    return mask;
}

std::uint64_t space_mask(const char* s) noexcept {
    return mask64(s, [](std::uint64_t w) { return bytes_between(w, ' ', ' ') | bytes_between(w, '\t', '\r'); });
}

std::uint64_t digit_mask(const char* s) noexcept {
    return mask64(s, [](std::uint64_t w) { return bytes_between(w, '0', '9'); });
}

std::uint64_t byte_mask(const char* s, char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return mask64(s, [byte](std::uint64_t w) {
        // A byte with its top bit set is never `c` here: only ASCII is asked.
        return bytes_between(w, byte, byte);
    });
}

#include "generic/positions.hpp"

constexpr bool indexes_ends = false;

#include "generic/token_index.hpp"

// Batches go to the scalar readers token by token.
converted_batch convert_batch(const token_starts&, const char*, std::size_t, std::ptrdiff_t, std::uint32_t*,
                              double*) noexcept {
    return {};
}

// The record loop reads node numbers token by token.
constexpr bool converts_nodes = false;

// Weights are read one by one.
constexpr bool converts_weights = false;
constexpr bool converts_decimals = false;
bool convert_weights(const std::uint16_t*, const char*, std::size_t, double*, std::uint64_t*, bool) noexcept {
    return false;
}
bool convert_decimals(const std::uint16_t*, const char*, std::size_t, double*, std::uint64_t*, bool) noexcept {
    return false;
}

// Not called: no batch has converted node numbers and weights here.
unsigned within_reach_of_four(const std::uint32_t*, const double*, std::uint32_t, double, double) noexcept {
    return node_out_of_range;
}
unsigned may_win_of_four(const std::uint32_t*, const double*, const double*, double) noexcept { return 0xF; }
void near_of_four(const std::uint16_t*, const char*, const std::uint32_t*, const std::uint32_t*, const double*,
                  near_four& near) noexcept {
    near.unreadable = 0xF;
}
void near_of_eight(const std::uint16_t*, const char*, const std::uint32_t*, const std::uint32_t*, const double*,
                   std::size_t, std::size_t, near_four& low, near_four& high) noexcept {
    low.unreadable = 0xF;
    high.unreadable = 0xF;
}
unsigned may_win_nearly(const near_four& near, double) noexcept { return near.unreadable; }
bool exact_from_packed(const char*, std::uint32_t, double&) noexcept { return false; }
bool near_from_packed(const char*, std::uint32_t, double&) noexcept { return false; }
std::size_t floor_weights(const std::uint16_t*, const char*, std::size_t, double*, std::uint64_t*,
                          std::uint32_t*, double) noexcept {
    return 0;
}

// No estimate: every weight is read exactly.
constexpr bool estimates_decimals = false;
const char* decimal_floor(const char*, double&) noexcept { return nullptr; }
const char* exact_weight(const char* s, double& value) noexcept { return weight(s, value); }

#include "generic/record_loop.hpp"

}  // namespace

extern const kernel entry{"portable", scan_records, count_range, count_lines, exact_weight, nullptr, read_node, read_integer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace edge_ratio::kernels::portable
