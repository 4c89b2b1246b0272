// The edge ratio's arithmetic: hand-derived cases, the integer form against
// the x87 on many random triples, and the integer form against MPFR.
#include "extended.hpp"
#include "uint128.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#if EDGE_RATIO_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

using edge_ratio::edge_ratio_hardware;
using edge_ratio::edge_ratio_soft;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double largest = DBL_MAX;
constexpr double min_subnormal = 0x1p-1074;

// NaNs carry no payload worth comparing; everything else must match to the
// bit, which tells -0 from +0.
bool same(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) {
        return std::isnan(x) && std::isnan(y);
    }
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

std::string describe(double first, double second, double weight) {
    char text[160];
    std::snprintf(text, sizeof text, "(%a + %a) / %a", first, second, weight);
    return text;
}

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

struct Case {
    const char* name;
    double first;
    double second;
    double weight;
    double expected;
};

// Expected values follow from the two roundings; the boundary ones were
// reasoned out by hand and MPFR agrees with all (MpfrReference.AgreesWithTable).
// No row has a quotient tie at 64 bits: that would need the weight to be a
// power of two, which makes the quotient exact.
constexpr Case cases[] = {
    // The sum overflows double but not the 64-bit format.
    {"1e308 + 1e308 over 10 is the double nearest 2e307", 1e308, 1e308, 10, 0x1.c7b1f3cac7433p+1020},
    {"1e308 + 1e308 over 1", 1e308, 1e308, 1, infinity},
    {"-max - max over 2", -largest, -largest, 2, -largest},
    {"max + 5e291 stays below half an ulp", largest, 5e291, 1, largest},
    {"max + 1e292 passes half an ulp", largest, 1e292, 1, infinity},
    {"max over a weight just below 1", largest, 0, 0x1.fffffffffffffp-1, infinity},
    // Rounding the sum to 64 bits first.
    {"sum ties at 64 bits and goes to even, then ties at 53", largest, 0x1.ffep+969, 1, infinity},
    {"sum just below the 64-bit tie", largest, 0x1.ffbp+969, 1, largest},
    {"sum rounds up to a 53-bit tie that rounds to infinity", largest, 0x1.fffffffffffffp+969, 1, infinity},
    {"sum ties at 64 bits toward even, then 53-bit tie to even", 1, 0x1.002p-53, 1, 1},
    {"sum ties at 64 bits away from odd", 1, 0x1.006p-53, 1, 0x1.0000000000001p+0},
    {"bits below the 64-bit sum push past a tie", 1, 0x1.0020000000001p-53, 1, 0x1.0000000000001p+0},
    {"64-bit sum drops a bit that a double sum would round up on", 1, 0x1.00008p-53, 1, 1},
    {"a sum rounded to double would change the quotient by 23", 1, 0x1.f5c77eeb8129ep-55, 23, 0x1.642c8590b2165p-5},
    {"a sum rounded to double would change the quotient by 9", 1, 0x1.55bb5300efd82p-57, 9, 0x1.c71c71c71c71dp-4},
    {"exact 53-bit tie goes to even", 1, 0x1p-53, 1, 1},
    // The quotient rounded twice; rounding once would give the neighbour.
    {"1 over 2731 rounds twice", 1, 0, 2731, 0x1.7ff4005ffd002p-12},
    {"1 over 4623 rounds twice", 1, 0, 4623, 0x1.c5a26a6e6b188p-13},
    {"1 over 6147 rounds twice", 1, 0, 6147, 0x1.552aafff556aap-13},
    {"subnormal quotient rounds twice, up", 0x1.e12d7c6915f73p-823, -0x1.3ap-878, 0x1.cb41eecb51a96p+239,
     0x0.00000000010c4p-1022},
    {"subnormal quotient rounds twice, down", 0x1.2d0ea6759b0e6p-833, 0x1.a08p-887, 0x1.39ac82c8410c3p+228,
     0x0.0000000001eb6p-1022},
    {"subnormal quotient, sum and quotient both round", 0x1.0774b8e578d4bp-829, 0x1.21p-884,
     0x1.88724d2d4135ap+224, 0x0.0000000157b6ep-1022},
    // Exponents far apart: the small operand only decides rounding.
    {"1e300 + 1e-300", 1e300, 1e-300, 1, 1e300},
    {"1 minus the smallest subnormal", 1, -min_subnormal, 1, 1},
    {"2^1023 + smallest subnormal over 1/2", 0x1p1023, min_subnormal, 0.5, infinity},
    {"1e300 + 1e-300 over 1e-300", 1e300, 1e-300, 1e-300, infinity},
    // Gradual underflow of the quotient.
    {"smallest subnormal halved ties to zero", min_subnormal, 0, 2, 0},
    {"three smallest subnormals halved tie to two", 0x1.8p-1073, 0, 2, 0x1p-1073},
    {"smallest subnormal over 1.5", min_subnormal, 0, 1.5, min_subnormal},
    {"smallest subnormal over just under 2", min_subnormal, 0, 0x1.fffffffffffffp+0, min_subnormal},
    {"smallest subnormal over just over 2", min_subnormal, 0, 0x1.0000000000001p+1, 0},
    {"negative smallest subnormal over 4", -min_subnormal, 0, 4, -0.0},
    {"1 over max is subnormal", 1, 0, largest, 0x1p-1024},
    {"finite over huge underflows to zero", 1e-300, 0, 1e300, 0},
    {"negative over huge underflows to -0", -1e-300, 0, 1e300, -0.0},
    // Subnormal operands.
    {"two smallest subnormals", min_subnormal, min_subnormal, 1, 0x1p-1073},
    {"largest subnormal plus one step is normal", 0x0.fffffffffffffp-1022, min_subnormal, 1, 0x1p-1022},
    {"subnormal over subnormal", 0x1.8p-1073, 0, min_subnormal, 3},
    {"1 over the smallest subnormal", 1, 0, min_subnormal, infinity},
    {"normal over subnormal", 1e-300, 0, 1e-310, 0x1.2a05f2000001p+33},
    // Zero weights and zero sums.
    {"positive over +0", 1, 2, 0.0, infinity},
    {"positive over -0", 1, 2, -0.0, -infinity},
    {"negative over +0", -1, -2, 0.0, -infinity},
    {"negative over -0", -1, -2, -0.0, infinity},
    {"cancelled sum over +0", 1, -1, 0.0, not_a_number},
    {"-0 + -0 over -0", -0.0, -0.0, -0.0, not_a_number},
    {"+0 + +0", 0.0, 0.0, 5, 0.0},
    {"-0 + -0", -0.0, -0.0, 5, -0.0},
    {"-0 + -0 over negative", -0.0, -0.0, -5, 0.0},
    {"+0 + -0 over negative", 0.0, -0.0, -5, -0.0},
    {"x + -x is +0, over negative", 3, -3, -1, -0.0},
    {"negative weight", -3, 1, -0.5, 4},
    // Infinities and NaN, which the program never feeds in.
    {"inf + 1", infinity, 1, 2, infinity},
    {"-inf + 1", -infinity, 1, 2, -infinity},
    {"1 + -inf over negative", 1, -infinity, -2, infinity},
    {"inf - inf", infinity, -infinity, 1, not_a_number},
    {"inf + inf over negative", infinity, infinity, -1, -infinity},
    {"inf over inf", infinity, 0, infinity, not_a_number},
    {"1 over inf", 1, 0, infinity, 0.0},
    {"-1 over inf", -1, 0, infinity, -0.0},
    {"1 over -inf", 1, 0, -infinity, -0.0},
    {"inf over +0", infinity, 0, 0.0, infinity},
    {"inf over -0", infinity, 0, -0.0, -infinity},
    {"0 over inf", 0.0, 0.0, infinity, 0.0},
    {"NaN first", not_a_number, 1, 1, not_a_number},
    {"NaN second", 1, not_a_number, 1, not_a_number},
    {"NaN weight", 1, 1, not_a_number, not_a_number},
};

