// The two number grammars and the piecewise token reader. Rounding is checked against exact decimals of double
// midpoints built with integer arithmetic, so a parser that truncates
// digits or rounds twice is caught at the halfway points where it goes wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "exact_decimal.hpp"
#include "test_text.hpp"
#include "extended.hpp"
#include "scanner.hpp"

namespace {

using namespace std::literals;
using edge_ratio::number_status;
using edge_ratio::parse_integer;
using edge_ratio::parse_real;
using edge_ratio::test::below;
using edge_ratio::token_accumulator;
using edge_ratio::test::bits;
using edge_ratio::test::hex;
using edge_ratio::test::shown;

constexpr number_status ok = number_status::ok;
constexpr number_status malformed = number_status::malformed;
constexpr number_status out_of_range = number_status::out_of_range;
constexpr double infinity = std::numeric_limits<double>::infinity();

// The decimal one unit of its last place lower.
std::string decrement(std::string s) {
    // Borrows as in subtraction by hand: trailing zeros turn into 9 until a non-zero digit gives
    // one up, so "20.0" becomes "19.9". Length and point stay put, which can leave a leading zero
    // ("10" gives "09"), and the number grammar allows that. The input needs a non-zero digit
    // somewhere, or all its digits would wrap to 9.
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] == '.') continue;
        if (s[i] != '0') {
            --s[i];
            break;
        }
        s[i] = '9';
    }
    return s;
}

// The point makes digits appended afterwards fraction digits. Without it, adding "01" to "3" would
// give 301 and not 3.01.
std::string with_point(const std::string& s) { return s.find('.') == std::string::npos ? s + "." : s; }

// What a correct reader must give for a token, and the check of both
// readers against it.
struct expected_real {
    // The value is compared only when the status is ok, so the 0.0 beside the other statuses is
    // never looked at.
    number_status status;
    double value;
};

// A double that rounds past DBL_MAX is expected as a status, not as an infinity with status ok.
// Both signs of infinity end up here.
expected_real finite_or_out(double x) { return std::isinf(x) ? expected_real{out_of_range, 0.0} : expected_real{ok, x}; }

// Feeds `token` in pieces whose sizes come from `rng`.
template <class Rng>
void feed(token_accumulator& acc, std::string_view token, Rng& rng, std::uint64_t offset = 0) {
    // An empty token never enters the loop, so the accumulator has to give its verdict on "" after
    // start() alone, with no append().
    acc.start(offset);
    std::size_t at = 0;
    while (at < token.size()) {
        const std::size_t left = token.size() - at;
        // Inside the loop at least one byte is left, so left - 1 cannot wrap. The piece is between
        // 1 and 41 bytes and never longer than what remains: with 100 left the draw is 0 to 40,
        // with 1 left it is 0 and the piece is 1.
        std::size_t piece = 1 + std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(left - 1, 40))(rng);
        // About one time in eight the whole rest goes in at once, so long tokens also meet large
        // appends and not only runs of small ones.
        if (rng() % 8 == 0) piece = left;
        acc.append(token.substr(at, piece));
        at += piece;
    }
}

// One generator lives through the whole process, so the cuts differ from token to token. The seed
// is fixed, but the cuts a test sees also depend on which tests drew from it before; a test run
// alone gets others.
std::mt19937_64& shared_rng() {
    static std::mt19937_64 rng(0x5eed);
    return rng;
}

void expect_real(std::string_view token, expected_real want) {
    // Both readers are held to the same expectation through this one lambda. Values are compared
    // through bits() because == would take 0.0 and -0.0 for equal, and the sign of a zero is part
    // of what is expected.
    const auto check = [&](const char* reader, edge_ratio::real_result got) {
        EXPECT_EQ(got.status, want.status) << reader << " on " << shown(token);
        // When the statuses differ the line above has already reported it, and a value without
        // status ok means nothing.
        if (got.status == ok && want.status == ok) {
            EXPECT_EQ(bits(got.value), bits(want.value))
                << reader << " on " << shown(token) << ": " << hex(got.value) << ", want " << hex(want.value);
        }
    };
    check("parse_real", parse_real(token));
    token_accumulator acc;
    feed(acc, token, shared_rng());
    check("token_accumulator", acc.as_real());
}

