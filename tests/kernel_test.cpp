// Every kernel this CPU runs, held to the general grammar token by token
// and to the plain scan on problems of every shape of number and layout.
// A kernel the CPU cannot run is skipped, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "extended.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "report.hpp"
#include "scanner.hpp"
#include "simple_solver.hpp"
#include "test_text.hpp"

namespace {

using edge_ratio::kernel;
using edge_ratio::number_status;
using edge_ratio::parse_integer;
using edge_ratio::parse_real;
using edge_ratio::test::below;
using edge_ratio::test::bits;
using edge_ratio::test::hex;
using edge_ratio::test::shown;

constexpr number_status ok = number_status::ok;

class each_kernel : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (edge_ratio::find_kernel(GetParam()) == nullptr) GTEST_SKIP() << "this CPU cannot run " << GetParam();
    }
    // Set up has made sure there is one.
    static const kernel& wanted() { return *edge_ratio::find_kernel(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(kernels, each_kernel,
                         ::testing::Values("portable", "avx2", "avx512", "avx2-vbmi2", "avx2-vbmi2-wide"));

// The token, a space, then garbage up to exactly the reach of the fast
// paths (8 bytes past the token's end, and at least reader_reach from its
// start); a sanitizer build catches a read further on.
class padded {
public:
    padded(std::string_view token, std::mt19937_64& rng)
        : size_(token.size()), bytes_(new char[reach(token.size())]) {
        std::copy(token.begin(), token.end(), bytes_.get());
        bytes_[size_] = " \n\t\r"[rng() % 4];
        static constexpr char junk[] = "0123456789.eE+- x";
        for (std::size_t i = size_ + 1; i < reach(size_); ++i) bytes_[i] = junk[rng() % (sizeof junk - 1)];
    }
    static std::size_t reach(std::size_t size) { return std::max(size + 8, edge_ratio::reader_reach); }
    const char* data() const { return bytes_.get(); }
    const char* end() const { return bytes_.get() + size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// Either nullptr, or the end of the token and parse_integer's value.
bool node_number_agrees(const kernel& k, std::string_view token, std::mt19937_64& rng, bool& accepted) {
    const padded buffer(token, rng);
    std::uint32_t value = 0xDEADBEEF;
    const char* end = k.read_node(buffer.data(), value);
    accepted = end != nullptr;
    if (!accepted) return true;
    const auto reference = parse_integer(token);
    return end == buffer.end() && reference.status == ok && reference.value >= 0 &&
           value == static_cast<std::uint32_t>(reference.value);
}

using weight_reader = const char* (*)(const char* token, double& value) noexcept;

bool weight_agrees(weight_reader read, std::string_view token, std::mt19937_64& rng, bool& accepted,
                   std::string& detail) {
    const padded buffer(token, rng);
    double value = 12345.0;
    const char* end = read(buffer.data(), value);
    accepted = end != nullptr;
    if (end == nullptr) return true;
    const auto reference = parse_real(token);
    detail = hex(value) + " vs " + hex(reference.value);
    return end == buffer.end() && reference.status == ok && bits(value) == bits(reference.value);
}

// The floor may read 96 bytes from the token's start and none before it:
// the token starts the buffer, junk fills the rest, and the buffer ends
// there for a sanitizer to see. Where it accepts, it is of the value's
// sign, zero exactly when the value is, at most 2^-43 above it in
// magnitude and at least 10/11 of it.
bool floor_agrees(const kernel& k, std::string_view token, std::mt19937_64& rng, bool& accepted,
                  std::string& detail) {
    const std::size_t size = std::max<std::size_t>(token.size() + 1, 96);  // the fast readers' reach
    const std::unique_ptr<char[]> bytes(new char[size]);
    static constexpr char junk[] = "0123456789.eE+- x";
    for (std::size_t i = 0; i < size; ++i) bytes[i] = junk[rng() % (sizeof junk - 1)];
    char* s = bytes.get();
    std::copy(token.begin(), token.end(), s);
    s[token.size()] = " \n\t\r"[rng() % 4];
    const auto reference = parse_real(token);
    double floor = 12345.0;
    const char* end = k.floor_weight(s, floor);
    accepted = end != nullptr;
    detail = hex(floor) + " vs " + hex(reference.value);
    if (!accepted) return true;
    const double ratio = std::fabs(floor) / std::fabs(reference.value);
    return end == s + token.size() && reference.status == ok && std::signbit(floor) == std::signbit(reference.value) &&
           (floor == 0) == (reference.value == 0) &&
           (floor == 0 || (ratio <= 1 + 0x1p-43 && ratio >= 10.0 / 11 * (1 - 0x1p-43)));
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
    const std::size_t total = rng() % 3 == 0 ? 17 : 1 + below(rng, 25);
    const std::size_t before = rng() % 3 == 0 ? total : below(rng, total + 1);
    for (std::size_t i = 0; i < total; ++i) {
        if (i == before) t += '.';
        t += static_cast<char>('0' + rng() % 10);
    }
    if (before == total && rng() % 4 == 0) t += '.';
    if (rng() % 3 == 0) {
        t += "eE"[rng() % 2];
        if (rng() % 2) t += "+-"[rng() % 2];
        const std::size_t exponent_digits = rng() % 6 == 0 ? below(rng, 6) : 1 + below(rng, 2);
        for (std::size_t i = 0; i < exponent_digits; ++i) t += static_cast<char>('0' + rng() % (i == 0 ? 4U : 10U));
    }
    if (rng() % 15 == 0) t.insert(below(rng, t.size() + 1), 1, ".xe-"[rng() % 4]);
    return t;
}

TEST_P(each_kernel, node_reader_agrees_or_declines) {
    const kernel& kern = wanted();
    std::mt19937_64 rng(99);
    for (int k = 0; k < 200'000; ++k) {
        std::string t;
        if (rng() % 8 == 0) t += "+-"[rng() % 2];
        if (rng() % 5 == 0) t += std::string(rng() % 4, '0');
        const std::size_t digits = 1 + below(rng, 11);
        for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
        if (rng() % 10 == 0) t.insert(below(rng, t.size() + 1), 1, ".xe+"[rng() % 4]);
        bool accepted;
        ASSERT_TRUE(node_number_agrees(kern, t, rng, accepted)) << shown(t);
    }
    for (std::string_view common : {"1", "7", "42", "123", "1000", "0999"}) {
        bool accepted;
        ASSERT_TRUE(node_number_agrees(kern, common, rng, accepted)) << common;
        EXPECT_TRUE(accepted) << "declined " << common;
    }
}

// What convert_nodes gives for a batch of `records` records whose token k
// is token(k), each ended by white space of every kind; the tokens go to
// `tokens`.
template <class Token>
std::vector<std::uint32_t> converted_nodes(const kernel& kern, std::mt19937_64& rng, std::size_t records,
                                           std::vector<std::string>& tokens, Token token) {
    std::string text;
    std::vector<std::uint16_t> starts;
    for (std::size_t k = 0; k < 3 * records; ++k) {
        tokens.push_back(token(k));
        starts.push_back(static_cast<std::uint16_t>(text.size()));
        text += tokens.back();
        text.append(1 + below(rng, 3), " \t\n\v\f\r"[rng() % 6]);
    }
    text.append(8, ' ');
    starts.resize(3 * records + 16, 0);
    std::vector<std::uint32_t> numbers(2 * records + 8, 0xDEADBEEF);
    kern.convert_nodes(starts.data(), text.data(), records, numbers.data());
    return numbers;
}

// A batch of records whose tokens have every node-like shape, junk among
// them, each ended by white space of every kind: a converted node number
// is parse_integer's, and every node token of 1 to 3 digits that is no zero
// is converted; the third token of a record is no node. In every other
// batch the junk is rare and the batch long, so that what the reader of
// short tokens gives stands, not taken again by the one of long tokens.
TEST_P(each_kernel, batch_node_numbers_agree_or_decline) {
    const kernel& kern = wanted();
    if (kern.convert_nodes == nullptr) GTEST_SKIP() << kern.name << " converts no batches";
    std::mt19937_64 rng(271828);
    for (int round = 0; round < 20'000; ++round) {
        const bool rare = round % 2 == 1;
        const std::uint64_t odds = rare ? 400 : 10;
        const std::size_t records = 1 + below(rng, rare ? 60 : 14);
        std::vector<std::string> tokens;
        const std::vector<std::uint32_t> numbers = converted_nodes(kern, rng, records, tokens, [&](std::size_t) {
            std::string t;
            if (rng() % odds == 0) t += "+-"[rng() % 2];
            if (rng() % (odds + odds / 4) == 0) t += std::string(1 + rng() % 2, '0');
            const std::size_t digits = 1 + below(rng, rare && rng() % odds != 0 ? 3 : 5);
            for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
            if (rng() % (rare ? odds / 4 : odds) == 0) t.insert(below(rng, t.size() + 1), 1, ".xe+-:/"[rng() % 7]);
            return t;
        });
        for (std::size_t k = 0; k < 2 * records; ++k) {
            const std::string& t = tokens[3 * (k / 2) + k % 2];
            const auto reference = parse_integer(t);
            const bool short_digits = t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            if (numbers[k] == 0) {
                ASSERT_FALSE(short_digits && reference.value != 0) << "declined " << shown(t);
            } else {
                ASSERT_TRUE(reference.status == ok && reference.value == static_cast<std::int32_t>(numbers[k]))
                    << shown(t) << " gave " << numbers[k];
            }
        }
    }
}

// Node numbers written with a '+' or leading zeros, in up to 7 bytes, all
// converted where many of a batch's are so written, whatever the white
// space after them.
TEST_P(each_kernel, signed_and_padded_node_numbers_are_converted) {
    const kernel& kern = wanted();
    if (kern.convert_nodes == nullptr) GTEST_SKIP() << kern.name << " converts no batches";
    std::mt19937_64 rng(314159);
    for (int round = 0; round < 5'000; ++round) {
        const std::size_t records = 1 + below(rng, 40);
        std::vector<std::string> tokens;
        std::vector<std::uint32_t> expected;
        const std::vector<std::uint32_t> numbers = converted_nodes(kern, rng, records, tokens, [&](std::size_t k) {
            const auto value = static_cast<std::uint32_t>(1 + below(rng, 1000));
            std::string t = std::to_string(value);
            if (k % 3 != 2) {
                expected.push_back(value);
                const std::size_t room = 7 - t.size();
                const bool plus = rng() % 2 == 0;
                t.insert(0, below(rng, room - (plus ? 1 : 0) + 1), '0');
                if (plus) t.insert(0, 1, '+');
            }
            return t;
        });
        for (std::size_t k = 0; k < 2 * records; ++k) {
            ASSERT_EQ(numbers[k], expected[k]) << shown(tokens[3 * (k / 2) + k % 2]);
        }
    }
}

// A batch of `records` records for the weight conversions, field f of
// each made by token(f) and ended by white space of every kind, then white
// space past the conversions' reach and the starts padded with zeros.
struct weight_batch {
    std::string text;
    std::vector<std::uint16_t> starts;
    std::vector<std::string> weights;
};

template <class Token>
weight_batch make_weight_batch(std::mt19937_64& rng, std::size_t records, Token token) {
    weight_batch batch;
    for (std::size_t r = 0; r < records; ++r) {
        for (std::size_t field = 0; field < 3; ++field) {
            const std::string t = token(field);
            batch.starts.push_back(static_cast<std::uint16_t>(batch.text.size()));
            batch.text += t;
            batch.text.append(1 + below(rng, 3), " \t\n\v\f\r"[rng() % 6]);
            if (field == 2) batch.weights.push_back(t);
        }
    }
    batch.text.append(96, ' ');  // the fast readers' reach
    batch.starts.resize(3 * records + 48, 0);
    return batch;
}

// A conversion's weights (NaN for a declined one) and lengths against
// parse_real, bit for bit, where `must_take(t)` says which it may not
// decline, up to the group of four with the first declined one, where a
// conversion may stop; and `all`, its answer for the batch, against them.
template <class MustTake>
testing::AssertionResult converted_weights_agree(const weight_batch& batch, const std::vector<double>& values,
                                                 const std::vector<std::uint64_t>& lengths, bool all,
                                                 MustTake must_take) {
    bool any_declined = false;
    std::size_t checked = batch.weights.size();
    for (std::size_t r = 0; r < checked; ++r) {
        const std::string& t = batch.weights[r];
        const auto reference = parse_real(t);
        if (std::isnan(values[r])) {
            if (!any_declined) checked = std::min(checked, (r / 4 + 1) * 4);
            any_declined = true;
            if (must_take(t)) return testing::AssertionFailure() << "declined " << shown(t);
        } else if (!(reference.status == ok && bits(reference.value) == bits(values[r]) && lengths[r] == t.size())) {
            return testing::AssertionFailure() << shown(t) << " gave " << hex(values[r]) << " of length " << lengths[r];
        }
    }
    if (all == any_declined) return testing::AssertionFailure() << "the batch's answer is " << all;
    return testing::AssertionSuccess();
}

// Batches of records of signed integers, as a batch of only digits, signs
// and white space holds them, lone signs and long tokens among them: a
// converted weight is parse_real's, with the token's length; every weight
// of at most 7 bytes with a digit is converted; and the answer for the
// batch tells whether any of its records was declined, whatever the
// tokens past them.
TEST_P(each_kernel, batch_integer_weights_agree_or_decline) {
    const kernel& kern = wanted();
    if (kern.convert_weights == nullptr) GTEST_SKIP() << kern.name << " converts no weights";
    std::mt19937_64 rng(161803);
    const auto integer_token = [&](std::size_t max_digits) {
        std::string t;
        if (rng() % 3 == 0) t += "+-"[rng() % 2];
        if (rng() % 8 == 0) t += std::string(1 + rng() % 2, '0');
        const std::size_t digits = (t.empty() ? 1 : 0) + below(rng, max_digits + 1);
        for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
        return t;
    };
    std::size_t all_taken = 0;
    for (int round = 0; round < 20'000; ++round) {
        const std::size_t records = 1 + below(rng, 30);
        // Mostly batches a conversion takes whole; long node tokens, which
        // the padded starts point at, must not count against it.
        const bool long_weights = rng() % 2 == 0;
        const weight_batch batch = make_weight_batch(rng, records, [&](std::size_t field) {
            return integer_token(field == 2 ? (long_weights ? 17 : 6) : 12);
        });
        std::vector<double> values(records + 8);
        std::vector<std::uint64_t> lengths(records + 8);
        const bool wide = rng() % 2 == 0;
        const std::size_t reach = wide ? 15 : 7;
        const bool all = kern.convert_weights(batch.starts.data(), batch.text.data(), records, values.data(),
                                              lengths.data(), wide);
        ASSERT_TRUE(converted_weights_agree(batch, values, lengths, all, [&](const std::string& t) {
            return t.size() <= reach && t.find_first_of("0123456789") != std::string::npos;
        }));
        all_taken += all ? 1 : 0;
    }
    EXPECT_GT(all_taken, std::size_t{2'500});
}

// The same for decimals: points anywhere in a weight, none or several,
// and now and then a byte that no decimal holds, anywhere in a weight (a
// batch may hold any bytes).
TEST_P(each_kernel, batch_decimal_weights_agree_or_decline) {
    const kernel& kern = wanted();
    if (kern.convert_decimals == nullptr) GTEST_SKIP() << kern.name << " converts no decimals";
    std::mt19937_64 rng(314159);
    const auto decimal_token = [&](std::size_t max_digits) {
        std::string t;
        if (rng() % 3 == 0) t += "+-"[rng() % 2];
        if (rng() % 8 == 0) t += std::string(1 + below(rng, 3), '0');
        const std::size_t digits = below(rng, max_digits + 1);
        for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
        const std::size_t points = rng() % 12 == 0 ? 2 : rng() % 6 == 0 ? 0 : 1;
        const std::size_t sign = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
        for (std::size_t i = 0; i < points; ++i) t.insert(sign + below(rng, t.size() - sign + 1), 1, '.');
        if (t.empty()) t = "7";
        if (rng() % 6 == 0) {
            static constexpr char others[] = {'e', 'E', 'x', ',', '/', '-', '+', '\0', '\x80', '\xff', ':'};
            t.insert(below(rng, t.size() + 1), 1, others[below(rng, sizeof others)]);
        }
        return t;
    };
    // Digits and at most one point after an optional sign, which no
    // conversion may decline when short enough.
    const auto is_decimal = [](const std::string& t) {
        const std::size_t from = t[0] == '+' || t[0] == '-' ? 1 : 0;
        return t.find_first_not_of("0123456789.", from) == std::string::npos && parse_real(t).status == ok;
    };
    std::size_t all_taken = 0;
    for (int round = 0; round < 20'000; ++round) {
        const std::size_t records = 1 + below(rng, 30);
        const bool long_weights = rng() % 2 == 0;
        const bool wide = rng() % 2 == 0;
        const std::size_t reach = wide ? 15 : 7;
        const weight_batch batch = make_weight_batch(rng, records, [&](std::size_t field) {
            return field == 2 ? decimal_token(long_weights ? 17 : wide ? 9 : 4)
                                                 : std::to_string(rng() % 1'000'000'000'000);
        });
        std::vector<double> values(records + 8);
        std::vector<std::uint64_t> lengths(records + 8);
        const bool all = kern.convert_decimals(batch.starts.data(), batch.text.data(), records, values.data(),
                                               lengths.data(), wide);
        ASSERT_TRUE(converted_weights_agree(batch, values, lengths, all, [&](const std::string& t) {
            return t.size() <= reach && is_decimal(t);
        }));
        all_taken += all ? 1 : 0;
    }
    EXPECT_GT(all_taken, std::size_t{1'000});
}

// Batches of reals of every shape, floored all at once: up to the first
// weight that floor_weight declines, the floors are floor_weight's, bit
// for bit, with the tokens' lengths, and the count is where it stopped.
// One weight it declines is planted at a random place in a third of them.
// One batch in 50 is long, as batches of short records are, so that the
// floors' words are made for several rounds at once.
TEST_P(each_kernel, batch_floors_are_the_token_floors) {
    const kernel& kern = wanted();
    if (kern.floor_weights == nullptr) GTEST_SKIP() << kern.name << " takes no floors of batches";
    std::mt19937_64 rng(1414);
    const auto floored = [&](const std::string& t) {
        const std::string padded = t + std::string(96, ' ');
        double floor;
        return kern.floor_weight(padded.data(), floor) != nullptr;
    };
    const auto weight_token = [&](bool declined) {
        for (;;) {
            std::string t = random_fast_weight(rng);
            if (rng() % 4 == 0) t = std::to_string(rng() % 1'000'000'000);
            if (floored(t) != declined) return t;
        }
    };
    for (int round = 0; round < 20'000; ++round) {
        const std::size_t records = 1 + below(rng, round % 50 == 0 ? 700 : 40);
        const std::size_t planted = rng() % 3 == 0 ? below(rng, records) : records;
        std::size_t r = 0;
        const weight_batch batch = make_weight_batch(rng, records, [&](std::size_t field) {
            if (field != 2) return std::to_string(1 + rng() % 1000);
            return weight_token(r++ == planted);
        });
        std::vector<double> floors(records + 16);
        std::vector<std::uint64_t> lengths(records + 16);
        std::vector<std::uint32_t> layouts(records + 16);
        // Now and then a magnitude that rules out records, where a floor
        // may be looser: none, all of them, or some.
        const double ruled_out = round % 3 == 0   ? HUGE_VAL
                                 : round % 3 == 1 ? 1e-60
                                                  : std::ldexp(1.0 + static_cast<double>(rng() % 1000) / 1000,
                                                               static_cast<int>(rng() % 120) - 60);
        const std::size_t count = kern.floor_weights(batch.starts.data(), batch.text.data(), records, floors.data(),
                                                     lengths.data(), layouts.data(), ruled_out);
        ASSERT_EQ(count, planted) << "planted " << shown(planted < records ? batch.weights[planted] : "");
        for (std::size_t k = 0; k < count; ++k) {
            const char* const token = batch.text.data() + batch.starts[3 * k + 2];
            double floor;
            const char* const after = kern.floor_weight(token, floor);
            ASSERT_TRUE(after != nullptr && lengths[k] == static_cast<std::uint64_t>(after - token))
                << shown(batch.weights[k]) << " of length " << lengths[k];
            if (bits(floor) == bits(floors[k])) continue;
            // A looser floor only where the weight's magnitude rules its
            // record out, and below the weight all the same.
            const double value = parse_real(batch.weights[k]).value;
            ASSERT_TRUE(std::signbit(floors[k]) == std::signbit(floor) && std::fabs(floors[k]) >= ruled_out &&
                        std::fabs(floors[k]) <= std::fabs(value) * (1 + 0x1p-43))
                << shown(batch.weights[k]) << " gave " << hex(floors[k]) << " for " << hex(floor) << " past "
                << hex(ruled_out);
        }
    }
}

TEST_P(each_kernel, weight_reader_agrees_or_declines) {
    const kernel& kern = wanted();
    std::mt19937_64 rng(4242);
    std::size_t accepted_count = 0;
    constexpr int count = 400'000;
    for (int k = 0; k < count; ++k) {
        const std::string t = random_fast_weight(rng);
        bool accepted;
        std::string detail;
        ASSERT_TRUE(weight_agrees(kern.read_weight, t, rng, accepted, detail)) << shown(t) << ": " << detail;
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
        ASSERT_TRUE(weight_agrees(kern.read_weight, t, rng, accepted, detail)) << t << ": " << detail;
        EXPECT_TRUE(accepted) << "declined " << t;
    }
}

// Past 10^27 the power of ten a weight is scaled by is itself rounded:
// weights with every exponent the readers scale, of 1 to 19 digits, and
// ones a hair from a double midpoint (a midpoint printed to 19 digits),
// which a reader must decline or read exactly.
TEST_P(each_kernel, weights_of_every_exponent_agree_or_decline) {
    const kernel& kern = wanted();
    std::mt19937_64 rng(77);
    std::size_t accepted_count = 0, count = 0, near_accepted = 0, near_count = 0;
    const auto check = [&](const std::string& t, std::size_t& accepted_total, std::size_t& total) {
        bool accepted;
        std::string detail;
        EXPECT_TRUE(weight_agrees(kern.read_weight, t, rng, accepted, detail)) << t << ": " << detail;
        accepted_total += accepted ? 1 : 0;
        ++total;
    };
    char text[64];
    for (int e = -330; e <= 310; ++e) {
        for (int k = 0; k < 24; ++k) {
            std::string t = std::to_string(1 + rng() % 9);
            const std::size_t digits = 1 + below(rng, 19);
            while (t.size() < digits) t += static_cast<char>('0' + rng() % 10);
            t += k % 2 == 0 ? 'e' : 'E';
            t += std::to_string(e);
            check(t, accepted_count, count);
        }
        if (e < -300 || e > 300) continue;
        for (int k = 0; k < 8; ++k) {
            const double d = (1.0 + static_cast<double>(rng() % 1000000) / 1e6) * std::pow(10.0, e);
            const long double midpoint = static_cast<long double>(d) + static_cast<long double>(d - std::nextafter(d, 0.0)) / 2;
            std::snprintf(text, sizeof text, "%.18Le", midpoint);
            check(text, near_accepted, near_count);
        }
    }
    // Nearly every exponent within the double range is read, not sent on;
    // near a midpoint, some half of the weights (2193 of 4808 when written).
    if (!edge_ratio::use_soft_extended && kern.name != "portable") {
        EXPECT_GT(accepted_count, count * 9 / 10);
        EXPECT_GT(near_accepted, near_count / 4);
    }
}

// In a batch of only digits, signs and white space, signs only at a
// token's start: signed integers of every width, and the malformed tokens
// such a batch can hold (a lone sign, too many digits).
TEST_P(each_kernel, integer_weight_reader_agrees_or_declines) {
    const kernel& kern = wanted();
    std::mt19937_64 rng(777);
    std::size_t accepted_count = 0;
    constexpr int count = 200'000;
    for (int k = 0; k < count; ++k) {
        std::string t;
        if (rng() % 3 == 0) t += "+-"[rng() % 2];
        if (rng() % 6 == 0) t += std::string(static_cast<std::size_t>(1 + rng() % 3), '0');
        const std::size_t digits = below(rng, 20);
        for (std::size_t i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
        if (t.empty()) t = "-";
        bool accepted;
        std::string detail;
        ASSERT_TRUE(weight_agrees(kern.read_integer, t, rng, accepted, detail)) << shown(t) << ": " << detail;
        accepted_count += accepted ? 1 : 0;
    }
    EXPECT_GT(accepted_count, std::size_t{count / 2});
    for (std::string_view t : {"0", "-0", "+0", "7", "-85", "+774", "585889", "-123456789012345"}) {
        bool accepted;
        std::string detail;
        ASSERT_TRUE(weight_agrees(kern.read_integer, t, rng, accepted, detail)) << t << ": " << detail;
        EXPECT_TRUE(accepted) << "declined " << t;
    }
}

// A token, and whether a reader is to take it.
struct token_shape {
    std::string_view token;
    bool accepted;
};

TEST_P(each_kernel, weight_floor_is_close_or_declines) {
    const kernel& kern = wanted();
    if (kern.floor_weight == nullptr) GTEST_SKIP() << kern.name << " reads every weight exactly";
    std::mt19937_64 rng(2718);
    std::size_t accepted_count = 0;
    constexpr int count = 400'000;
    for (int k = 0; k < count; ++k) {
        std::string t = random_fast_weight(rng);
        // Long fractions, with and without leading zeros, as full-precision
        // reals of small values are written.
        if (k % 4 == 0) {
            t = (rng() % 2 ? "0.000" : std::to_string(rng() % 100000) + ".");
            for (std::size_t i = 0, n = 1 + below(rng, 30); i < n; ++i) t += static_cast<char>('0' + rng() % 10);
        }
        bool accepted;
        std::string detail;
        ASSERT_TRUE(floor_agrees(kern, t, rng, accepted, detail)) << shown(t) << ": " << detail;
        accepted_count += accepted ? 1 : 0;
    }
    EXPECT_GT(accepted_count, std::size_t{count / 4});

    static constexpr token_shape shapes[] = {
        {"0", true}, {"-0", true}, {"+7", true}, {"0.0", true}, {"-893.259", true}, {".5", true}, {"5.", true},
        {"53651.984889213097", true}, {"0.00017660913069223195", true}, {"1234567890123456.5", true},
        {"0.00000000000000000000000000000001", false},  // longer than 31 bytes
        {"123456789012345678901234567e-12", true}, {"1234567890123456789012345678e-12", false},  // 31 and 32
        {"12345678901234567.5", true}, {"99999999999999999999", true}, {"-000000000000000000012.5", true},
        {"1e5", true}, {"4.6483681274159767E+14", true}, {"1.1993220811197330e-18", true}, {"-2.5e-290", true},
        {"0e999", true}, {"1e400", false}, {"1e-400", false}, {"1e1234", false}, {"1e", false}, {"1e+", false},
        {"9.99e306", true}, {"-1234.5e303", true}, {"1e307", false}, {"1.7976931348623157e308", false},
        {"1e-306", true}, {"9e-307", false}, {"-2.5e-301", true},
        {"1.5e-3x", false}, {"e5", false},
        {".", false}, {"-", false}, {"-.", false}, {"1.2.3", false}, {"--1", false}, {"1-", false},
        {"0x10", false}, {"1,5", false},
    };
    for (const token_shape& c : shapes) {
        bool accepted;
        std::string detail;
        ASSERT_TRUE(floor_agrees(kern, c.token, rng, accepted, detail)) << c.token << ": " << detail;
        EXPECT_EQ(accepted, c.accepted) << c.token;
    }
}

// A real of any length, with digits, zeros and exponents of any length.
std::string random_long_real(std::mt19937_64& rng) {
    const auto digits = [&](std::size_t most) {
        std::string d(below(rng, most + 1), '0');
        const bool zeros = rng() % 4 == 0;
        for (char& c : d) c = zeros && rng() % 2 ? '0' : static_cast<char>('0' + rng() % 10);
        return d;
    };
    std::string t = std::string(rng() % 3 == 0 ? "-" : rng() % 5 == 0 ? "+" : "") + digits(rng() % 2 ? 60 : 3);
    if (rng() % 4 != 0) t += "." + digits(rng() % 2 ? 60 : 3);
    if (rng() % 3 == 0) {
        t += rng() % 2 ? "e" : "E";
        t += rng() % 3 == 0 ? "-" : rng() % 3 == 0 ? "+" : "";
        std::string e = std::string(below(rng, 5), '0') + std::to_string(rng() % (rng() % 2 ? 330 : 100000));
        t += e;
    }
    // Now and then a byte that breaks it.
    if (rng() % 12 == 0) t.insert(below(rng, t.size() + 1), 1, ".xe-+"[rng() % 5]);
    return t;
}

// The floor of a weight of any length: as floor_agrees holds floor_weight,
// with the whole token in range where the general grammar takes it;
// declined where the end comes first; floor_weight's floor, bit for bit,
// where that takes the token.
TEST_P(each_kernel, long_weight_floor_is_close_or_declines) {
    const kernel& kern = wanted();
    if (kern.floor_long_weight == nullptr) GTEST_SKIP() << kern.name << " reads every weight exactly";
    std::mt19937_64 rng(5772);
    const auto check = [&](std::string_view token, bool& accepted) {
        // The buffer ends where `end` is, for a sanitizer to see.
        const std::size_t size = token.size() + 1 + below(rng, 12);
        const std::unique_ptr<char[]> bytes(new char[size]);
        static constexpr char junk[] = "0123456789.eE+- x";
        for (std::size_t i = 0; i < size; ++i) bytes[i] = junk[rng() % (sizeof junk - 1)];
        std::copy(token.begin(), token.end(), bytes.get());
        bytes[token.size()] = " \n\t\r"[rng() % 4];
        const char* const end = bytes.get() + size;
        double floor = 12345.0;
        const char* const after = kern.floor_long_weight(bytes.get(), end, floor);
        accepted = after != nullptr;
        const auto reference = parse_real(token);
        const double magnitude = std::fabs(reference.value);
        if (!accepted) {
            // What the grammar takes is declined only out of range (below
            // it a real may read as 0; the table holds zeros to be taken).
            return reference.status != ok || magnitude < 1e-305 || magnitude > 1e306;
        }
        const double ratio = magnitude == 0 ? 0 : std::fabs(floor) / magnitude;
        if (after != bytes.get() + token.size() || reference.status != ok ||
            std::signbit(floor) != std::signbit(reference.value) || (floor == 0) != (reference.value == 0) ||
            (floor != 0 && (ratio > 1 + 0x1p-43 || ratio < 10.0 / 11 * (1 - 0x1p-43)))) {
            return false;
        }
        // The same token cut by the end is declined.
        const std::unique_ptr<char[]> cut(new char[token.size()]);
        std::copy(token.begin(), token.end(), cut.get());
        double ignored;
        if (kern.floor_long_weight(cut.get(), cut.get() + token.size(), ignored) != nullptr) return false;
        const std::string padded_token = std::string(token) + std::string(96, ' ');
        double short_floor;
        return kern.floor_weight(padded_token.data(), short_floor) == nullptr || bits(short_floor) == bits(floor);
    };
    std::size_t accepted_count = 0;
    constexpr int count = 200'000;
    for (int k = 0; k < count; ++k) {
        const std::string t = k % 3 == 0 ? random_fast_weight(rng) : random_long_real(rng);
        bool accepted;
        ASSERT_TRUE(check(t, accepted)) << shown(t);
        accepted_count += accepted ? 1 : 0;
    }
    EXPECT_GT(accepted_count, std::size_t{count / 2});

    static constexpr token_shape shapes[] = {
        {"0.00000000000000000000000000000000000000017", true}, {"1.5e-0007", true}, {"-2.5E+0000300", true},
        {"123456789012345678901234567890123456789.5", true}, {"-000000000000000000000000000000000000012.5", true},
        {"0e99999999999999999999999", true}, {"0.000000000000000000000000000000000000000", true},
        {"1e0000000000000000000400", false}, {"1e-306", true}, {"9e-307", false}, {"-2.5e-301", true},
        {"9.99e306", true}, {"1e307", false},
        {"1.2.3", false}, {"1e", false}, {"1e+", false}, {".", false}, {"-", false}, {"", false}, {"1x", false},
        {"00000000000000000000000000000000000000000000x", false},
    };
    for (const token_shape& c : shapes) {
        bool accepted;
        ASSERT_TRUE(check(c.token, accepted)) << c.token;
        EXPECT_EQ(accepted, c.accepted) << c.token;
    }
}

// Four weights at a time, as the record loop lays them out: each estimate
// taken is close to the exact value, and the common shapes are taken.
TEST_P(each_kernel, batch_estimates_are_close_or_declined) {
    const kernel& kern = wanted();
    if (kern.estimate_batch == nullptr) GTEST_SKIP() << kern.name << " estimates no batches";
    std::mt19937_64 rng(161803);
    std::size_t taken = 0, offered = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t records = 1 + below(rng, 40);
        const std::size_t lead = below(rng, 24);  // bytes before the batch that may be read
        std::string text(lead, 'x');
        std::vector<std::uint16_t> starts, ends;
        std::vector<std::string> weights;
        for (std::size_t r = 0; r < records; ++r) {
            std::string w = random_fast_weight(rng);
            if (round % 2 == 0) {  // the shapes of printf's %.Ne and %.Ng
                char t[64];
                const double x = (static_cast<double>(rng() % 2000000) - 600000) * std::pow(10.0, static_cast<double>(rng() % 120) - 60);
                std::snprintf(t, sizeof t, rng() % 2 ? "%.*e" : "%.*E", static_cast<int>(rng() % 8), x);
                w = t;
            }
            if (w.empty() || w.find_first_of(" \t\n\v\f\r") != std::string::npos) w = "7";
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
        kern.estimate_batch(text.data() + lead, starts.data(), ends.data(), records, static_cast<std::ptrdiff_t>(lead),
                            estimates.data());
        for (std::size_t r = 0; r < records; ++r) {
            const std::string& w = weights[r];
            const double got = estimates[r];
            const auto reference = parse_real(w);
            const bool near_floor = ends[3 * r + 2] + lead < 16;
            if (reference.status == ok && w.size() <= 16 && !near_floor && std::fabs(reference.value) < 1e299 &&
                std::fabs(reference.value) > 1e-299) {
                ++offered;
                taken += std::isnan(got) ? 0U : 1U;
            }
            if (std::isnan(got)) continue;
            ASSERT_EQ(reference.status, ok) << shown(w);
            ASSERT_EQ(std::signbit(got), std::signbit(reference.value)) << shown(w);
            ASSERT_EQ(got == 0, reference.value == 0) << shown(w);
            ASSERT_LE(std::fabs(got - reference.value), std::fabs(reference.value) * 0x1p-40) << shown(w) << " " << hex(got);
        }
    }
    // Declining everything would pass the loop above.
    EXPECT_GT(taken, offered * 9 / 10);
}

// The shared decimal-to-double data, where the checkout has it: every
// string that is a real of this grammar is read exactly or declined by the
// weight reader, and bounded closely or declined.
TEST_P(each_kernel, shared_number_data_is_read_exactly_or_declined) {
    const kernel& kern = wanted();
    const std::filesystem::path directory = EDGE_RATIO_FXX_DIR;
    if (!std::filesystem::is_directory(directory)) GTEST_SKIP() << directory << " is absent";
    std::mt19937_64 rng(5);
    std::size_t checked = 0, read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            // F16 F32 F64 STRING
            const std::size_t at = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
            if (at == std::string::npos) continue;
            const std::string_view token = std::string_view(line).substr(at + 1);
            if (token.empty() || parse_real(token).status != ok) continue;
            bool accepted = false;
            std::string detail;
            ASSERT_TRUE(weight_agrees(kern.read_weight, token, rng, accepted, detail)) << shown(token) << ": " << detail;
            read += accepted ? 1 : 0;
            if (kern.floor_weight != nullptr) {
                ASSERT_TRUE(floor_agrees(kern, token, rng, accepted, detail)) << shown(token) << ": " << detail;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0U);
    EXPECT_GT(read, checked / 4);  // declining all would pass the loop
}

TEST_P(each_kernel, count_range_and_count_lines_match_byte_loop) {
    const kernel& kern = wanted();
    std::mt19937_64 rng(31337);
    static constexpr char pool[] = "  \n\n\t\v\f\rab1.\x80";
    for (int k = 0; k < 20'000; ++k) {
        // Past 16 KiB too, where counts a byte wide would overflow.
        const std::size_t size = k % 500 == 0 ? 16384 + rng() % 32768 : k % 50 == 0 ? 4096 + rng() % 4096 : rng() % 200;
        const std::size_t lead = rng() % 16;  // every alignment
        std::unique_ptr<char[]> storage(new char[lead + size + 1]);
        char* data = storage.get() + lead;
        // Mostly spaces, mostly tokens, mixed, only line breaks.
        const unsigned mode = static_cast<unsigned>(rng() % 4);
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t pick = below(rng, sizeof pool - 1);
            data[i] = mode == 0   ? (rng() % 8 ? ' ' : pool[pick])
                      : mode == 1 ? (rng() % 8 ? 'x' : pool[pick])
                      : mode == 2 ? pool[pick]
                                  : '\n';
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
        const auto got = kern.count_range(data, size, space_before);
        ASSERT_EQ(got.tokens, want.tokens) << "size " << size << " lead " << lead;
        ASSERT_EQ(got.newlines, want.newlines) << "size " << size << " lead " << lead;
        ASSERT_EQ(got.last_newline, want.last_newline) << "size " << size << " lead " << lead;
        const auto lines = kern.count_lines(data, size);
        ASSERT_EQ(lines.newlines, want.newlines) << "size " << size << " lead " << lead;
        ASSERT_EQ(lines.last_newline, want.last_newline) << "size " << size << " lead " << lead;
    }
}


// ---------------------------------------------------------------------------
// Whole problems

// The shapes numbers come in, for node values and weights alike.
enum class number_shape { small, medium, large, wide, signed_integer, two_decimals, six_decimals, full, exponent, mixed };

// The layouts records come in.
enum class layout { lines, crlf, tabs, spaces, one_line };

class problem_maker {
public:
    explicit problem_maker(unsigned seed) : rng_(seed) {}

    // With `falling`, every record's ratio beats the one before: equal node
    // values over weights that keep shrinking, so no record can be skipped.
    // With `last_node_odds`, one node number in that many is the last
    // node's; with `planted`, that record's first node number is one past
    // the last.
    std::string make(number_shape shape, layout how, int nodes, int records, bool falling, int last_node_odds = 0,
                     int planted = -1) {
        std::string out = std::to_string(nodes) + " " + std::to_string(records) + end_of_line(how);
        for (int k = 0; k < nodes; ++k) out += (falling ? std::string("1.5") : number(shape)) + end_of_line(how);
        const auto node = [&] {
            const bool last = last_node_odds != 0 && pick(last_node_odds) == 0;
            return std::to_string(last ? static_cast<std::size_t>(nodes) : 1 + pick(nodes));
        };
        for (int r = 0; r < records; ++r) {
            out += (r == planted ? std::to_string(nodes + 1) : node()) + gap(how) + node() + gap(how);
            out += falling ? falling_weight(shape, records - r) : number(shape);
            out += end_of_line(how);
        }
        return out;
    }

private:
    std::size_t pick(int n) { return std::uniform_int_distribution<std::size_t>(0, static_cast<std::size_t>(n) - 1)(rng_); }
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

    std::string gap(layout how) {
        switch (how) {
        case layout::tabs: return "\t";
        case layout::spaces: return std::string(1 + pick(3), ' ');
        default: return " ";
        }
    }

    std::string end_of_line(layout how) {
        switch (how) {
        case layout::crlf: return "\r\n";
        case layout::one_line: return " ";
        case layout::spaces: return std::string(1 + pick(3), ' ') + "\n";
        default: return "\n";
        }
    }

    std::string digits(std::size_t low, std::size_t high) {
        const std::size_t n = low + pick(static_cast<int>(high - low + 1));
        std::string out(1, static_cast<char>('1' + pick(9)));
        while (out.size() < n) out += static_cast<char>('0' + pick(10));
        return out;
    }

    std::string number(number_shape shape) {
        char text[64];
        const double x = unit();
        switch (shape) {
        case number_shape::small: return digits(1, 3);
        case number_shape::medium: return digits(4, 6);
        case number_shape::large: return digits(7, 10).substr(0, 9);  // within 32 bits as a node value, too
        // Across the widths where a double stops holding every integer.
        case number_shape::wide: return std::string(pick(8) == 0 ? "00" : "") + digits(10, 20);
        case number_shape::signed_integer: return std::string(pick(2) ? "-" : "+") + digits(1, 6);
        case number_shape::two_decimals: std::snprintf(text, sizeof text, "%.2f", (x - 0.3) * 1000); return text;
        case number_shape::six_decimals: std::snprintf(text, sizeof text, "%.6f", (x - 0.3) * 100); return text;
        case number_shape::full:
            std::snprintf(text, sizeof text, "%.17g", (x - 0.3) * std::pow(10.0, static_cast<double>(pick(40)) - 20));
            return text;
        case number_shape::exponent:
            std::snprintf(text, sizeof text, pick(2) ? "%.6e" : "%.6E", (x - 0.3) * std::pow(10.0, static_cast<double>(pick(200)) - 100));
            return text;
        case number_shape::mixed: break;
        }
        return number(static_cast<number_shape>(pick(9)));
    }

    // Weights that fall as `left` does, in the shape's own form.
    std::string falling_weight(number_shape shape, int left) {
        char text[64];
        switch (shape) {
        case number_shape::small:
        case number_shape::medium:
        case number_shape::large:
        case number_shape::signed_integer: return std::to_string(left);
        case number_shape::wide: return std::to_string(left) + "000000000000";
        case number_shape::two_decimals: std::snprintf(text, sizeof text, "%.2f", left * 0.25); return text;
        case number_shape::six_decimals: std::snprintf(text, sizeof text, "%.6f", left * 0.001); return text;
        case number_shape::exponent: std::snprintf(text, sizeof text, "%.6e", left * 1e-7); return text;
        default: std::snprintf(text, sizeof text, "%.17g", left * 0.1); return text;
        }
    }

    std::mt19937 rng_;
};

std::string describe(const edge_ratio::solve_result& r) {
    return std::to_string(static_cast<int>(r.status)) + " " + edge_ratio::format_ratio(r.best_ratio) + " " + r.message;
}

// A problem solved with `kern` in small windows and chunks, so that a
// problem of a few thousand records goes through every path.
std::string solve_in_small_pieces(const std::string& text, const kernel& kern, unsigned threads, bool seekable) {
    auto source = edge_ratio::byte_source::from_memory(text, seekable, 1 << 14);
    edge_ratio::solve_options options;
    options.kernel = &kern;
    options.threads = threads;
    options.chunk_size = 4099;
    options.window_size = 1 << 14;
    options.parallel_threshold = 0;
    options.stream_threshold = 0;
    return describe(edge_ratio::solve(source, options));
}

TEST_P(each_kernel, problems_of_every_shape_match_the_plain_scan) {
    const kernel& kern = wanted();
    problem_maker maker(20261220);
    constexpr number_shape shapes[] = {number_shape::small, number_shape::medium, number_shape::large,
                                       number_shape::wide, number_shape::signed_integer, number_shape::two_decimals,
                                       number_shape::six_decimals, number_shape::full, number_shape::exponent,
                                       number_shape::mixed};
    constexpr layout layouts[] = {layout::lines, layout::crlf, layout::tabs, layout::spaces, layout::one_line};
    int round = 0;
    for (const number_shape shape : shapes) {
        for (const bool falling : {false, true}) {
            for (const layout how : layouts) {
                const std::string text = maker.make(shape, how, 1 + static_cast<int>(round % 997), 3000, falling);
                const std::string expected = describe(edge_ratio::solve_simple(text));
                for (const unsigned threads : {1U, 3U}) {
                    for (const bool seekable : {true, false}) {
                        SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + " layout " +
                                     std::to_string(static_cast<int>(how)) + (falling ? " falling" : "") +
                                     " threads " + std::to_string(threads) + (seekable ? " file" : " stream"));
                        ASSERT_EQ(solve_in_small_pieces(text, kern, threads, seekable), expected) << text.substr(0, 200);
                    }
                }
                ++round;
            }
        }
    }
}

// A thousand nodes, the most there may be, whose last is the one node
// number of four digits, taken often, in every shape and layout, rising
// or not; and in every other problem a node number past the last planted
// at random: the answer, or the error and its place, as the plain scan's.
TEST_P(each_kernel, node_numbers_of_four_digits_match_the_plain_scan) {
    const kernel& kern = wanted();
    problem_maker maker(20270105);
    std::mt19937 rng(1000);
    constexpr number_shape shapes[] = {number_shape::small, number_shape::medium, number_shape::wide,
                                       number_shape::signed_integer, number_shape::two_decimals, number_shape::full,
                                       number_shape::exponent, number_shape::mixed};
    constexpr layout layouts[] = {layout::lines, layout::crlf, layout::spaces, layout::one_line};
    int round = 0;
    for (const number_shape shape : shapes) {
        for (const bool falling : {false, true}) {
            for (const layout how : layouts) {
                const int planted = round % 2 == 0 ? -1 : static_cast<int>(rng() % 3000);
                const std::string text = maker.make(shape, how, 1000, 3000, falling, 1 + round % 7, planted);
                const std::string expected = describe(edge_ratio::solve_simple(text));
                for (const unsigned threads : {1U, 3U}) {
                    SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + " layout " +
                                 std::to_string(static_cast<int>(how)) + (falling ? " falling" : "") + " planted " +
                                 std::to_string(planted) + " threads " + std::to_string(threads));
                    ASSERT_EQ(solve_in_small_pieces(text, kern, threads, true), expected);
                }
                ++round;
            }
        }
    }
}

// The bound test rules records out by their weights alone against the
// largest sum of node values with the weight's sign on it: node values all
// of one sign, all zero, or one far from the rest must not rule out a
// record that wins, with weights of both signs, integers and decimals.
TEST_P(each_kernel, records_ruled_out_by_weight_match_the_plain_scan) {
    const kernel& kern = wanted();
    std::mt19937 rng(20261221);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    struct value_case {
        const char* name;
        int low;
        int high;
        int outlier;  // node 1's value, unless 0
    };
    const value_case cases[] = {{"negative", -900, -1, 0},    {"positive", 1, 900, 0},
                                {"zero", 0, 0, 0},            {"negative outlier", 1, 9, -900000},
                                {"positive outlier", -9, -1, 900000}};
    for (const value_case& c : cases) {
        for (const bool decimals : {false, true}) {
            constexpr int nodes = 40;
            constexpr int records = 4000;
            std::string text = std::to_string(nodes) + " " + std::to_string(records) + "\n";
            for (int k = 1; k <= nodes; ++k) {
                text += std::to_string(k == 1 && c.outlier != 0 ? c.outlier : uniform(c.low, c.high)) + "\n";
            }
            for (int r = 0; r < records; ++r) {
                const int weight = uniform(1, 999999) * (uniform(0, 1) != 0 ? 1 : -1);
                text += std::to_string(uniform(1, nodes)) + " " + std::to_string(uniform(1, nodes)) + " " +
                        std::to_string(weight) + (decimals ? ".25\n" : "\n");
            }
            const std::string expected = describe(edge_ratio::solve_simple(text));
            for (const unsigned threads : {1U, 3U}) {
                SCOPED_TRACE(std::string(c.name) + (decimals ? " decimals" : " integers") + " threads " +
                             std::to_string(threads));
                ASSERT_EQ(solve_in_small_pieces(text, kern, threads, true), expected);
            }
        }
    }
}

}  // namespace

// Malformed tokens in problems of signed integers, at every place around
// the end of the fast loop's first batch: a byte that is neither digit,
// sign nor white space, or a sign inside a token, past the batch, must
// still make the token an error.
// The records have one width, and the spaces after the first one move the
// rest, so that the bad token straddles the batch's end at every offset.
TEST_P(each_kernel, bad_byte_past_a_batch_of_integers_is_found) {
    const kernel& kern = wanted();
    for (std::size_t shift = 0; shift < 12; ++shift) {
        for (int bad = 365; bad < 378; ++bad) {
            for (const char* wrong : {"-12:34", "+4;567", "-7890?", "+8.123", "-9e111", "+12-34", "-5+678"}) {
                std::string text = "9 600\n1 2 3 4 5 6 7 8 9\n";
                for (int r = 0; r < 600; ++r) {
                    text += std::to_string(1 + r % 9) + ' ' + std::to_string(1 + r * 7 % 9) + ' ';
                    if (r == bad) {
                        text += wrong;
                    } else {
                        text += r % 2 ? '-' : '+';
                        text += std::to_string(10000 + r);
                    }
                    text += r == 0 ? std::string(1 + shift, ' ') : "\n";
                }
                const std::string expected = describe(edge_ratio::solve_simple(text));
                auto source = edge_ratio::byte_source::from_memory(text, true);
                edge_ratio::solve_options options;
                options.kernel = &kern;
                options.threads = 1;
                ASSERT_EQ(describe(edge_ratio::solve(source, options)), expected)
                    << "record " << bad << " " << wrong << " shift " << shift;
            }
        }
    }
}
