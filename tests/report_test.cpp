// The answer's text and the quoting of tokens in messages. Two decimals are
// checked against rounding the exact decimal expansion by hand, halves to
// even, so the test does not lean on printf to judge printf.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "exact_decimal.hpp"
#include "report.hpp"

namespace {

using namespace std::literals;
using edge_ratio::format_ratio;

// "I.F" (or "I") rounded to two decimals, halves to even.
std::string two_decimals(const std::string& exact) {
    const std::size_t point = exact.find('.');
    std::string whole = exact.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : exact.substr(point + 1);
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    const char next = fraction[2];
    const bool rest_nonzero = fraction.find_first_not_of('0', 3) != std::string::npos;
    std::string kept = whole + fraction.substr(0, 2);
    const bool up = next > '5' || (next == '5' && (rest_nonzero || (kept.back() - '0') % 2 == 1));
    if (up) {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[i - 1];
        }
    }
    return kept.substr(0, kept.size() - 2) + "." + kept.substr(kept.size() - 2);
}

TEST(report, format_ratio_table) {
    struct row {
        double value;
        std::string_view text;
    };
    const row rows[] = {
        {0.0, "0.00"},
        {0x1p-1074, "0.00"},
        {DBL_MIN, "0.00"},
        {0.125, "0.12"},  // exact halves go to the even digit
        {0.375, "0.38"},
        {0.625, "0.62"},
        {0.875, "0.88"},
        {1.125, "1.12"},
        {1e15 + 0.125, "1000000000000000.12"},
        {2.675, "2.67"},  // 2.67499999...: below the half
        {0.005, "0.01"},  // 0.00500000000000000010...: above it
        {0.015, "0.01"},
        {0.025, "0.03"},
        {0.045, "0.04"},
        {1.005, "1.00"},
        {0.995, "0.99"},
        {99.995, "100.00"},  // 99.99500000000000454...: up, and the carry runs through
        {9.999, "10.00"},
        {0.5, "0.50"},
        {1.0, "1.00"},
        {3.0, "3.00"},
        {1e20, "100000000000000000000.00"},
        {0x1p53, "9007199254740992.00"},
        {0x1p64, "18446744073709551616.00"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const row& r : rows) EXPECT_EQ(format_ratio(r.value), r.text) << std::hexfloat << r.value;
}

// Every integer digit of the largest doubles, no exponent.
TEST(report, format_ratio_huge_values) {
    const std::string dbl_max = format_ratio(DBL_MAX);
    EXPECT_EQ(dbl_max.size(), 309U + 3U);
    EXPECT_EQ(dbl_max, exact::decimal(DBL_MAX) + ".00");
    EXPECT_EQ(dbl_max.substr(0, 20), "17976931348623157081");
    EXPECT_EQ(format_ratio(1e300), exact::decimal(1e300) + ".00");
    EXPECT_EQ(format_ratio(0x1.c7b1f3cac7433p+1020).size(), 308U + 3U);
}

// Random values over the whole range against rounding done by hand.
TEST(report, format_ratio_matches_exact_rounding) {
    std::mt19937_64 rng(2675);
    for (int k = 0; k < 20'000; ++k) {
        double x;
        switch (k % 4) {
        case 0: x = std::bit_cast<double>(rng() % 0x7FF0000000000000ULL); break;  // any finite, any size
        case 1: x = static_cast<double>(rng() % 100'000) / 8.0; break;            // many exact halves
        case 2: x = static_cast<double>(rng() % 1'000'000) / 1000.0; break;        // near the halves
        default: x = std::bit_cast<double>(0x3F00000000000000ULL + rng() % 0x0900000000000000ULL); break;
        }
        ASSERT_EQ(format_ratio(x), two_decimals(exact::decimal(x))) << std::hexfloat << x;
    }
}

TEST(report, quote_token_table) {
    struct row {
        std::string_view token;
        std::string_view quoted;
    };
    const std::string a32(32, 'a');
    const std::string high32(32, '\x80');
    std::string high32_escaped;
    for (int i = 0; i < 32; ++i) high32_escaped += "\\x80";
    const std::string long_with_quote = std::string(31, 'a') + "\"b";
    // Built by appending: GCC 12 warns falsely on "literal" + std::string&&.
    std::string cut_at_quote = "\"";
    cut_at_quote.append(31, 'a').append("\\\"...\"");
    const std::string a32_quoted = "\"" + a32 + "\"";
    const std::string a32_cut = "\"" + a32 + "...\"";
    const std::string high_cut = "\"" + high32_escaped + "...\"";
    const std::string a100 = std::string(100, 'a');
    const std::string a33 = a32 + "b";
    const std::string high33 = high32 + "x";
    const row rows[] = {
        {"x", "\"x\""},
        {"", "\"\""},
        {"1.2.3", "\"1.2.3\""},
        {"!~", "\"!~\""},  // the ends of the printable range
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\0"sv, "\"\\x00\""},
        {"1\0002"sv, "\"1\\x002\""},
        {"\x1f", "\"\\x1f\""},
        {"\x7f", "\"\\x7f\""},
        {"\x80", "\"\\x80\""},
        {"\xff", "\"\\xff\""},
        {"\xc3\xa9", "\"\\xc3\\xa9\""},
        {a32, a32_quoted},  // 32 bytes are shown whole
        {a33, a32_cut},
        {a100, a32_cut},
        {high33, high_cut},                 // cut by bytes, before escaping
        {long_with_quote, cut_at_quote},  // the 32nd byte is the quote
    };
    for (const row& r : rows) {
        edge_ratio::token_head head;
        head.assign(r.token);
        EXPECT_EQ(edge_ratio::quote_token(head), r.quoted) << r.token;
    }
}

// A token that reaches the head in pieces shows as if assigned whole.
TEST(report, quote_token_of_appended_pieces) {
    const std::string token = "12345678901234567890\"\\\x01" + std::string(20, 'z');
    std::mt19937_64 rng(5);
    edge_ratio::token_head whole;
    whole.assign(token);
    for (int k = 0; k < 200; ++k) {
        edge_ratio::token_head head;
        head.assign({});
        for (std::size_t at = 0; at < token.size();) {
            const std::size_t piece = std::min<std::size_t>(token.size() - at, static_cast<std::size_t>(1 + rng() % 10));
            head.append(std::string_view(token).substr(at, piece));
            at += piece;
        }
        ASSERT_EQ(edge_ratio::quote_token(head), edge_ratio::quote_token(whole));
    }
    EXPECT_TRUE(whole.longer);
    EXPECT_EQ(whole.text(), std::string_view(token).substr(0, 32));
}

}  // namespace
