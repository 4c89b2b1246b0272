// The two number grammars, the piecewise token reader, the fast paths and
// the token counter. Rounding is checked against exact decimals of double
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
#include "extended.hpp"
#include "fast_numbers.hpp"
#include "scanner.hpp"

namespace {

using namespace std::literals;
using edge_ratio::number_status;
using edge_ratio::parse_integer;
using edge_ratio::parse_real;
using edge_ratio::token_accumulator;

constexpr number_status ok = number_status::ok;
constexpr number_status malformed = number_status::malformed;
constexpr number_status out_of_range = number_status::out_of_range;
constexpr double infinity = std::numeric_limits<double>::infinity();

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Long tokens would flood a failure message; their start and length do.
std::string shown(std::string_view token) {
    std::string out = "\"";
    out += token.substr(0, token.size() <= 80 ? 80 : 60);
    out += token.size() <= 80 ? "\"" : "...\" (" + std::to_string(token.size()) + " bytes)";
    return out;
}

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

// The decimal one unit of its last place lower.
std::string decrement(std::string s) {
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

std::string with_point(const std::string& s) { return s.find('.') == std::string::npos ? s + "." : s; }

// What a correct reader must give for a token, and the check of both
// readers against it.
struct expected_real {
    number_status status;
    double value;
};

expected_real finite_or_out(double x) { return std::isinf(x) ? expected_real{out_of_range, 0.0} : expected_real{ok, x}; }

// Feeds `token` in pieces whose sizes come from `rng`.
template <class Rng>
void feed(token_accumulator& acc, std::string_view token, Rng& rng, std::uint64_t offset = 0) {
    acc.start(offset);
    std::size_t at = 0;
    while (at < token.size()) {
        const std::size_t left = token.size() - at;
        std::size_t piece = 1 + std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(left - 1, 40))(rng);
        if (rng() % 8 == 0) piece = left;
        acc.append(token.substr(at, piece));
        at += piece;
    }
}

std::mt19937_64& shared_rng() {
    static std::mt19937_64 rng(0x5eed);
    return rng;
}

void expect_real(std::string_view token, expected_real want) {
    const auto check = [&](const char* reader, edge_ratio::real_result got) {
        EXPECT_EQ(got.status, want.status) << reader << " on " << shown(token);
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
    std::string digits;
    std::size_t point = decimal.find('.');
    if (point == std::string::npos) point = decimal.size();
    for (char c : decimal) {
        if (c != '.') digits += c;
    }
    const auto p = static_cast<long>(point);
    const auto n = static_cast<long>(digits.size());
    const long shifts[] = {0, p, p - 1, p - n, static_cast<long>(rng() % 61) - 30};
    const long t = shifts[rng() % 5];
    const long q = p - t;  // digits before the new point
    std::string out;
    if (q <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-q), '0') + digits;
    } else if (q >= n) {
        out = digits + std::string(static_cast<std::size_t>(q - n), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(q)) + "." + digits.substr(static_cast<std::size_t>(q));
    }
    if (rng() % 3 == 0) out.insert(0, std::string(rng() % 5, '0'));
    if (t != 0 || rng() % 2 == 0) {
        out += rng() % 2 ? 'e' : 'E';
        if (t >= 0 && rng() % 2) out += '+';
        if (t < 0) out += '-';
        out += std::string(rng() % 3 == 0 ? rng() % 20 : 0, '0') + std::to_string(t < 0 ? -t : t);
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
        {"99999999999x", malformed, 0},  // the shape is checked before the range
    };
    for (const row& r : rows) {
        const auto got = parse_integer(r.token);
        EXPECT_EQ(got.status, r.status) << shown(r.token);
        if (r.status == ok) {
            EXPECT_EQ(got.value, r.value) << shown(r.token);
        }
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
        {"1e999x", malformed, 0.0},  // the shape is checked before the range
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
        lows.push_back(std::bit_cast<double>((field << 52) | (rng() & ((std::uint64_t{1} << 52) - 1))));
    }
    for (double low : lows) {
        std::uint64_t m;
        int e;
        exact::decompose(low, m, e);
        const double high = std::nextafter(low, infinity);
        const std::string mid = exact::decimal(2 * m + 1, e - 1);
        const double tie = (m % 2 == 0) ? low : high;
        const std::string tail = std::string(1 + rng() % 1200, '0') + "1";
        const std::pair<std::string, double> spellings[] = {
            {mid, tie},
            {with_point(mid) + tail, high},
            {with_point(decrement(mid)) + std::string(1 + rng() % 1200, '9'), low},
        };
        for (const auto& [text, value] : spellings) {
            SCOPED_TRACE("between " + hex(low) + " and " + hex(high));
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
    const std::string one_plus_half_ulp = exact::decimal((std::uint64_t{1} << 53) + 1, -53);
    const std::string half_smallest = exact::decimal(1, -1075);
    const std::string dbl_max_half_up = exact::decimal((std::uint64_t{1} << 54) - 1, 970);  // DBL_MAX + ulp/2
    struct row {
        std::string token;
        expected_real want;
    };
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
// token_accumulator against the whole-token readers

template <class Rng>
std::string random_digits(Rng& rng, std::size_t count) {
    std::string out;
    switch (rng() % 6) {
    case 0: return std::string(count, '0');
    case 1: return std::string(count, '9');
    case 2:
        out = std::string(count, '0');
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
    switch (rng() % 8) {
    case 0: return 0;
    case 1: return 700 + rng() % 200;  // around what the reader keeps
    case 2: return rng() % 3000;
    default: return rng() % 25;
    }
}

template <class Rng>
std::string random_number_token(Rng& rng) {
    std::string t;
    if (rng() % 3 == 0) t += "+-"[rng() % 2];
    if (rng() % 4 == 0) t += std::string(rng() % 40, '0');
    const unsigned shape = static_cast<unsigned>(rng() % 4);
    t += random_digits(rng, shape == 0 ? 1 + rng() % 12 : random_length(rng));
    if (shape != 0 && rng() % 3 != 0) t += '.' + random_digits(rng, random_length(rng));
    if (shape >= 2) {
        t += "eE"[rng() % 2];
        if (rng() % 2) t += "+-"[rng() % 2];
        const std::size_t exponent_digits = rng() % 5 == 0 ? 1 + rng() % 25 : 1 + rng() % 3;
        if (rng() % 4 == 0) t += std::string(rng() % 30, '0');
        t += random_digits(rng, exponent_digits);
    }
    if (rng() % 5 == 0) {  // break it
        static constexpr char bytes[] = "+-.eE0x19 \"\x80";
        const char b = bytes[rng() % (sizeof bytes - 1)];
        const std::size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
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
        const double x = std::bit_cast<double>((rng() & ~(std::uint64_t{0x7FF} << 52)) | ((rng() % 2046) << 52));
        std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(rng() % 18), x);
        tokens.emplace_back(text);
    }
    token_accumulator acc;  // reused, so start() must clear everything
    for (const std::string& token : tokens) {
        const std::uint64_t offset = rng();
        feed(acc, token, rng, offset);
        ASSERT_EQ(acc.offset(), offset);

        const auto whole_int = parse_integer(token);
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
        ASSERT_EQ(head.longer, token.size() > edge_ratio::token_head::shown) << shown(token);
    }
}

// ---------------------------------------------------------------------------
// Fast paths

// The token, a space, then garbage up to exactly the 8 bytes past the
// token's end that the fast paths may read; a sanitizer build catches more.
class padded {
public:
    padded(std::string_view token, std::mt19937_64& rng)
        : size_(token.size()), bytes_(new char[token.size() + 8]) {
        std::copy(token.begin(), token.end(), bytes_.get());
        bytes_[size_] = " \n\t\r"[rng() % 4];
        static constexpr char junk[] = "0123456789.eE+- x";
        for (std::size_t i = size_ + 1; i < size_ + 8; ++i) bytes_[i] = junk[rng() % (sizeof junk - 1)];
    }
    const char* data() const { return bytes_.get(); }
    const char* end() const { return bytes_.get() + size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// Either nullptr, or the end of the token and parse_integer's value.
bool node_number_agrees(std::string_view token, std::mt19937_64& rng, bool& accepted) {
    const padded buffer(token, rng);
    std::uint32_t value = 0xDEADBEEF;
    const std::uint32_t length = edge_ratio::fast::short_number(buffer.data(), value);
    accepted = length != 0;
    if (!accepted) return true;
    const char* end = buffer.data() + length;
    const auto reference = parse_integer(token);
    return end == buffer.end() && reference.status == ok && reference.value >= 0 &&
           value == static_cast<std::uint32_t>(reference.value);
}

bool weight_agrees(std::string_view token, std::mt19937_64& rng, bool& accepted, std::string& detail) {
    const padded buffer(token, rng);
    double value = 12345.0;
    const char* end = edge_ratio::fast::weight(buffer.data(), value);
    accepted = end != nullptr;
    if (end == nullptr) return true;
    const auto reference = parse_real(token);
    detail = hex(value) + " vs " + hex(reference.value);
    return end == buffer.end() && reference.status == ok && bits(value) == bits(reference.value);
}

// The estimates read up to 32 bytes before the token and 96 from its start:
// junk fills both sides, and the buffer ends there for a sanitizer to see.
bool estimate_agrees(std::string_view token, std::mt19937_64& rng, bool& accepted, std::string& detail) {
    constexpr std::size_t before = 32;
    const std::size_t size = before + std::max<std::size_t>(token.size() + 1, 96);  // the fast readers' reach
    const std::unique_ptr<char[]> bytes(new char[size]);
    static constexpr char junk[] = "0123456789.eE+- x";
    for (std::size_t i = 0; i < size; ++i) bytes[i] = junk[rng() % (sizeof junk - 1)];
    char* s = bytes.get() + before;
    std::copy(token.begin(), token.end(), s);
    s[token.size()] = " \n\t\r"[rng() % 4];
    const auto reference = parse_real(token);
    const auto close = [&](double estimate, double bound) {
        return reference.status == ok && std::signbit(estimate) == std::signbit(reference.value) &&
               (estimate == 0) == (reference.value == 0) &&
               std::fabs(estimate - reference.value) <= std::fabs(reference.value) * bound;
    };
    double estimate = 12345.0;
    const char* end = edge_ratio::fast::decimal_estimate(s, estimate);
    accepted = end != nullptr;
    detail = hex(estimate) + " vs " + hex(reference.value);
    if (accepted && (end != s + token.size() || !close(estimate, 0x1p-40))) return false;
    // The form that knows the token's length takes the same tokens up to 16
    // bytes, all of whose digits fit 64 bits, but no exponents.
    if (token.empty() || token.size() > 16 || token.find_first_of("eE") != std::string_view::npos) return true;
    double short_estimate = 12345.0;
    const bool short_accepted =
        edge_ratio::fast::short_decimal_estimate(s, static_cast<unsigned>(token.size()), short_estimate);
    detail += "; length known: " + hex(short_estimate);
    return short_accepted == accepted && (!short_accepted || close(short_estimate, 0x1p-50));
}

// A decimal of at most 19 digits lying exactly halfway between two doubles
// above 2^52 (an odd 54-bit significand times a power of two), with the
// point placed somewhere that keeps it exact.
std::string fast_tie(std::mt19937_64& rng) {
    for (;;) {
        const std::uint64_t odd = (std::uint64_t{1} << 53) | (rng() & ((std::uint64_t{1} << 53) - 1)) | 1U;
        if (rng() % 2) {
            const unsigned twos = static_cast<unsigned>(rng() % 10);
            if (odd > 9'999'999'999'999'999'999ULL >> twos) continue;
            const std::string digits = std::to_string(odd << twos);
            const std::size_t shift = rng() % 4;  // written as D.DDDeK
            if (shift == 0) return digits;
            return digits.substr(0, digits.size() - shift) + "." + digits.substr(digits.size() - shift) + "e" +
                   std::to_string(shift);
        }
        // odd / 2^k = odd * 5^k / 10^k
        const unsigned k = 1 + static_cast<unsigned>(rng() % 4);
        std::uint64_t m = odd;
        bool fits = true;
        for (unsigned i = 0; i < k; ++i) {
            if (m > 9'999'999'999'999'999'999ULL / 5) fits = false;
            m *= 5;
        }
        if (!fits) continue;
        const std::string digits = std::to_string(m);
        return digits.substr(0, digits.size() - k) + "." + digits.substr(digits.size() - k);
    }
}

std::string random_fast_weight(std::mt19937_64& rng) {
    if (rng() % 10 == 0) return fast_tie(rng);
    std::string t;
    switch (rng() % 6) {
    case 0: t += '-'; break;
    case 1: if (rng() % 4 == 0) t += '+'; break;
    default: break;
    }
    if (rng() % 6 == 0) t += std::string(1 + rng() % 4, '0');
    const std::size_t total = rng() % 3 == 0 ? 17 : 1 + rng() % 25;
    const std::size_t before = rng() % 3 == 0 ? total : rng() % (total + 1);
    for (std::size_t i = 0; i < total; ++i) {
        if (i == before) t += '.';
        t += static_cast<char>('0' + rng() % 10);
    }
    if (before == total && rng() % 4 == 0) t += '.';
    if (rng() % 3 == 0) {
        t += "eE"[rng() % 2];
        if (rng() % 2) t += "+-"[rng() % 2];
        const std::size_t exponent_digits = rng() % 6 == 0 ? rng() % 6 : 1 + rng() % 2;
        for (std::size_t i = 0; i < exponent_digits; ++i) t += static_cast<char>('0' + rng() % (i == 0 ? 4U : 10U));
    }
    if (rng() % 15 == 0) t.insert(rng() % (t.size() + 1), 1, ".xe-"[rng() % 4]);
    return t;
}

TEST(scanner, fast_short_number_agrees_or_declines) {
    std::mt19937_64 rng(99);
    for (int k = 0; k < 200'000; ++k) {
        std::string t;
        if (rng() % 8 == 0) t += "+-"[rng() % 2];
        if (rng() % 5 == 0) t += std::string(rng() % 4, '0');
        const std::size_t digits = 1 + rng() % 11;
        for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
        if (rng() % 10 == 0) t.insert(rng() % (t.size() + 1), 1, ".xe+"[rng() % 4]);
        bool accepted;
        ASSERT_TRUE(node_number_agrees(t, rng, accepted)) << shown(t);
    }
    for (std::string_view common : {"1", "7", "42", "123", "1000", "0999"}) {
        bool accepted;
        ASSERT_TRUE(node_number_agrees(common, rng, accepted)) << common;
        EXPECT_TRUE(accepted) << "declined " << common;
    }
}

TEST(scanner, fast_weight_agrees_or_declines) {
    std::mt19937_64 rng(4242);
    std::size_t accepted_count = 0;
    constexpr int count = 400'000;
    for (int k = 0; k < count; ++k) {
        const std::string t = random_fast_weight(rng);
        bool accepted;
        std::string detail;
        ASSERT_TRUE(weight_agrees(t, rng, accepted, detail)) << shown(t) << ": " << detail;
        accepted_count += accepted ? 1 : 0;
    }
    // A fast path that declined nearly everything would pass the loop above.
    EXPECT_GT(accepted_count, std::size_t{count / 4});

    // Shapes the record loop meets all the time. Past 2^53 or 1e22 only the
    // hardware extended form takes them.
    std::vector<std::string_view> common = {"0",   "-0",  "1",     "123",     "-4.25",    "0.5",      "1.",
                                            ".25", "1e5", "2.5E-3", "-7.125e+2", "1000000", "3.14159265358979",
                                            "9007199254740992", "0.000001"};
    if (!edge_ratio::use_soft_extended) {
        common.insert(common.end(), {"0.12345678901234567", "1234567890123456.7", "-98765.432109876543", "1e25"});
    }
    for (std::string_view t : common) {
        bool accepted;
        std::string detail;
        ASSERT_TRUE(weight_agrees(t, rng, accepted, detail)) << t << ": " << detail;
        EXPECT_TRUE(accepted) << "declined " << t;
    }
}

TEST(scanner, fast_decimal_estimate_is_close_or_declines) {
    if (!edge_ratio::fast::decimal_available) GTEST_SKIP() << "no fast form on this machine";
    std::mt19937_64 rng(2718);
    std::size_t accepted_count = 0;
    constexpr int count = 400'000;
    for (int k = 0; k < count; ++k) {
        std::string t = random_fast_weight(rng);
        // Long fractions, with and without leading zeros, as full-precision
        // reals of small values are written.
        if (k % 4 == 0) {
            t = (rng() % 2 ? "0.000" : std::to_string(rng() % 100000) + ".");
            for (std::size_t i = 0, n = 1 + rng() % 30; i < n; ++i) t += static_cast<char>('0' + rng() % 10);
        }
        bool accepted;
        std::string detail;
        ASSERT_TRUE(estimate_agrees(t, rng, accepted, detail)) << shown(t) << ": " << detail;
        accepted_count += accepted ? 1 : 0;
    }
    EXPECT_GT(accepted_count, std::size_t{count / 4});

    struct shape {
        std::string_view token;
        bool accepted;
    };
    static constexpr shape shapes[] = {
        {"0", true}, {"-0", true}, {"+7", true}, {"0.0", true}, {"-893.259", true}, {".5", true}, {"5.", true},
        {"53651.984889213097", true}, {"0.00017660913069223195", true}, {"1234567890123456.5", true},
        {"0.00000000000000000000000000000001", false},  // longer than 31 bytes
        {"12345678901234567.5", false},                  // 17 digits before the point
        {"99999999999999999999", false},                 // past 64 bits
        {"1e5", true}, {"4.6483681274159767E+14", true}, {"1.1993220811197330e-18", true}, {"-2.5e-290", true},
        {"0e999", true}, {"1e400", false}, {"1e-400", false}, {"1e1234", false}, {"1e", false}, {"1e+", false},
        {"1.5e-3x", false}, {"e5", false},
        {".", false}, {"-", false}, {"-.", false}, {"1.2.3", false}, {"--1", false}, {"1-", false},
        {"0x10", false}, {"1,5", false},
    };
    for (const shape& c : shapes) {
        bool accepted;
        std::string detail;
        ASSERT_TRUE(estimate_agrees(c.token, rng, accepted, detail)) << c.token << ": " << detail;
        EXPECT_EQ(accepted, c.accepted) << c.token;
    }
}

// Four weights at a time, as the record loop lays them out, against the
// one-token form: the same tokens taken, each estimate close.
TEST(scanner, fast_estimate_weights_matches_one_at_a_time) {
    if (!edge_ratio::fast::decimal_available) GTEST_SKIP() << "no fast form on this machine";
    std::mt19937_64 rng(161803);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t records = 1 + rng() % 40;
        const std::size_t lead = rng() % 24;  // bytes before the batch that may be read
        std::string text(lead, 'x');
        std::vector<std::uint16_t> starts, ends;
        std::vector<std::string> weights;
        for (std::size_t r = 0; r < records; ++r) {
            const std::string candidate = random_fast_weight(rng);
            const bool one_token = !candidate.empty() && candidate.find_first_of(" \t\n\v\f\r") == std::string::npos;
            const std::string w = one_token ? candidate : std::string(1, '7');
            const std::string_view fields[] = {"1", "2", w};
            for (const std::string_view field : fields) {
                starts.push_back(static_cast<std::uint16_t>(text.size() - lead));
                text.append(field);
                ends.push_back(static_cast<std::uint16_t>(text.size() - lead));
                text.push_back(rng() % 2 ? ' ' : '\n');
            }
            weights.push_back(w);
        }
        text.append(64, ' ');
        std::vector<double> estimates(records + 4);
        const char* batch = text.data() + lead;
        edge_ratio::fast::estimate_weights(batch, starts.data(), ends.data(), records,
                                           static_cast<std::ptrdiff_t>(lead), estimates.data());
        for (std::size_t r = 0; r < records; ++r) {
            const std::string& w = weights[r];
            const char* token = batch + starts[3 * r + 2];
            double one = 0.0;
            const bool near_floor = static_cast<std::ptrdiff_t>(ends[3 * r + 2]) + static_cast<std::ptrdiff_t>(lead) < 16;
            const bool taken = w.size() <= 16 && !near_floor &&
                               edge_ratio::fast::short_decimal_estimate(token, static_cast<unsigned>(w.size()), one);
            const double got = estimates[r];
            ASSERT_EQ(taken, !std::isnan(got)) << shown(w) << " in round " << round;
            if (!taken) continue;
            const auto reference = parse_real(w);
            ASSERT_EQ(reference.status, ok) << shown(w);
            EXPECT_EQ(std::signbit(got), std::signbit(reference.value)) << shown(w);
            EXPECT_EQ(got == 0, reference.value == 0) << shown(w);
            EXPECT_LE(std::fabs(got - reference.value), std::fabs(reference.value) * 0x1p-48) << shown(w) << " " << hex(got);
        }
    }
}

// ---------------------------------------------------------------------------
// count_range

TEST(scanner, count_range_matches_byte_loop) {
    std::mt19937_64 rng(31337);
    static constexpr char pool[] = "  \n\n\t\v\f\rab1.\x80";
    for (int k = 0; k < 20'000; ++k) {
        const std::size_t size = k % 50 == 0 ? 4096 + rng() % 4096 : rng() % 200;
        const std::size_t lead = rng() % 16;  // every alignment
        std::unique_ptr<char[]> storage(new char[lead + size + 1]);
        char* data = storage.get() + lead;
        const unsigned mode = static_cast<unsigned>(rng() % 3);  // mostly spaces, mostly tokens, mixed
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t pick = rng() % (sizeof pool - 1);
            data[i] = mode == 0 ? (rng() % 8 ? ' ' : pool[pick]) : mode == 1 ? (rng() % 8 ? 'x' : pool[pick]) : pool[pick];
        }
        const bool space_before = rng() % 2;

        edge_ratio::range_counts want;
        bool previous = space_before;
        for (std::size_t i = 0; i < size; ++i) {
            const bool space = data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\v' ||
                               data[i] == '\f' || data[i] == '\r';
            if (!space && previous) ++want.tokens;
            if (data[i] == '\n') {
                ++want.newlines;
                want.last_newline = i;
            }
            previous = space;
        }
        const auto got = edge_ratio::count_range(data, size, space_before);
        ASSERT_EQ(got.tokens, want.tokens) << "size " << size << " lead " << lead;
        ASSERT_EQ(got.newlines, want.newlines) << "size " << size << " lead " << lead;
        ASSERT_EQ(got.last_newline, want.last_newline) << "size " << size << " lead " << lead;
    }
}

// ---------------------------------------------------------------------------
// Shared decimal-to-double test data, when the checkout has it.

// The README's real grammar, written out again so the data's other forms
// (hex, inf, nan, ...) are skipped and not mistaken for malformed ones.
bool is_real_grammar(std::string_view s) {
    std::size_t i = 0;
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
    if (mantissa == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

TEST(scanner, parse_number_fxx_data) {
    const std::filesystem::path directory = EDGE_RATIO_FXX_DIR;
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
            const std::uint64_t f64 = std::stoull(line.substr(at - 16, 16), nullptr, 16);
            const double value = std::bit_cast<double>(f64);
            SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(line_number));
            expect_real(text, finite_or_out(value));
            ++checked;
        }
    }
    EXPECT_GT(files, 0U);
    EXPECT_GT(checked, 0U);
    RecordProperty("checked", static_cast<int>(checked));
    RecordProperty("skipped", static_cast<int>(skipped));
}

}  // namespace
