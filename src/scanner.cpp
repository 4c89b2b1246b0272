/*
 * Reads integers and reals from tokens and tells a value from a malformed token and from one out
 * of range. A token held whole goes to parse_integer or parse_real; one that comes in pieces goes
 * through a token_accumulator, where start comes first, append follows for each piece, settled may
 * give an early verdict, and as_integer or as_real ends it. Both routes hand the first faulty
 * position and the first overflowing one to token_verdict and share the final conversions, so they
 * rank faults alike. For messages, find_fault and the accumulator's fault locate the offending
 * byte.
 */
#include "scanner.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <system_error>


namespace edge_ratio {

namespace {

constexpr integer_result integer_malformed{number_status::malformed, 0};
constexpr integer_result integer_out_of_range{number_status::out_of_range, 0};
constexpr real_result real_malformed{number_status::malformed, 0.0};

integer_result integer_from_digits(bool negative, std::string_view digits) noexcept {
    // Ten digits hold every 32-bit value; leading zeros were dropped already.
    if (digits.size() > 10) return integer_out_of_range;
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    // The sign is applied in 64 bits, before the range test, so -2147483648 passes while
    // 2147483648 does not.
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return integer_out_of_range;
    }
    return {number_status::ok, static_cast<std::int32_t>(value)};
}

// Exponents saturate here: far past any double, far from overflowing.
constexpr std::int64_t exponent_cap = 1'000'000'000'000'000;
// A real whose first significant digit stands this many places before the
// point is out of range, and an exponent that takes it there cannot be
// brought back by more exponent digits.
constexpr std::int64_t overflow_magnitude = 400;

// std::from_chars reports both overflow and underflow as out of range and
// leaves the value alone; the decimal magnitude tells the two apart, since
// out-of-range results lie near 1e308 or below 1e-323.
real_result convert_real(const char* first, const char* last, bool negative, std::int64_t magnitude) noexcept {
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ptr != last) return real_malformed;
    if (ec == std::errc::result_out_of_range) {
        // 1e309 is an error, while 1e-400 has magnitude -400 and becomes a signed zero with status
        // ok.
        if (magnitude > 0) return {number_status::out_of_range, 0.0};
        return {number_status::ok, negative ? -0.0 : 0.0};
    }
    if (ec != std::errc{}) return real_malformed;
    return {number_status::ok, value};
}

}  // namespace

integer_result parse_integer(std::string_view token) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        i = 1;
    }
    const std::size_t digits_begin = i;
    std::size_t significant = 0;
    std::size_t overflow = no_index;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        if (significant > 0 || token[i] != '0') ++significant;
        // Ten digits can still fit, so the eleventh after the leading zeros marks the overflow.
        // The loop goes on because a bad byte further along can change the verdict.
        if (significant == 11 && overflow == no_index) overflow = i;
    }
    const number_status verdict = token_verdict(i < token.size() ? i : no_index, overflow);
    if (verdict == number_status::out_of_range) return integer_out_of_range;
    // The second test catches a token with no digits at all, empty or a lone sign.
    if (verdict == number_status::malformed || i == digits_begin) return integer_malformed;
    // Stops one short of the end, so that 000 keeps a single 0.
    i = digits_begin;
    while (i + 1 < token.size() && token[i] == '0') ++i;
    return integer_from_digits(negative, token.substr(i));
}

real_result parse_real(std::string_view token) noexcept {
    const std::size_t n = token.size();
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    const std::size_t int_begin = i;
    while (i < n && is_digit(token[i])) ++i;
    const std::size_t int_end = i;
    std::size_t frac_begin = i, frac_end = i;
    if (i < n && token[i] == '.') {
        frac_begin = ++i;
        while (i < n && is_digit(token[i])) ++i;
        frac_end = i;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, a lone point does not.
    if (int_end == int_begin && frac_end == frac_begin) return real_malformed;

    // Decimal exponent of the first significant digit, for telling overflow
    // from underflow.
    std::int64_t magnitude = 0;
    const auto nonzero = [](char c) { return c != '0'; };
    const auto int_part = token.substr(int_begin, int_end - int_begin);
    const auto frac_part = token.substr(frac_begin, frac_end - frac_begin);
    const auto frac_lead = std::find_if(frac_part.begin(), frac_part.end(), nonzero);
    const auto int_lead = std::find_if(int_part.begin(), int_part.end(), nonzero);
    const bool zero = int_lead == int_part.end() && frac_lead == frac_part.end();
    // 123.4 gives 2 and 0.004 gives -3; for a zero the number means nothing, and the overflow test
    // below skips it.
    if (int_lead != int_part.end()) {
        magnitude = int_part.end() - int_lead - 1;
    } else {
        magnitude = -(frac_lead - frac_part.begin()) - 1;
    }

    std::int64_t exponent = 0;
    std::size_t overflow = no_index;
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < n && (token[i] == '+' || token[i] == '-')) {
            exponent_negative = token[i] == '-';
            ++i;
        }
        const std::size_t exp_begin = i;
        for (; i < n && is_digit(token[i]); ++i) {
            // The cap applies after the multiplication, whose largest result, near 1e16, fits in
            // 64 bits.
            exponent = std::min(exponent_cap, exponent * 10 + (token[i] - '0'));
            // For 1e400 the last 0 is marked. 0.001e402 reaches 399 and passes here, and
            // std::from_chars then reports it out of range; 0e999 is simply zero.
            if (!exponent_negative && !zero && overflow == no_index && magnitude + exponent >= overflow_magnitude) {
                overflow = i;
            }
        }
        if (i == exp_begin) return real_malformed;
        if (exponent_negative) exponent = -exponent;
    }
    const number_status verdict = token_verdict(i < n ? i : no_index, overflow);
    if (verdict != number_status::ok) return {verdict, 0.0};

    // std::from_chars takes a leading minus but no leading plus.
    const char* first = token.data() + (token[0] == '+' ? 1 : 0);
    return convert_real(first, token.data() + n, negative, magnitude + exponent);
}

