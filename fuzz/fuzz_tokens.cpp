// The token grammars against a plain reference: a hand-written grammar check
// and the C library's strtoll/strtod for values; the streaming accumulator,
// fed in pieces, against parse_* on the whole token; the fast paths against
// parse_* wherever they accept (the floors within their bounds); and
// count_range against a byte loop; the last two for every kernel this CPU
// runs.
//
// Input: TOKEN [WS [REPEAT [AT] [CUT...]]]. The token is everything before
// the first white-space byte WS, which also ends the token for the fast
// paths. A non-zero REPEAT inserts REPEAT * 8 more copies of the token's
// byte at AT (mod its length), so that short inputs still reach the
// hundreds of digits where rounding gets hard. Each CUT byte is the length
// of the next piece given to the accumulator; the rest is the last piece.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kernels/kernel.hpp"
#include "scanner.hpp"

namespace {

using edge_ratio::integer_result;
using edge_ratio::number_status;
using edge_ratio::real_result;

[[noreturn]] void fail(const char* what, std::string_view token) {
    std::fprintf(stderr, "%s, token of %zu bytes: \"", what, token.size());
    for (char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", byte);
        }
    }
    std::fprintf(stderr, "\"\n");
    std::abort();
}

bool digit(char c) { return c >= '0' && c <= '9'; }

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

const char* status_name(number_status s) {
    switch (s) {
    case number_status::ok: return "ok";
    case number_status::malformed: return "malformed";
    case number_status::out_of_range: return "out_of_range";
    }
    return "?";
}

// [+-]?[0-9]+, the value by strtoll.
integer_result reference_integer(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t digits_begin = i;
    while (i < token.size() && digit(token[i])) ++i;
    if (i == digits_begin || i != token.size()) return {number_status::malformed, 0};
    const std::string text(token);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size()) fail("strtoll stopped early on a grammatical integer", token);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return {number_status::out_of_range, 0};
    return {number_status::ok, static_cast<std::int32_t>(value)};
}

