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
    return 0;
}