template <typename Ratio>
void expect_table(Ratio ratio) {
    for (const Case& c : cases) {
        const double got = ratio(c.first, c.second, c.weight);
        EXPECT_TRUE(same(got, c.expected))
            << c.name << ": " << describe(c.first, c.second, c.weight) << " gave " << hex(got) << ", expected "
            << hex(c.expected);
    }
}

TEST(EdgeRatioTable, Soft) { expect_table(edge_ratio_soft); }

TEST(EdgeRatioTable, Hardware) {
    if (!edge_ratio::hardware_extended_available) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    }
    expect_table(edge_ratio_hardware);
}

TEST(EdgeRatioTable, BuildChoice) { expect_table(edge_ratio::compute_edge_ratio); }

// Random triples, each distribution aimed at one region of the arithmetic.
enum class Spread { bits, cancelling, far_apart, small_integers, near_powers_of_two, range_edges };

const char* spread_name(Spread s) {
    switch (s) {
        case Spread::bits: return "bits";
        case Spread::cancelling: return "cancelling";
        case Spread::far_apart: return "far_apart";
        case Spread::small_integers: return "small_integers";
        case Spread::near_powers_of_two: return "near_powers_of_two";
        case Spread::range_edges: return "range_edges";
    }
    return "unknown";
}

std::string spread_test_name(const testing::TestParamInfo<Spread>& param) { return spread_name(param.param); }