// Returns how many bytes could begin a number of this kind, complete or not: 1.5x gives 3 as a
// real and 1 as an integer, while 1e as a real gives its full length, 2.
std::size_t number_prefix(std::string_view token, number_kind kind) noexcept {
    const std::size_t n = token.size();
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < n && is_digit(token[i])) ++i;
        return i > from;
    };
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    bool any_digits = digits();
    if (kind == number_kind::integer || i == n) return i;
    if (token[i] == '.') {
        ++i;
        // digits() stands first because it moves i; the other way round, 1.5 would stop after the
        // point.
        any_digits = digits() || any_digits;
        if (!any_digits || i == n) return i;
    } else if (!any_digits) {
        return i;
    }
    if (token[i] != 'e' && token[i] != 'E') return i;
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    digits();
    return i;
}

// Meant for a token already found malformed: when every byte fits, the number is incomplete, and
// the length and last byte are given instead.
token_fault find_fault(std::string_view token, number_kind kind) noexcept {
    const std::size_t at = number_prefix(token, kind);
    if (at < token.size()) return {at, token[at], false};
    return {at, token.empty() ? '\0' : token.back(), true};
}

void token_head::assign(std::string_view token) noexcept {
    size = 0;
    longer = false;
    append(token);
}

// Keeps the first shown bytes across calls. longer is set once a byte is dropped, so a token of
// exactly shown bytes counts as whole.
void token_head::append(std::string_view more) noexcept {
    const std::size_t room = shown - size;
    const std::size_t take = std::min(room, more.size());
    std::copy_n(more.data(), take, bytes.data() + size);
    size = static_cast<std::uint8_t>(size + take);
    if (more.size() > take) longer = true;
}

void token_accumulator::start(std::uint64_t offset) noexcept {
    *this = token_accumulator{};
    // Set after the reset, which would clear it.
    offset_ = offset;
}

// Zeros before the first nonzero digit are not stored, but those after the point are counted,
// since they shift the value: 0.0025 keeps the digits 25 and a count of two, to be read as
// 0.25e-2.
void token_accumulator::add_digit(char digit, bool in_fraction, std::size_t at) noexcept {
    if (!seen_nonzero_ && digit == '0') {
        if (in_fraction) ++frac_leading_zeros_;
        return;
    }
    seen_nonzero_ = true;
    if (!in_fraction && ++int_significant_ == 11) integer_overflow_ = at;
    if (digit_count_ < kept_digits) {
        digits_[digit_count_++] = digit;
    } else if (digit != '0') {
        // To as_real it matters just whether the digits past the kept ones were all zero, so one
        // flag stands for them.
        dropped_nonzero_ = true;
    }
}