// The same decimal value spelled another way: point moved, exponent added,
// leading zeros, either exponent letter and sign.
template <class Rng>
std::string respell(const std::string& decimal, Rng& rng) {
    // The input must be unsigned: a sign would be copied in as if it were a digit. Callers put the
    // sign in front of the result instead.
    std::string digits;
    std::size_t point = decimal.find('.');
    // A decimal without a point is read as having it after the last digit.
    if (point == std::string::npos) point = decimal.size();
    for (char c : decimal) {
        if (c != '.') digits += c;
    }
    const auto p = static_cast<long>(point);
    const auto n = static_cast<long>(digits.size());
    // The exponent t to be written: 0 leaves the point alone, p moves it before the first digit, p
    // - 1 leaves one digit before it, p - n makes the digits an integer, and the last is a random
    // shift from -30 to 30. For "12.5", p is 2 and n is 3, giving 12.5, 0.125e2, 1.25e1 and
    // 125e-1.
    const long shifts[] = {0, p, p - 1, p - n, static_cast<long>(rng() % 61) - 30};
    const long t = shifts[rng() % 5];
    const long q = p - t;  // digits before the new point
    std::string out;
    // The new point falls at or before the first digit, so -q zeros fill the gap: "12.5" with t =
    // 4 has q = -2 and becomes 0.00125e4.
    if (q <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-q), '0') + digits;
    } else if (q >= n) {
        // The new point falls at or after the last digit, so zeros pad the integer: "12.5" with t
        // = -3 has q = 5 and becomes 12500e-3.
        out = digits + std::string(static_cast<std::size_t>(q - n), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(q)) + "." + digits.substr(static_cast<std::size_t>(q));
    }
    if (rng() % 3 == 0) out.insert(0, std::string(below(rng, 5), '0'));
    // Only an unmoved point may go without an exponent. With t = 0 it is still written half the
    // time, so that "e0" and "E+0" are tried too.
    if (t != 0 || rng() % 2 == 0) {
        out += rng() % 2 ? 'e' : 'E';
        if (t >= 0 && rng() % 2) out += '+';
        if (t < 0) out += '-';
        // The sign is already out, so only the magnitude follows, sometimes behind leading zeros
        // that must not count towards the size of the exponent.
        out += std::string(rng() % 3 == 0 ? below(rng, 20) : 0, '0') + std::to_string(t < 0 ? -t : t);
    }
    return out;
}

// ---------------------------------------------------------------------------
// parse_integer

TEST(scanner, parse_integer_table) {
    struct row {
        std::string_view token;
        number_status status;
        std::int32_t value;
    };
    // The range is tried on both sides of each end, and the ends differ in magnitude by one:
    // 2147483648 is accepted only with a minus. The long tokens show that leading zeros do not
    // count as digits of magnitude. The lowest value is written as -2147483647 - 1 because
    // 2147483648 does not fit a 32-bit int literal.
    const row rows[] = {
        {"0", ok, 0},
        {"-0", ok, 0},
        {"+0", ok, 0},
        {"7", ok, 7},
        {"+42", ok, 42},
        {"-17", ok, -17},
        {"2147483647", ok, 2147483647},
        {"-2147483648", ok, -2147483647 - 1},
        {"+2147483647", ok, 2147483647},
        {"0000000000000000000000000000002147483647", ok, 2147483647},
        {"-000000000000000000000000000000002147483648", ok, -2147483647 - 1},
        {"0000000000000000000000000000000000000000", ok, 0},
        {"2147483648", out_of_range, 0},
        {"-2147483649", out_of_range, 0},
        {"4294967296", out_of_range, 0},
        {"99999999999", out_of_range, 0},
        {"10000000000", out_of_range, 0},
        {"-10000000000000000000000000000000000000000", out_of_range, 0},
        {"", malformed, 0},
        {"+", malformed, 0},
        {"-", malformed, 0},
        {"+-1", malformed, 0},
        {"--1", malformed, 0},
        {"1x", malformed, 0},
        {"x1", malformed, 0},
        {"1.0", malformed, 0},
        {"1.", malformed, 0},
        {"1e3", malformed, 0},
        {"0x10", malformed, 0},
        {" 1", malformed, 0},
        {"1 ", malformed, 0},
        {"1-", malformed, 0},
        {"1\0002"sv, malformed, 0},
        {"\x80"sv, malformed, 0},
        {"99999999999x", malformed, 0},  // a fault near the start outweighs the range
    };
    for (const row& r : rows) {
        const auto got = parse_integer(r.token);
        EXPECT_EQ(got.status, r.status) << shown(r.token);
        if (r.status == ok) {
            EXPECT_EQ(got.value, r.value) << shown(r.token);
        }
        // A fresh accumulator for each row keeps one row's state out of the next; reuse of a
        // single accumulator is tested further down.
        token_accumulator acc;
        feed(acc, r.token, shared_rng());
        const auto piecewise = acc.as_integer();
        EXPECT_EQ(piecewise.status, r.status) << "token_accumulator on " << shown(r.token);
        if (r.status == ok) {
            EXPECT_EQ(piecewise.value, r.value) << "token_accumulator on " << shown(r.token);
        }
    }
}

