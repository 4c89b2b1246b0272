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
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return integer_out_of_range;
    }
    return {number_status::ok, static_cast<std::int32_t>(value)};
}

std::int64_t saturating_exponent(std::string_view digits) noexcept {
    constexpr std::int64_t cap = 1'000'000'000'000'000;
    std::int64_t value = 0;
    for (char c : digits) value = std::min(cap, value * 10 + (c - '0'));
    return value;
}

// std::from_chars reports both overflow and underflow as out of range and
// leaves the value alone; the decimal magnitude tells the two apart, since
// out-of-range results lie near 1e308 or below 1e-323.
real_result convert_real(const char* first, const char* last, bool negative, std::int64_t magnitude) noexcept {
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ptr != last) return real_malformed;
    if (ec == std::errc::result_out_of_range) {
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
    if (i == token.size()) return integer_malformed;
    if (!std::all_of(token.begin() + static_cast<std::ptrdiff_t>(i), token.end(), is_digit)) {
        return integer_malformed;
    }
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
    if (int_end == int_begin && frac_end == frac_begin) return real_malformed;
    std::int64_t exponent = 0;
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < n && (token[i] == '+' || token[i] == '-')) {
            exponent_negative = token[i] == '-';
            ++i;
        }
        const std::size_t exp_begin = i;
        while (i < n && is_digit(token[i])) ++i;
        if (i == exp_begin) return real_malformed;
        exponent = saturating_exponent(token.substr(exp_begin, i - exp_begin));
        if (exponent_negative) exponent = -exponent;
    }
    if (i != n) return real_malformed;

    // Decimal exponent of the first significant digit, for telling overflow
    // from underflow.
    std::int64_t magnitude = 0;
    const auto nonzero = [](char c) { return c != '0'; };
    const auto int_part = token.substr(int_begin, int_end - int_begin);
    const auto frac_part = token.substr(frac_begin, frac_end - frac_begin);
    if (auto lead = std::find_if(int_part.begin(), int_part.end(), nonzero); lead != int_part.end()) {
        magnitude = int_part.end() - lead - 1;
    } else {
        magnitude = -(std::find_if(frac_part.begin(), frac_part.end(), nonzero) - frac_part.begin()) - 1;
    }
    const char* first = token.data() + (token[0] == '+' ? 1 : 0);
    return convert_real(first, token.data() + n, negative, magnitude + exponent);
}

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

void token_head::append(std::string_view more) noexcept {
    const std::size_t room = shown - size;
    const std::size_t take = std::min(room, more.size());
    std::copy_n(more.data(), take, bytes.data() + size);
    size = static_cast<std::uint8_t>(size + take);
    if (more.size() > take) longer = true;
}

void token_accumulator::start(std::uint64_t offset) noexcept {
    *this = token_accumulator{};
    offset_ = offset;
}

void token_accumulator::add_digit(char digit, bool in_fraction) noexcept {
    if (!seen_nonzero_ && digit == '0') {
        if (in_fraction) ++frac_leading_zeros_;
        return;
    }
    seen_nonzero_ = true;
    if (!in_fraction) ++int_significant_;
    if (digit_count_ < kept_digits) {
        digits_[digit_count_++] = digit;
    } else if (digit != '0') {
        dropped_nonzero_ = true;
    }
}

void token_accumulator::append(std::string_view bytes) noexcept {
    head_.append(bytes);
    const std::uint64_t start = length_;
    length_ += bytes.size();
    if (!bytes.empty()) last_byte_ = bytes.back();
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char c = bytes[k];
        const bool digit = is_digit(c);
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
                add_digit(c, false);
                state_ = state::int_digits;
            } else {
                state_ = c == '.' ? state::point_alone : state::invalid;
            }
            break;
        case state::int_digits:
            if (digit) {
                add_digit(c, false);
            } else if (c == '.') {
                state_ = state::point_after_digits;
            } else {
                state_ = (c == 'e' || c == 'E') ? state::exp_mark : state::invalid;
            }
            break;
        case state::point_after_digits:
        case state::frac_digits:
            if (digit) {
                add_digit(c, true);
                state_ = state::frac_digits;
            } else {
                state_ = (c == 'e' || c == 'E') ? state::exp_mark : state::invalid;
            }
            break;
        case state::point_alone:
            if (digit) {
                add_digit(c, true);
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
            } else {
                state_ = state::invalid;
            }
            break;
        case state::invalid:
            return;
        }
        // An integer is a sign and digits; every real-number prefix beyond
        // that ends the integer one.
        if (integer_stop_ == no_stop && state_ != state::sign && state_ != state::int_digits) {
            integer_stop_ = start + k;
            integer_stop_byte_ = c;
        }
        if (state_ == state::invalid) {
            real_stop_ = start + k;
            real_stop_byte_ = c;
            return;
        }
    }
}

token_fault token_accumulator::fault(number_kind kind) const noexcept {
    const bool integer = kind == number_kind::integer;
    const std::uint64_t stop = integer ? integer_stop_ : real_stop_;
    if (stop != no_stop) return {stop, integer ? integer_stop_byte_ : real_stop_byte_, false};
    return {length_, last_byte_, true};
}

integer_result token_accumulator::as_integer() const noexcept {
    if (state_ != state::int_digits) return integer_malformed;
    if (!seen_nonzero_) return {number_status::ok, 0};
    if (int_significant_ > 10) return integer_out_of_range;
    return integer_from_digits(negative_, std::string_view(digits_.data(), digit_count_));
}

real_result token_accumulator::as_real() const noexcept {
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
    std::int64_t point = int_significant_ > 0 ? int_significant_ : -frac_leading_zeros_;
    point += exponent_negative_ ? -exponent_ : exponent_;
    if (point > 400) return {number_status::out_of_range, 0.0};
    if (point < -400) return {number_status::ok, negative_ ? -0.0 : 0.0};

    std::array<char, kept_digits + 16> text{};
    std::size_t n = 0;
    if (negative_) text[n++] = '-';
    text[n++] = '0';
    text[n++] = '.';
    n = static_cast<std::size_t>(std::copy_n(digits_.data(), digit_count_, text.data() + n) - text.data());
    if (dropped_nonzero_) text[n++] = '1';
    text[n++] = 'e';
    auto [end, ec] = std::to_chars(text.data() + n, text.data() + text.size(), point);
    if (ec != std::errc{}) return real_malformed;
    return convert_real(text.data(), end, negative_, point - 1);
}

}  // namespace edge_ratio