constexpr Spread spreads[] = {Spread::bits,           Spread::cancelling,         Spread::far_apart,
                              Spread::small_integers, Spread::near_powers_of_two, Spread::range_edges};

struct Triple {
    double first;
    double second;
    double weight;
};

class TripleSource {
public:
    TripleSource(Spread spread, std::uint64_t seed) : spread_(spread), random_(seed) {}

    Triple next() {
        switch (spread_) {
            case Spread::bits: return {any_bits(), any_bits(), any_bits()};
            case Spread::cancelling: {
                const double first = finite(any_exponent());
                // A few ulps or a factor of two away, so the sum cancels deeply.
                double second = -nudged(first, 32);
                if (below(4) == 0) {
                    second = -first * (below(2) != 0 ? 2.0 : 0.5);
                }
                return {first, std::isfinite(second) ? second : -first, finite(any_exponent())};
            }
            case Spread::far_apart: return {finite(any_exponent()), finite(any_exponent()), finite(any_exponent())};
            case Spread::small_integers:
                return {static_cast<double>(signed_below(1000)), static_cast<double>(signed_below(1000)),
                        static_cast<double>(signed_below(64))};
            case Spread::near_powers_of_two: {
                const double weight = nudged(std::ldexp(1.0, static_cast<int>(below(2094)) - 1070), 8);
                return {finite(900 + static_cast<int>(below(250))), finite(900 + static_cast<int>(below(250))),
                        below(2) != 0 ? -weight : weight};
            }
            case Spread::range_edges: {
                // Sum exponent minus weight exponent lands near overflow or in
                // the subnormal range and below.
                const int sum_exponent = any_exponent();
                const int second_exponent = std::clamp(sum_exponent - static_cast<int>(below(70)), 0, 2046);
                const int target =
                    below(2) != 0 ? 1010 + static_cast<int>(below(20)) : -1090 + static_cast<int>(below(75));
                const int weight_exponent = std::clamp(sum_exponent - target, 0, 2046);
                return {finite(sum_exponent), finite(second_exponent), finite(weight_exponent)};
            }
        }
        return {};
    }

private:
    std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
    std::int64_t signed_below(std::int64_t bound) {
        return static_cast<std::int64_t>(below(static_cast<std::uint64_t>(2 * bound + 1))) - bound;
    }
    int any_exponent() { return static_cast<int>(below(2047)); }

    // x moved by up to `ulps` representable steps either way.
    double nudged(double x, std::int64_t ulps) {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        return std::bit_cast<double>(bits + static_cast<std::uint64_t>(signed_below(ulps)));
    }