// ---------------------------------------------------------------------------
// parse_real

TEST(scanner, parse_real_table) {
    struct row {
        std::string_view token;
        number_status status;
        double value;
    };
    // Inexact results such as 0.1 are given as hex floats, so the readers are not judged by the
    // compiler's own decimal conversion. Values too small become a zero that keeps its sign,
    // values too large are out of range, and a zero mantissa stays zero under whatever exponent.
    // 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2, and goes down to the even
    // neighbour; 9007199254740995 is halfway too and goes up to 2^53 + 4.
    const row rows[] = {
        {"0", ok, 0.0},
        {"-0", ok, -0.0},
        {"+0", ok, 0.0},
        {"-0.0e-5", ok, -0.0},
        {"-.0", ok, -0.0},
        {"1", ok, 1.0},
        {"+1", ok, 1.0},
        {"-1", ok, -1.0},
        {"1.", ok, 1.0},
        {"-1.e2", ok, -100.0},
        {".5", ok, 0.5},
        {"-.5", ok, -0.5},
        {"1e3", ok, 1000.0},
        {"1E3", ok, 1000.0},
        {"1e+3", ok, 1000.0},
        {"1e-3", ok, 0x1.0624dd2f1a9fcp-10},
        {"0.1", ok, 0x1.999999999999ap-4},
        {"0.3", ok, 0x1.3333333333333p-2},
        {"123.456e-2", ok, 0x1.3c0c1fc8f3238p+0},
        {"00000.1000000e0001", ok, 1.0},
        {"1e0000000000000000000000000000005", ok, 1e5},
        {"1e22", ok, 0x1.0f0cf064dd592p+73},
        {"1e23", ok, 0x1.52d02c7e14af6p+76},
        {"9007199254740993", ok, 0x1p53},                  // a tie, to even
        {"9007199254740995", ok, 0x1.0000000000002p+53},  // a tie, to even
        {"1.7976931348623157e308", ok, DBL_MAX},
        {"1.7976931348623158e308", ok, DBL_MAX},
        {"-1.7976931348623158e308", ok, -DBL_MAX},
        {"2.2250738585072014e-308", ok, DBL_MIN},
        {"2.2250738585072011e-308", ok, 0x0.fffffffffffffp-1022},
        {"1e-310", ok, 0x0.012688b70e62bp-1022},
        {"4e-320", ok, 0x0.0000000001fa0p-1022},
        {"4.9406564584124654e-324", ok, 0x1p-1074},
        {"5e-324", ok, 0x1p-1074},
        {"2.4703282292062328e-324", ok, 0x1p-1074},  // just above half the smallest
        {"2.4703282292062327e-324", ok, 0.0},        // just below
        {"-2.4703282292062327e-324", ok, -0.0},
        {"1e-400", ok, 0.0},
        {"-1e-400", ok, -0.0},
        {"1e-99999999999999999999", ok, 0.0},
        {"-1e-99999999999999999999", ok, -0.0},
        {"0e99999999999999999999", ok, 0.0},
        {"-0e99999999999999999999", ok, -0.0},
        {"0.0000e-99999999999999999999", ok, 0.0},
        {"1e309", out_of_range, 0.0},
        {"-1e309", out_of_range, 0.0},
        {"1.7976931348623159e308", out_of_range, 0.0},
        {"-1.7976931348623159e308", out_of_range, 0.0},
        {"1e99999999999999999999", out_of_range, 0.0},
        {"-.1e99999999999999999999", out_of_range, 0.0},
        {"", malformed, 0.0},
        {"+", malformed, 0.0},
        {"-", malformed, 0.0},
        {".", malformed, 0.0},
        {"+.", malformed, 0.0},
        {"-.e1", malformed, 0.0},
        {"e5", malformed, 0.0},
        {".e5", malformed, 0.0},
        {"1e", malformed, 0.0},
        {"1e+", malformed, 0.0},
        {"1e-", malformed, 0.0},
        {"1.2.3", malformed, 0.0},
        {"1..2", malformed, 0.0},
        {"1e5.5", malformed, 0.0},
        {"1e5e5", malformed, 0.0},
        {"1e--5", malformed, 0.0},
        {"+-1", malformed, 0.0},
        {"++1", malformed, 0.0},
        {"1-", malformed, 0.0},
        {"inf", malformed, 0.0},
        {"-inf", malformed, 0.0},
        {"infinity", malformed, 0.0},
        {"nan", malformed, 0.0},
        {"NaN", malformed, 0.0},
        {"0x10", malformed, 0.0},
        {"0x1p3", malformed, 0.0},
        {"1_000", malformed, 0.0},
        {"1,5", malformed, 0.0},
        {" 1", malformed, 0.0},
        {"1 ", malformed, 0.0},
        {"1d0", malformed, 0.0},
        {"1\0002"sv, malformed, 0.0},
        {"\x80"sv, malformed, 0.0},
        {"1e999x", malformed, 0.0},  // a fault near the start outweighs the range
    };
    for (const row& r : rows) expect_real(r.token, {r.status, r.value});
}