// Runs the bytes through a state machine that carries over from piece to piece, so a token may be
// cut anywhere, even between e and its sign. The integer fault is tracked beside it, as append is
// not told the kind: 1.5 has an integer fault at 1 and no real one.
void token_accumulator::append(std::string_view bytes) noexcept {
    head_.append(bytes);
    const std::size_t base = size_;
    size_ += bytes.size();
    if (!bytes.empty()) last_byte_ = bytes.back();
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char c = bytes[k];
        const std::size_t at = base + k;
        const bool digit = is_digit(c);
        if (integer_fault_ == no_index && !digit && (at > 0 || (c != '+' && c != '-'))) {
            integer_fault_ = at;
            integer_fault_byte_ = c;
        }
        switch (state_) {
        case state::empty:
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                state_ = state::sign;
                continue;
            }
            [[fallthrough]];
        case state::sign:
            if (digit) {
                add_digit(c, false, at);
                state_ = state::int_digits;
            } else {
                state_ = c == '.' ? state::point_alone : state::invalid;
            }
            break;
        case state::int_digits:
            if (digit) {
                add_digit(c, false, at);
            } else if (c == '.') {
                state_ = state::point_after_digits;
            } else {
                state_ = (c == 'e' || c == 'E') ? state::exp_mark : state::invalid;
            }
            break;
        case state::point_after_digits:
        case state::frac_digits:
            if (digit) {
                add_digit(c, true, at);
                state_ = state::frac_digits;
            } else {
                state_ = (c == 'e' || c == 'E') ? state::exp_mark : state::invalid;
            }
            break;
        case state::point_alone:
            if (digit) {
                add_digit(c, true, at);
                state_ = state::frac_digits;
            } else {
                state_ = state::invalid;
            }
            break;
        case state::exp_mark:
            if (c == '+' || c == '-') {
                exponent_negative_ = c == '-';
                state_ = state::exp_sign;
                break;
            }
            [[fallthrough]];
        case state::exp_sign:
        case state::exp_digits:
            if (digit) {
                exponent_ = std::min(exponent_cap, exponent_ * 10 + (c - '0'));
                state_ = state::exp_digits;
                // point() - 1 is the exponent of the first significant digit, the magnitude of
                // parse_real, so both routes mark the same byte.
                if (!exponent_negative_ && seen_nonzero_ && real_overflow_ == no_index &&
                    point() - 1 + exponent_ >= overflow_magnitude) {
                    real_overflow_ = at;
                }
            } else {
                state_ = state::invalid;
            }
            break;
        // The rest can be skipped: the byte that ended the real was no digit, so the integer fault
        // is set by now, and the size, head and last byte were updated before the loop.
        case state::invalid:
            return;
        }
        if (state_ == state::invalid) {
            real_fault_ = at;
            real_fault_byte_ = c;
        }
    }
}

// An ok from here means no verdict yet, not a good number. A verdict waits until the head has
// dropped a byte, so that a message quotes a full head followed by dots.
number_status token_accumulator::settled(number_kind kind) const noexcept {
    const bool real = kind == number_kind::real;
    const std::size_t fault = real ? real_fault_ : integer_fault_;
    const std::size_t overflow = real ? real_overflow_ : integer_overflow_;
    if (!head_.longer) return number_status::ok;
    // Digits out of range wait for a fault until it could not count.
    if (fault == no_index && (overflow == no_index || size_ < verdict_reach)) return number_status::ok;
    return token_verdict(fault, overflow);
}

token_fault token_accumulator::fault(number_kind kind) const noexcept {
    const bool integer = kind == number_kind::integer;
    const std::size_t at = integer ? integer_fault_ : real_fault_;
    if (at != no_index) return {at, integer ? integer_fault_byte_ : real_fault_byte_, false};
    return {size_, last_byte_, true};
}

integer_result token_accumulator::as_integer() const noexcept {
    const number_status verdict = token_verdict(integer_fault_, integer_overflow_);
    if (verdict != number_status::ok) return {verdict, 0};
    if (state_ != state::int_digits) return integer_malformed;
    if (!seen_nonzero_) return {number_status::ok, 0};
    return integer_from_digits(negative_, std::string_view(digits_.data(), digit_count_));
}

real_result token_accumulator::as_real() const noexcept {
    const number_status verdict = token_verdict(real_fault_, real_overflow_);
    if (verdict != number_status::ok) return {verdict, 0.0};
    switch (state_) {
    case state::int_digits:
    case state::point_after_digits:
    case state::frac_digits:
    case state::exp_digits:
        break;
    default:
        return real_malformed;
    }
    if (!seen_nonzero_) return {number_status::ok, negative_ ? -0.0 : 0.0};
    // The value is 0.DIGITS times ten to `point`.
    const std::int64_t point = this->point() + (exponent_negative_ ? -exponent_ : exponent_);
    // 0.DIGITS is at least 0.1, so a point above 400 means 1e400 or more. The two limits also keep
    // the exponent's text short enough for the spare room in the buffer.
    if (point > 400) return {number_status::out_of_range, 0.0};
    if (point < -400) return {number_status::ok, negative_ ? -0.0 : 0.0};

    std::array<char, kept_digits + 16> text{};
    std::size_t n = 0;
    if (negative_) text[n++] = '-';
    text[n++] = '0';
    text[n++] = '.';
    n = static_cast<std::size_t>(std::copy_n(digits_.data(), digit_count_, text.data() + n) - text.data());
    // A value just above the middle between two doubles must not look like the middle itself; the
    // extra 1 stands for the dropped digits.
    if (dropped_nonzero_) text[n++] = '1';
    text[n++] = 'e';
    auto [end, ec] = std::to_chars(text.data() + n, text.data() + text.size(), point);
    if (ec != std::errc{}) return real_malformed;
    // 0.25e3 is 250, whose first digit has exponent 2, hence point - 1.
    return convert_real(text.data(), end, negative_, point - 1);
}

}  // namespace edge_ratio