    // Any pattern, NaNs and infinities included; a quarter are pushed into
    // the subnormal range, which plain bits would hit one time in 2048.
    double any_bits() {
        std::uint64_t bits = random_();
        if (below(4) == 0) {
            bits &= 0x800F'FFFF'FFFF'FFFF;
        }
        return std::bit_cast<double>(bits);
    }

    // A finite double of random sign and fraction with the given biased
    // exponent (0 gives a subnormal or zero).
    double finite(int biased_exponent) {
        const std::uint64_t fraction = random_() >> 12;
        const std::uint64_t sign = random_() & 0x8000'0000'0000'0000;
        return std::bit_cast<double>(sign | static_cast<std::uint64_t>(biased_exponent) << 52 | fraction);
    }

    Spread spread_;
    std::mt19937_64 random_;
};

// The triple count comes from the environment so that slow builds, such as
// the sanitizer one, can run fewer.
std::uint64_t random_triple_count() {
    constexpr std::uint64_t fallback = 10'000'000;
    const char* text = std::getenv("EDGE_RATIO_RANDOM_TRIPLES");
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    std::uint64_t count = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), count);
    if (error != std::errc{} || end != view.data() + view.size()) {
        ADD_FAILURE() << "EDGE_RATIO_RANDOM_TRIPLES is not a count: \"" << text << '"';
        return fallback;
    }
    return count;
}

std::uint64_t per_spread(std::uint64_t total) {
    constexpr auto n = std::size(spreads);
    return (total + n - 1) / n;
}

class EdgeRatioRandom : public testing::TestWithParam<Spread> {};