// Ties and near-ties at every kind of place: the decimal exactly halfway
// between two doubles goes to the even one, and a non-zero digit however far
// away decides it.
TEST(scanner, parse_real_at_midpoints) {
    std::mt19937_64 rng(20240611);
    std::vector<double> lows = {0.0,    0x1p-1074, 0x1.fffffffffffffp-1023, DBL_MIN, 0x1.fffffffffffffp-1,
                                1.0,    0x1p53,    0x1.0000000000001p+53,   0.1,     1e23,
                                DBL_MAX, std::nextafter(DBL_MAX, 0.0)};
    for (int k = 0; k < 300; ++k) {
        const std::uint64_t field = rng() % 2047;  // never the infinite exponent
        // The field goes above the 52 fraction bits and the sign bit stays clear, so low is never
        // negative and nextafter towards infinity steps away from zero. Field 0 gives subnormals.
        // Negative values are covered below by putting a minus before the text.
        lows.push_back(std::bit_cast<double>((field << 52) | (rng() & ((std::uint64_t{1} << 52) - 1))));
    }
    for (double low : lows) {
        std::uint64_t m;
        int e;
        exact::decompose(low, m, e);
        const double high = std::nextafter(low, infinity);
        // With low = m * 2^e and its neighbour (m + 1) * 2^e, the midpoint is (2m + 1) * 2^(e -
        // 1). For low = 1.0 that is m = 2^52 and e = -52, so the midpoint is 1 + 2^-53. This holds
        // only while e is the exponent of low's last place, so m must not be reduced.
        const std::string mid = exact::decimal(2 * m + 1, e - 1);
        // Of two neighbours exactly one has an even m. For DBL_MAX m is odd, so the tie goes to
        // high, which is infinity and is expected as out of range.
        const double tie = (m % 2 == 0) ? low : high;
        const std::string tail = std::string(1 + below(rng, 1200), '0') + "1";
        // The exact tie, a value just above it and one just below it. For a midpoint of 1.5 these
        // would be 1.5, 1.500...01 and 1.4999...9, where the length of the run decides how far out
        // the deciding digit lies.
        const std::pair<std::string, double> spellings[] = {
            {mid, tie},
            {with_point(mid) + tail, high},
            {with_point(decrement(mid)) + std::string(1 + below(rng, 1200), '9'), low},
        };
        for (const auto& [text, value] : spellings) {
            SCOPED_TRACE("between " + hex(low) + " and " + hex(high));
            // Four spellings per value: plain, negated, respelled, and respelled behind a plus.
            // Rounding to even is symmetric, so negating the text simply negates the expected
            // double.
            expect_real(text, finite_or_out(value));
            expect_real(std::string("-").append(text), finite_or_out(-value));
            expect_real(respell(text, rng), finite_or_out(value));
            expect_real(std::string("+").append(respell(text, rng)), finite_or_out(value));
        }
    }
}

