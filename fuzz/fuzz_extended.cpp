// The integer form of the edge ratio against the x87 one, bit for bit.
// Input: 24 bytes, read as first, second and weight (shorter inputs are
// padded with zero bytes, longer ones cut).
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extended.hpp"

namespace {

bool same(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;  // NaN payloads carry no meaning here
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void check(double first, double second, double weight) {
    const double soft = edge_ratio::edge_ratio_soft(first, second, weight);
    const double hard = edge_ratio::edge_ratio_hardware(first, second, weight);
    if (!same(soft, hard)) {
        std::fprintf(stderr, "edge ratio of (%a + %a) / %a: soft %a, hardware %a\n", first, second, weight, soft,
                     hard);
        std::abort();
    }
}

int biased_exponent(double x) { return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7FF); }

// x with its biased exponent field replaced, kept within the finite range.
double with_exponent(double x, int biased) {
    biased = biased < 0 ? 0 : (biased > 2046 ? 2046 : biased);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{0x7FF} << 52);
    return std::bit_cast<double>(bits | (static_cast<std::uint64_t>(biased) << 52));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static_assert(edge_ratio::hardware_extended_available, "the x87 form is the reference");
    unsigned char bytes[24] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double v[3];
    std::memcpy(v, bytes, sizeof v);
    check(v[0], v[1], v[2]);
    // The sum is symmetric in both forms; the swapped order costs nothing and
    // catches an operand-order slip in the integer addition.
    check(v[1], v[0], v[2]);
    // Raw bytes seldom give operands of nearby magnitude or a quotient at
    // the edge of the range, where the rounding work is; bend the same bits
    // towards those. The low exponent bits pick the distance.
    const int e = biased_exponent(v[0]);
    const double near = with_exponent(v[1], e - (biased_exponent(v[1]) & 127));
    check(v[0], near, v[2]);
    const int offset = (biased_exponent(v[2]) & 127) - 32;
    check(v[0], near, with_exponent(v[2], e + 1022 + offset));  // quotient near or below the subnormals
    check(v[0], near, with_exponent(v[2], e - 1023 + offset));  // quotient near overflow
    check(v[0], near, with_exponent(v[2], e - (offset & 63)));  // an ordinary quotient of a near sum
    return 0;
}