TEST_P(EdgeRatioRandom, SoftMatchesHardwareBitForBit) {
    if (!edge_ratio::hardware_extended_available) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    }
    const std::uint64_t count = per_spread(random_triple_count());
    TripleSource source(GetParam(), 0x5eed'0000 + static_cast<std::uint64_t>(GetParam()));
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Triple t = source.next();
        const double soft = edge_ratio_soft(t.first, t.second, t.weight);
        const double hard = edge_ratio_hardware(t.first, t.second, t.weight);
        if (!same(soft, hard) && ++mismatches <= 10) {
            ADD_FAILURE() << describe(t.first, t.second, t.weight) << ": soft " << hex(soft) << ", hardware "
                          << hex(hard);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << count << " triples";
    RecordProperty("triples", std::to_string(count));
}

INSTANTIATE_TEST_SUITE_P(Spreads, EdgeRatioRandom, testing::ValuesIn(spreads),
                         spread_test_name);

// The two-halves integers that the integer form uses where the compiler has
// no 128-bit type, held to the compiler's own on operands of every size.
TEST(Uint128Pair, MatchesTheBuiltInType) {
    if (!edge_ratio::platform::has_uint128) GTEST_SKIP() << "no built-in 128-bit integer here to compare with";
    using wide = edge_ratio::uint128;
    using pair = edge_ratio::uint128_pair;
    const auto same_value = [](pair p, wide w) {
        return p.high == static_cast<std::uint64_t>(w >> 64) && p.low == static_cast<std::uint64_t>(w);
    };
    std::mt19937_64 rng(128);
    // Operands from one bit to all 128, so carries, borrows and shifts cross
    // the halves.
    const auto operand = [&rng] {
        const int width = 1 + static_cast<int>(rng() % 128);
        const wide w = ((wide{rng()} << 64) | rng()) >> (128 - width);
        return w;
    };
    const auto as_pair = [](wide w) { return pair{static_cast<std::uint64_t>(w >> 64), static_cast<std::uint64_t>(w)}; };
    for (int k = 0; k < 200'000; ++k) {
        const wide a = operand();
        const wide b = operand();
        const int shift = static_cast<int>(rng() % 128);
        const auto d = static_cast<std::uint64_t>(operand() >> 64) | (rng() % 2 == 0 ? 1U : rng());
        const pair pa = as_pair(a);
        const pair pb = as_pair(b);
        ASSERT_TRUE(same_value(pa + pb, a + b));
        ASSERT_TRUE(same_value(pa - pb, a - b));
        ASSERT_TRUE(same_value(pa & pb, a & b));
        ASSERT_TRUE(same_value(pa | pb, a | b));
        ASSERT_TRUE(same_value(pa << shift, a << shift));
        ASSERT_TRUE(same_value(pa >> shift, a >> shift));
        ASSERT_EQ(pa < pb, a < b);
        ASSERT_EQ(pa == pb, a == b);
        if (d != 0 && (a >> 64) < d) {  // quotients of 64 bits, as the integer form divides
            ASSERT_TRUE(same_value(pa / d, a / d));
            ASSERT_TRUE(same_value(pa % d, a % d));
        }
    }
}

#if EDGE_RATIO_HAVE_MPFR

// The same arithmetic from MPFR's correctly rounded operations: 64-bit sum,
// 64-bit quotient, then a 53-bit value with double's exponent range and
// subnormals emulated.
class MpfrRatio {
public:
    MpfrRatio() {
        mpfr_inits2(53, first_, second_, weight_, result_, static_cast<mpfr_ptr>(nullptr));
        mpfr_inits2(64, sum_, quotient_, static_cast<mpfr_ptr>(nullptr));
    }
    ~MpfrRatio() { mpfr_clears(first_, second_, weight_, result_, sum_, quotient_, static_cast<mpfr_ptr>(nullptr)); }
    MpfrRatio(const MpfrRatio&) = delete;
    MpfrRatio& operator=(const MpfrRatio&) = delete;

    double operator()(double first, double second, double weight) {
        mpfr_set_d(first_, first, MPFR_RNDN);
        mpfr_set_d(second_, second, MPFR_RNDN);
        mpfr_set_d(weight_, weight, MPFR_RNDN);
        mpfr_add(sum_, first_, second_, MPFR_RNDN);
        mpfr_div(quotient_, sum_, weight_, MPFR_RNDN);
        int ternary = mpfr_set(result_, quotient_, MPFR_RNDN);
        // Narrow the range only now: the 64-bit steps reach 2^±2100.
        const mpfr_exp_t emin = mpfr_get_emin();
        const mpfr_exp_t emax = mpfr_get_emax();
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        ternary = mpfr_check_range(result_, ternary, MPFR_RNDN);
        mpfr_subnormalize(result_, ternary, MPFR_RNDN);
        const double result = mpfr_get_d(result_, MPFR_RNDN);
        mpfr_set_emin(emin);
        mpfr_set_emax(emax);
        return result;
    }

private:
    mpfr_t first_, second_, weight_, sum_, quotient_, result_;
};

TEST(MpfrReference, AgreesWithTable) {
    MpfrRatio reference;
    expect_table([&](double a, double b, double w) { return reference(a, b, w); });
}

class EdgeRatioMpfr : public testing::TestWithParam<Spread> {};

TEST_P(EdgeRatioMpfr, SoftMatchesMpfr) {
    // A tenth of the hardware comparison's count: MPFR is slower, and this
    // check exists to stand on its own where there is no x87.
    const std::uint64_t count = per_spread(random_triple_count() / 10);
    TripleSource source(GetParam(), 0x3f00'0000 + static_cast<std::uint64_t>(GetParam()));
    MpfrRatio reference;
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Triple t = source.next();
        const double soft = edge_ratio_soft(t.first, t.second, t.weight);
        const double expected = reference(t.first, t.second, t.weight);
        if (!same(soft, expected) && ++mismatches <= 10) {
            ADD_FAILURE() << describe(t.first, t.second, t.weight) << ": soft " << hex(soft) << ", MPFR "
                          << hex(expected);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << count << " triples";
    RecordProperty("triples", std::to_string(count));
}

INSTANTIATE_TEST_SUITE_P(Spreads, EdgeRatioMpfr, testing::ValuesIn(spreads),
                         spread_test_name);

#else

TEST(MpfrReference, Unavailable) {
    GTEST_SKIP() << "built without MPFR (none found for this target, as in a cross build): the integer form "
                    "is not checked against MPFR here";
}

#endif

}  // namespace