// Very long tokens: the value depends on digits far past any fixed buffer.
TEST(scanner, parse_real_long_tokens) {
    const std::string zeros(100'000, '0');
    // This is 1 + 2^-53, the tie between 1.0 and the next double. Its decimal has a fraction, so
    // zeros and a 1 appended to it add a tiny amount and do not scale it.
    const std::string one_plus_half_ulp = exact::decimal((std::uint64_t{1} << 53) + 1, -53);
    // This is 2^-1075, half of the smallest subnormal: the tie itself goes to zero, and a digit
    // however far behind it lifts the result to 0x1p-1074.
    const std::string half_smallest = exact::decimal(1, -1075);
    // This is an integer and has no point, which is why the row using its decrement adds "."
    // before the nines.
    const std::string dbl_max_half_up = exact::decimal((std::uint64_t{1} << 54) - 1, 970);  // DBL_MAX + ulp/2
    struct row {
        std::string token;
        expected_real want;
    };
    // Exponents here cancel long runs of zeros: in the first row the 1 stands at decimal place
    // 99,991, and 100,000 - 99,991 leaves 1e9. A reader that clamps the exponent before counting
    // the zeros would get these wrong. The rows at the tie above DBL_MAX show the last step of the
    // range: the tie is out of range, and anything below it is DBL_MAX.
    const row rows[] = {
        {"0." + std::string(99'990, '0') + "1e100000", {ok, 1e9}},
        {"0." + std::string(399, '0') + "1e400", {ok, 1.0}},
        {"1" + zeros + "e-100000", {ok, 1.0}},
        {"-" + zeros + "." + zeros, {ok, -0.0}},
        {zeros + "e99999999999999999999", {ok, 0.0}},
        {"0." + std::string(99'999, '9'), {ok, 1.0}},
        {"9007199254740993." + zeros, {ok, 0x1p53}},
        {"9007199254740993." + zeros + "1", {ok, 0x1.0000000000001p+53}},
        {"9007199254740993" + zeros + "1e-100001", {ok, 0x1.0000000000001p+53}},
        {"9007199254740992." + std::string(99'999, '9'), {ok, 0x1p53}},
        {one_plus_half_ulp, {ok, 1.0}},
        {one_plus_half_ulp + zeros + "1", {ok, 0x1.0000000000001p+0}},
        {half_smallest, {ok, 0.0}},
        {half_smallest + zeros + "1", {ok, 0x1p-1074}},
        {"-" + half_smallest + zeros + "1", {ok, -0x1p-1074}},
        {dbl_max_half_up, {out_of_range, 0.0}},
        {decrement(dbl_max_half_up) + "." + std::string(99'999, '9'), {ok, DBL_MAX}},
        {"1" + zeros, {out_of_range, 0.0}},
        {"0." + zeros + "1", {ok, 0.0}},
        {"1" + zeros + "x", {malformed, 0.0}},
    };
    for (const row& r : rows) expect_real(r.token, r.want);
}

// ---------------------------------------------------------------------------
// Where a malformed token stops being a number

TEST(scanner, number_prefix_table) {
    struct row {
        std::string_view token;
        std::size_t integer;  // longest prefix some integer begins with
        std::size_t real;
    };
    // A prefix counts if some number begins with it, even if it is not one yet: "1e+" gives 3 for
    // a real because "1e+5" exists. "-.e1" stops at 2 since an exponent needs a mantissa digit
    // before it, and "1.5" gives 1 for an integer, whose grammar has no point.
    const row rows[] = {
        {"", 0, 0},
        {"x", 0, 0},
        {"+", 1, 1},
        {"+-1", 1, 1},
        {"12", 2, 2},
        {"12x", 2, 2},
        {"1.5", 1, 3},
        {"1.", 1, 2},
        {".", 0, 1},
        {".5", 0, 2},
        {".e1", 0, 1},
        {"-.e1", 1, 2},
        {"1.2.3", 1, 3},
        {"1e", 1, 2},
        {"1e+", 1, 3},
        {"1e+5", 1, 4},
        {"1e+5+", 1, 4},
        {"1e5.0", 1, 3},
        {"1ee", 1, 2},
        {"1E-07x", 1, 5},
        {"1.e5", 1, 4},
        {".5E3", 0, 4},
        {"e5", 0, 0},
        {"inf", 0, 0},
        {"0x10", 1, 1},
        {"1,5", 1, 1},
        {"1\0002"sv, 1, 1},
        {"\xef\xbb\xbf" "3", 0, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(edge_ratio::number_prefix(r.token, edge_ratio::number_kind::integer), r.integer) << shown(r.token);
        EXPECT_EQ(edge_ratio::number_prefix(r.token, edge_ratio::number_kind::real), r.real) << shown(r.token);
    }
}

// The prefix up to the fault can still become a number (it is one, or is
// with a "0" after it), and no longer prefix can: checked against the
// readers themselves, on the prefix with each run of digits made one digit,
// which keeps its grammar but leaves no value out of range.
void expect_prefix_is_longest(std::string_view token, edge_ratio::number_kind kind) {
    const auto can_become_number = [&](std::string_view text) {
        std::string prefix;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Keeps the first digit of each run and drops the others, so "0012.50e999" is tried as
            // "1.1e1". Its out-of-range exponent is gone while the order of signs, points and
            // letters stays.
            if (i > 0 && edge_ratio::is_digit(text[i]) && edge_ratio::is_digit(text[i - 1])) continue;
            prefix += edge_ratio::is_digit(text[i]) ? '1' : text[i];
        }
        // The added digit completes prefixes that only lack one: "", "+", "." and "1e-" are
        // malformed alone but are numbers with a 0 behind them.
        const std::string padded = prefix + "0";
        const auto status = [&](std::string_view t) {
            return kind == edge_ratio::number_kind::integer ? parse_integer(t).status : parse_real(t).status;
        };
        return status(prefix) != malformed || status(padded) != malformed;
    };
    const std::size_t at = edge_ratio::number_prefix(token, kind);
    ASSERT_LE(at, token.size()) << shown(token);
    ASSERT_TRUE(can_become_number(token.substr(0, at))) << shown(token);
    if (at < token.size()) {
        // One byte more is enough to test. A longer prefix also starts with these at + 1 bytes, so
        // it cannot become a number either.
        ASSERT_FALSE(can_become_number(token.substr(0, at + 1))) << shown(token);
    }

    // at_end tells a token that ran out from one with a wrong byte in it. For "1e" as a real, at
    // is 2, at_end is true and byte is the last one, 'e'; for "1x", at is 1 and byte is 'x'. A
    // token that is a valid number also has at_end set.
    const edge_ratio::token_fault fault = edge_ratio::find_fault(token, kind);
    ASSERT_EQ(fault.at, at);
    ASSERT_EQ(fault.at_end, at == token.size());
    if (!token.empty()) {
        ASSERT_EQ(fault.byte, token[fault.at_end ? token.size() - 1 : at]) << shown(token);
    }
}

// The accumulator must have been fed exactly this token since its last start(). The byte is
// compared for an empty token as well, so both ways must agree on it even where there is no byte
// to show.
void expect_same_fault(const token_accumulator& acc, std::string_view token, edge_ratio::number_kind kind) {
    const edge_ratio::token_fault whole = edge_ratio::find_fault(token, kind);
    const edge_ratio::token_fault pieces = acc.fault(kind);
    ASSERT_EQ(pieces.at, whole.at) << shown(token);
    ASSERT_EQ(pieces.at_end, whole.at_end) << shown(token);
    ASSERT_EQ(pieces.byte, whole.byte) << shown(token);
}

// ---------------------------------------------------------------------------
// token_accumulator against the whole-token readers

template <class Rng>
std::string random_digits(Rng& rng, std::size_t count) {
    std::string out;
    // Half the draws are shaped to be awkward: all zeros, all nines, which carry when rounded up,
    // or a 5 followed by zeros with perhaps a 1 at the end, which lies on or just above a half.
    switch (rng() % 6) {
    case 0: return std::string(count, '0');
    case 1: return std::string(count, '9');
    case 2:
        out = std::string(count, '0');
        // A count of 0 leaves the string empty, so the first digit is set only if there is one,
        // and the closing 1 only if it would not overwrite the 5.
        if (count > 0) out[0] = '5';
        if (count > 1 && rng() % 2) out[count - 1] = '1';
        return out;
    default:
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + rng() % 10);
        return out;
    }
}

template <class Rng>
std::size_t random_length(Rng& rng) {
    // A length of 0 matters as much as the long ones: it leaves the integer or fraction part
    // empty, which produces forms like ".5", "1." and a bare ".".
    switch (rng() % 8) {
    case 0: return 0;
    case 1: return 700 + below(rng, 200);  // around what the reader keeps
    case 2: return below(rng, 3000);
    default: return below(rng, 25);
    }
}

template <class Rng>
std::string random_number_token(Rng& rng) {
    std::string t;
    if (rng() % 3 == 0) t += "+-"[rng() % 2];
    if (rng() % 4 == 0) t += std::string(below(rng, 40), '0');
    // Shape 0 is a plain integer with at least one digit and a length near the 32-bit limits,
    // shape 1 may have a fraction, and shapes 2 and 3 carry an exponent as well.
    const unsigned shape = static_cast<unsigned>(rng() % 4);
    t += random_digits(rng, shape == 0 ? 1 + below(rng, 12) : random_length(rng));
    if (shape != 0 && rng() % 3 != 0) t += '.' + random_digits(rng, random_length(rng));
    if (shape >= 2) {
        t += "eE"[rng() % 2];
        if (rng() % 2) t += "+-"[rng() % 2];
        // Exponents are mostly short, so many values stay within or near the range of a double;
        // one in five may be long enough to overflow an integer that is not guarded.
        const std::size_t exponent_digits = rng() % 5 == 0 ? 1 + below(rng, 25) : 1 + below(rng, 3);
        if (rng() % 4 == 0) t += std::string(below(rng, 30), '0');
        t += random_digits(rng, exponent_digits);
    }
    if (rng() % 5 == 0) {  // break it
        static constexpr char bytes[] = "+-.eE0x19 \"\x80";
        // The - 1 leaves out the literal's closing NUL.
        const char b = bytes[rng() % (sizeof bytes - 1)];
        // The position may be one past the end. Inserting there is valid, while replacing and
        // erasing have nothing to act on and are skipped. A changed token can still be a number,
        // so no expectation is attached to it: the whole-token readers decide.
        const std::size_t at = t.empty() ? 0 : below(rng, t.size() + 1);
        switch (rng() % 3) {
        case 0: t.insert(at, 1, b); break;
        case 1: if (at < t.size()) t[at] = b; break;
        default: if (at < t.size()) t.erase(at, 1); break;
        }
    }
    return t;
}

TEST(scanner, token_accumulator_matches_whole_token) {
    std::mt19937_64 rng(7);
    std::vector<std::string> tokens = {"", "+", "-", ".", "0", "-0", "1e", "2147483648", "-2147483648",
                                       std::string(200'000, '1'), "1." + std::string(200'000, '0') + "1e-3"};
    for (int k = 0; k < 30'000; ++k) tokens.push_back(random_number_token(rng));
    for (int k = 0; k < 2'000; ++k) {
        char text[64];
        // Clears the exponent field and puts in one from 0 to 2045, so the value is always finite.
        // The sign and fraction bits stay random, and field 0 gives subnormals and zeros.
        const double x = std::bit_cast<double>((rng() & ~(std::uint64_t{0x7FF} << 52)) | ((rng() % 2046) << 52));
        // Between 1 and 18 significant digits; %g picks plain or exponent form by magnitude, so
        // both are covered and the text stays well within the 64 bytes.
        std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(rng() % 18), x);
        tokens.emplace_back(text);
    }
    token_accumulator acc;  // reused, so start() must clear everything
    for (const std::string& token : tokens) {
        const std::uint64_t offset = rng();
        feed(acc, token, rng, offset);
        ASSERT_EQ(acc.offset(), offset);

        const auto whole_int = parse_integer(token);
        // The same fed accumulator is asked for an integer, then a real, then its head and faults,
        // so none of these calls may use up or change what a later one needs.
        const auto piece_int = acc.as_integer();
        ASSERT_EQ(piece_int.status, whole_int.status) << "as_integer on " << shown(token);
        if (whole_int.status == ok) {
            ASSERT_EQ(piece_int.value, whole_int.value) << shown(token);
        }

        const auto whole_real = parse_real(token);
        const auto piece_real = acc.as_real();
        ASSERT_EQ(piece_real.status, whole_real.status) << "as_real on " << shown(token);
        if (whole_real.status == ok) {
            ASSERT_EQ(bits(piece_real.value), bits(whole_real.value))
                << shown(token) << ": " << hex(piece_real.value) << " vs " << hex(whole_real.value);
        }

        const auto& head = acc.head();
        ASSERT_EQ(head.text(), std::string_view(token).substr(0, edge_ratio::token_head::shown)) << shown(token);
        // Strictly greater: a token of exactly the shown length is complete in the head and must
        // not be marked as cut.
        ASSERT_EQ(head.longer, token.size() > edge_ratio::token_head::shown) << shown(token);

        for (const auto kind : {edge_ratio::number_kind::integer, edge_ratio::number_kind::real}) {
            // A failed ASSERT inside these helpers leaves only the helper, so the loop carries on
            // with the other kind and the remaining tokens.
            expect_prefix_is_longest(token, kind);
            expect_same_fault(acc, token, kind);
        }
    }
}

// A stream stops reading a token at the first prefix that settles it, so
// that an endless bad token ends the run. The prefix must give the verdict
// the whole token has, and must come as soon as the message has what it
// shows (the head and one byte more) or, for digits out of range, once a
// later fault could no longer count.
TEST(scanner, token_accumulator_settles_on_a_prefix) {
    using edge_ratio::verdict_reach;
    // The extra byte is what tells the head that the token is longer than it shows. Settling one
    // byte earlier would lose that from the message.
    constexpr std::size_t head_full = edge_ratio::token_head::shown + 1;
    const std::string ones(6000, '1');
    const std::string nul(6000, '\0');
    struct row {
        std::string token;
        bool real;
        number_status want;      // of the whole token
        std::size_t settled_by;  // bytes read when it must be settled; 0: never
    };
    // A fault inside the head waits for the head to fill: "1e999x" goes wrong at its sixth byte
    // but settles at head_full. A fault after that settles at once, as the x behind 100 ones does
    // at byte 101. Once out-of-range digits have run for verdict_reach bytes the verdict is fixed,
    // so the ".5" after 5000 exponent digits does not turn it into malformed.
    const std::vector<row> rows = {
        {nul, false, malformed, head_full},
        {nul, true, malformed, head_full},
        {"1" + nul, false, malformed, head_full},
        {"1." + nul, true, malformed, head_full},
        {"1e" + nul, true, malformed, head_full},
        {std::string(100, 'x'), true, malformed, head_full},
        {ones, false, out_of_range, verdict_reach},
        {ones, true, out_of_range, 0},  // exponent digits could still bring it back
        {"-" + std::string(6000, '0') + "7", false, ok, 0},
        {ones.substr(0, 100) + "x" + ones, false, malformed, 101},
        {ones.substr(0, 100) + "x" + ones, true, malformed, 101},
        {ones.substr(0, 40) + ".5", false, malformed, 41},
        {"1x", false, malformed, 0},  // the token may go on, and the message shows it
        {ones + "x", false, out_of_range, verdict_reach},
        {"1e" + ones, true, out_of_range, verdict_reach},
        {"1e" + ones.substr(0, 5000) + ".5", true, out_of_range, verdict_reach},
        {"1e999x" + ones.substr(0, 100), true, malformed, head_full},
        {"0e" + ones, true, ok, 0},
        {"1e-" + ones, true, ok, 0},
        {"0." + std::string(5000, '0') + "1e" + ones.substr(0, 4), true, ok, 0},
    };
    for (const row& r : rows) {
        // The whole-token readers have to apply the same reach to late faults, or a token would be
        // judged differently in a stream than in one piece.
        const number_status whole = r.real ? parse_real(r.token).status : parse_integer(r.token).status;
        EXPECT_EQ(whole, r.want) << (r.real ? "parse_real on " : "parse_integer on ") << shown(r.token);
        token_accumulator acc;
        acc.start(0);
        std::size_t settled_at = 0;
        for (std::size_t k = 0; k < r.token.size(); ++k) {
            // One byte at a time, so the first prefix that settles the token is found exactly and
            // not just to within a piece.
            acc.append(std::string_view(r.token).substr(k, 1));
            const number_status now =
                acc.settled(r.real ? edge_ratio::number_kind::real : edge_ratio::number_kind::integer);
            // Here ok means not settled yet, not that the token is a number; more bytes could
            // still change the verdict.
            if (now == ok) {
                ASSERT_EQ(settled_at, 0U) << "unsettled again at " << k + 1 << " on " << shown(r.token);
                continue;
            }
            // From the first settled prefix onwards the status must already be the final one. Out
            // of range first and malformed later would fail here.
            ASSERT_EQ(now, r.want) << "settled at " << k + 1 << " on " << shown(r.token);
            if (settled_at == 0) settled_at = k + 1;
        }
        EXPECT_EQ(settled_at, r.settled_by) << shown(r.token);
        // Bytes kept coming after the token was settled, and the final answer must still be that
        // of the whole token.
        EXPECT_EQ(r.real ? acc.as_real().status : acc.as_integer().status, r.want) << shown(r.token);
    }
}

// ---------------------------------------------------------------------------
// Shared decimal-to-double test data, when the checkout has it.

// The README's real grammar, written out again so the data's other forms
// (hex, inf, nan, ...) are skipped and not mistaken for malformed ones.
bool is_real_grammar(std::string_view s) {
    std::size_t i = 0;
    // Moves the shared position i over a run of digits and returns its length, so a call both
    // advances and counts.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on either side of the point count together: "1." and ".5" pass, while "." and ".e5"
    // stop here.
    if (mantissa == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over rules the text out: "0x10" stops after its 0 with i = 1.
    return i == s.size();
}

TEST(scanner, parse_number_fxx_data) {
    const std::filesystem::path directory = EDGE_RATIO_FXX_DIR;
    // The data is optional, so a missing directory skips the test and does not fail it.
    if (!std::filesystem::is_directory(directory)) GTEST_SKIP() << directory << " is absent";
    std::mt19937_64 rng(1);
    std::size_t checked = 0, skipped = 0, files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        std::size_t line_number = 0;
        while (std::getline(in, line)) {
            ++line_number;
            // F16 F32 F64 STRING
            std::size_t at = 0;
            // Finds the third space. The npos check must come before the next search, because npos
            // + 1 wraps to 0 and the search would start over from the front of the line.
            for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
            if (at == std::string::npos || at < 5 + 9) {
                ADD_FAILURE() << entry.path() << ":" << line_number << ": unreadable line";
                continue;
            }
            const std::string_view text = std::string_view(line).substr(at + 1);
            if (!is_real_grammar(text)) {
                ++skipped;
                continue;
            }
            // In a line with fields of 4, 8 and 16 hex digits the third space is at 4 + 1 + 8 + 1
            // + 16 = 30, so the double's bits are the 16 characters just before it.
            const std::uint64_t f64 = std::stoull(line.substr(at - 16, 16), nullptr, 16);
            const double value = std::bit_cast<double>(f64);
            SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(line_number));
            // Where the data gives an infinity for a decimal that is too large, the readers are
            // expected to say out of range.
            expect_real(text, finite_or_out(value));
            ++checked;
        }
    }
    // A directory that exists but holds no usable lines must fail, or the test would pass without
    // having compared anything.
    EXPECT_GT(files, 0U);
    EXPECT_GT(checked, 0U);
    RecordProperty("checked", static_cast<int>(checked));
    RecordProperty("skipped", static_cast<int>(skipped));
}

}  // namespace