// [+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?, the value by strtod.
// strtod takes more forms (inf, nan, hex, leading space), so it is only
// asked once the grammar has accepted.
real_result reference_real(std::string_view token) {
    const std::size_t n = token.size();
    std::size_t i = 0;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    std::size_t mantissa_digits = 0;
    while (i < n && digit(token[i])) ++i, ++mantissa_digits;
    if (i < n && token[i] == '.') {
        ++i;
        while (i < n && digit(token[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return {number_status::malformed, 0.0};
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        const std::size_t exponent_begin = i;
        while (i < n && digit(token[i])) ++i;
        if (i == exponent_begin) return {number_status::malformed, 0.0};
    }
    if (i != n) return {number_status::malformed, 0.0};

    const std::string text(token);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) fail("strtod stopped early on a grammatical real", token);
    // glibc sets ERANGE for subnormal results too, so errno only tells
    // overflow apart once the value is infinite; an underflow is already the
    // correctly rounded subnormal or zero of the sign.
    if (std::isinf(value)) {
        if (errno != ERANGE) fail("strtod gave infinity without ERANGE", token);
        return {number_status::out_of_range, 0.0};
    }
    return {number_status::ok, value};
}

void expect_integer(const char* what, integer_result got, integer_result want, std::string_view token) {
    if (got.status != want.status || (want.status == number_status::ok && got.value != want.value)) {
        std::fprintf(stderr, "%s: got %s %d, want %s %d\n", what, status_name(got.status), got.value,
                     status_name(want.status), want.value);
        fail("integer mismatch", token);
    }
}

void expect_real(const char* what, real_result got, real_result want, std::string_view token) {
    if (got.status != want.status || (want.status == number_status::ok && !same_bits(got.value, want.value))) {
        std::fprintf(stderr, "%s: got %s %a, want %s %a\n", what, status_name(got.status), got.value,
                     status_name(want.status), want.value);
        fail("real mismatch", token);
    }
}

void check_count_range(const edge_ratio::kernel& kernel, const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const bool space_before = size > 0 && (data[0] & 1U) != 0;
    const edge_ratio::range_counts got = kernel.count_range(text, size, space_before);
    edge_ratio::range_counts want;
    bool previous_space = space_before;
    for (std::size_t i = 0; i < size; ++i) {
        const bool space = edge_ratio::is_space(text[i]);
        if (!space && previous_space) ++want.tokens;
        if (text[i] == '\n') {
            ++want.newlines;
            want.last_newline = i;
        }
        previous_space = space;
    }
    if (got.tokens != want.tokens || got.newlines != want.newlines || got.last_newline != want.last_newline) {
        std::fprintf(stderr, "count_range: got %llu tokens %llu newlines last %zu, want %llu %llu %zu\n",
                     static_cast<unsigned long long>(got.tokens), static_cast<unsigned long long>(got.newlines),
                     got.last_newline, static_cast<unsigned long long>(want.tokens),
                     static_cast<unsigned long long>(want.newlines), want.last_newline);
        fail("count_range mismatch", {text, size});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const edge_ratio::kernel* kernel : edge_ratio::supported_kernels()) check_count_range(*kernel, data, size);

    const auto* bytes = reinterpret_cast<const char*>(data);
    std::size_t token_end = 0;
    while (token_end < size && !edge_ratio::is_space(bytes[token_end])) ++token_end;
    std::string token(bytes, token_end);
    const char terminator = token_end < size ? bytes[token_end] : ' ';
    std::size_t control = token_end + 1;
    const auto next_control = [&](std::size_t fallback) -> std::size_t {
        return control < size ? data[control++] : fallback;
    };
    const std::size_t repeat = next_control(0);
    const std::size_t at = next_control(0);
    if (repeat != 0 && !token.empty()) {
        const std::size_t where = at % token.size();
        token.insert(where, repeat * 8, token[where]);
    }
    const std::string_view view(token);

    // The grammars against the reference.
    const integer_result integer = edge_ratio::parse_integer(view);
    const real_result real = edge_ratio::parse_real(view);
    expect_integer("parse_integer", integer, reference_integer(view), view);
    expect_real("parse_real", real, reference_real(view), view);

    // The accumulator, fed in pieces, against the whole token.
    edge_ratio::token_accumulator accumulator;
    const std::uint64_t offset = 0x0123'4567'89ab'cdefULL ^ size;
    accumulator.start(offset);
    std::size_t fed = 0;
    while (fed < view.size() && control < size) {
        const std::size_t piece = std::min<std::size_t>(data[control++], view.size() - fed);
        accumulator.append(view.substr(fed, piece));
        fed += piece;
    }
    accumulator.append(view.substr(fed));
    expect_integer("token_accumulator::as_integer", accumulator.as_integer(), integer, view);
    expect_real("token_accumulator::as_real", accumulator.as_real(), real, view);
    const edge_ratio::token_head& head = accumulator.head();
    const std::size_t shown = edge_ratio::token_head::shown;
    if (head.text() != view.substr(0, shown) || head.longer != (view.size() > shown)) {
        fail("token_accumulator::head differs from the token's first bytes", view);
    }
    if (accumulator.offset() != offset) fail("token_accumulator::offset changed", view);
    for (const auto kind : {edge_ratio::number_kind::integer, edge_ratio::number_kind::real}) {
        const edge_ratio::token_fault whole = edge_ratio::find_fault(view, kind);
        const edge_ratio::token_fault pieces = accumulator.fault(kind);
        if (whole.at != pieces.at || whole.byte != pieces.byte || whole.at_end != pieces.at_end) {
            fail("token_accumulator::fault differs from find_fault", view);
        }
        // Up to the fault the token can still become a number (it is one,
        // or is with a "0" after it); one byte more, it cannot.
        const auto can_become_number = [&](std::size_t length) {
            const std::string prefix(view.substr(0, length));
            const bool integer = kind == edge_ratio::number_kind::integer;
            const auto malformed = [&](const std::string& t) {
                return (integer ? reference_integer(t).status : reference_real(t).status) == number_status::malformed;
            };
            return !malformed(prefix) || !malformed(prefix + "0");
        };
        if (!can_become_number(whole.at)) fail("find_fault: the prefix before the fault is no number's", view);
        if (!whole.at_end && can_become_number(whole.at + 1)) fail("find_fault: the fault could continue", view);
    }

    // The fast paths may read 96 bytes from the token's start: give them
    // exactly that (or the token and its terminator, if longer) in a block of
    // their own, so that ASan sees any read further on. What follows the
    // token is the input's own tail, as in a real buffer, then spaces.
    constexpr std::size_t fast_reach = 96;
    const std::size_t padded_size = std::max(fast_reach, view.size() + 1);
    const std::unique_ptr<char[]> padded(new char[padded_size]);
    std::memset(padded.get(), ' ', padded_size);
    std::memcpy(padded.get(), view.data(), view.size());
    padded[view.size()] = terminator;
    if (token_end < size) {
        const std::size_t tail = std::min(size - token_end, padded_size - view.size());
        std::memcpy(padded.get() + view.size(), bytes + token_end, tail);
    }
    const char* const token_stop = padded.get() + view.size();

    for (const edge_ratio::kernel* each : edge_ratio::supported_kernels()) {
        const edge_ratio::kernel& kernel = *each;
        std::uint32_t node = 0;
        if (const char* after = kernel.read_node(padded.get(), node); after != nullptr) {
            if (after != token_stop) fail("read_node stopped inside the token", view);
            if (integer.status != number_status::ok || static_cast<std::int64_t>(node) != integer.value) {
                std::fprintf(stderr, "read_node gave %u, parse_integer %s %d\n", node,
                             status_name(integer.status), integer.value);
                fail("read_node mismatch", view);
            }
            // Weights of this shape take the same path, so the real must agree too.
            if (real.status != number_status::ok || !same_bits(static_cast<double>(node), real.value)) {
                fail("read_node differs from parse_real", view);
            }
        }
        if (kernel.convert_nodes != nullptr) {
            // The token as both node numbers of the one record of a batch.
            const std::uint16_t starts[16] = {};
            std::uint32_t numbers[8];
            kernel.convert_nodes(starts, padded.get(), 1, numbers);
            if (numbers[0] != numbers[1]) fail("convert_nodes read one token two ways", view);
            if (numbers[0] != 0 && (integer.status != number_status::ok || integer.value != std::int64_t{numbers[0]})) {
                std::fprintf(stderr, "convert_nodes gave %u, parse_integer %s %d\n", numbers[0],
                             status_name(integer.status), integer.value);
                fail("convert_nodes mismatch", view);
            }
        }
        double weight = 0.0;
        if (const char* after = kernel.read_weight(padded.get(), weight); after != nullptr) {
            if (after != token_stop) fail("read_weight stopped inside the token", view);
            if (real.status != number_status::ok || !same_bits(weight, real.value)) {
                std::fprintf(stderr, "read_weight gave %a, parse_real %s %a\n", weight, status_name(real.status),
                             real.value);
                fail("read_weight mismatch", view);
            }
        }

        // The integer reader runs only where the batch holds nothing but
        // digits, signs and white space, as far as it looks, and every sign
        // starts a token. The conversion of decimals takes any bytes.
        bool integer_bytes = true;
        for (std::size_t i = 0; i < 18; ++i) {
            const char c = padded[i];
            const bool sign = c == '+' || c == '-';
            const bool starts_token = i == 0 || edge_ratio::is_space(padded[i - 1]);
            integer_bytes = integer_bytes && ((c >= '0' && c <= '9') || edge_ratio::is_space(c) || (sign && starts_token));
        }
        if (const char* after = integer_bytes ? kernel.read_integer(padded.get(), weight) : nullptr; after != nullptr) {
            if (after != token_stop) fail("read_integer stopped inside the token", view);
            if (real.status != number_status::ok || !same_bits(weight, real.value)) {
                std::fprintf(stderr, "read_integer gave %a, parse_real %s %a\n", weight, status_name(real.status),
                             real.value);
                fail("read_integer mismatch", view);
            }
        }
        // The token as the weight of the one record of a batch, converted
        // by `convert(starts, weights, lengths)`, the conversion `name`.
        const auto check_conversion = [&](const std::string& name, auto convert) {
            // As many entries as a conversion reads and writes for one record.
            const std::uint16_t starts[48] = {};
            double weights[8];
            std::uint64_t lengths[8];
            const bool all = convert(starts, weights, lengths);
            if (all == std::isnan(weights[0])) fail((name + " misreported a decline").c_str(), view);
            if (all && (lengths[0] != view.size() || real.status != number_status::ok ||
                        !same_bits(weights[0], real.value))) {
                std::fprintf(stderr, "%s gave %a (length %zu), parse_real %s %a\n", name.c_str(), weights[0],
                             static_cast<std::size_t>(lengths[0]), status_name(real.status), real.value);
                fail((name + " mismatch").c_str(), view);
            }
        };
        if (integer_bytes && kernel.convert_weights != nullptr) {
            for (const bool wide : {false, true}) {
                check_conversion("convert_weights", [&](const std::uint16_t* starts, double* weights,
                                                        std::uint64_t* lengths) {
                    return kernel.convert_weights(starts, padded.get(), 1, weights, lengths, wide);
                });
            }
        }
        if (kernel.convert_decimals != nullptr) {
            for (const bool wide : {false, true}) {
                check_conversion("convert_decimals", [&](const std::uint16_t* starts, double* weights,
                                                         std::uint64_t* lengths) {
                    return kernel.convert_decimals(starts, padded.get(), 1, weights, lengths, wide);
                });
            }
        }

        double floor = 0.0;
        const char* const floor_after =
            kernel.floor_weight != nullptr ? kernel.floor_weight(padded.get(), floor) : nullptr;
        if (kernel.floor_weights != nullptr) {
            // The token as the weight of the one record of a batch.
            const std::uint16_t starts[48] = {};
            double floors[16];
            std::uint64_t lengths[16];
            std::uint32_t layouts[16];
            // With no record ruled out, the floor bit for bit; with all
            // but those of the least weights, a floor that may be looser
            // but rules the record out and lies below the weight.
            for (const double ruled_out : {HUGE_VAL, 1e-300}) {
                const std::size_t count =
                    kernel.floor_weights(starts, padded.get(), 1, floors, lengths, layouts, ruled_out);
                if (count != (floor_after != nullptr ? 1U : 0U)) fail("floor_weights and floor_weight disagree", view);
                if (count == 0) continue;
                const bool looser = std::signbit(floors[0]) == std::signbit(floor) &&
                                    std::fabs(floors[0]) >= ruled_out &&
                                    std::fabs(floors[0]) <= std::fabs(real.value) * (1 + 0x1p-43);
                if ((!same_bits(floors[0], floor) && !looser) ||
                    lengths[0] != static_cast<std::uint64_t>(floor_after - padded.get())) {
                    std::fprintf(stderr, "floor_weights gave %a (length %zu) past %a, floor_weight %a\n", floors[0],
                                 static_cast<std::size_t>(lengths[0]), ruled_out, floor);
                    fail("floor_weights mismatch", view);
                }
            }
        }
        // A floor taken (`after` not nullptr) ends with the token and lies
        // within its bounds of parse_real's value.
        const auto check_floor = [&](const std::string& name, const char* after, double got) {
            if (after == nullptr) return;
            if (after != token_stop) fail((name + " stopped inside the token").c_str(), view);
            const double ratio = std::fabs(got) / std::fabs(real.value);
            if (real.status != number_status::ok || std::signbit(got) != std::signbit(real.value) ||
                (got == 0) != (real.value == 0) ||
                (got != 0 && !(ratio <= 1 + 0x1p-43 && ratio >= 10.0 / 11 * (1 - 0x1p-43)))) {
                std::fprintf(stderr, "%s gave %a, parse_real %s %a\n", name.c_str(), got, status_name(real.status),
                             real.value);
                fail((name + " out of its bounds").c_str(), view);
            }
        };
        check_floor("floor_weight", floor_after, floor);
        // The floor of any length reads up to the end of the block; where
        // floor_weight takes the token, it gives the same floor.
        if (kernel.floor_long_weight != nullptr) {
            double long_floor = 0.0;
            const char* const long_after = kernel.floor_long_weight(padded.get(), padded.get() + padded_size, long_floor);
            check_floor("floor_long_weight", long_after, long_floor);
            if (floor_after != nullptr && (long_after == nullptr || !same_bits(long_floor, floor))) {
                fail("floor_long_weight and floor_weight disagree", view);
            }
        }
    }
    return 0;
}
