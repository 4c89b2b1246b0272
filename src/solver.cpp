#include "solver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "extended.hpp"
#include "fast_numbers.hpp"

namespace edge_ratio {

namespace {

// The fast record loop takes records that start at least this far before
// the window's end, so its readers never reach past it.
constexpr std::size_t fast_margin = 192;

// A token wholly inside a window.
struct span_token {
    std::string_view bytes;
    std::uint64_t at;

    std::uint64_t offset() const noexcept { return at; }

    integer_result integer() const noexcept { return parse_integer(bytes); }
    real_result real() const noexcept { return parse_real(bytes); }
    token_head head() const noexcept {
        token_head h;
        h.assign(bytes);
        return h;
    }
};

// A token gathered across windows.
struct gathered_token {
    const token_accumulator& token;

    integer_result integer() const noexcept { return token.as_integer(); }
    real_result real() const noexcept { return token.as_real(); }
    token_head head() const noexcept { return token.head(); }
    std::uint64_t offset() const noexcept { return token.offset(); }
};

template <class Token>
void fail(scan_state& state, error_kind kind, const Token& token) noexcept {
    state.error = {kind, state.token_index, token.offset(), token.head()};
}

// The record's values are complete: the ratio, and the running maximum.
inline void evaluate(scan_state& state, double weight) noexcept {
    const double ratio = compute_edge_ratio(state.first_value, state.second_value, weight);
    if (state.best_ratio < ratio) state.best_ratio = ratio;
}

// Reads one token into the place the token index gives it.
template <class Token>
void accept(problem& problem, scan_state& state, const Token& token) noexcept {
    const std::uint64_t index = state.token_index;
    const std::uint64_t first_record = problem.first_record_token();
    if (index < 2 || index >= first_record) {
        const bool is_weight = index >= 2 && (index - first_record) % 3 == 2;
        if (!is_weight) {
            const integer_result number = token.integer();
            if (number.status != number_status::ok) {
                fail(state, number.status == number_status::malformed ? error_kind::malformed_integer
                                                                     : error_kind::integer_out_of_range,
                     token);
                return;
            }
            if (index == 0) {
                if (number.value > problem::max_nodes) {
                    fail(state, error_kind::too_many_nodes, token);
                    return;
                }
                problem.node_count = number.value;
            } else if (index == 1) {
                problem.edge_count = number.value;
                const auto edges = static_cast<std::uint64_t>(number.value > 0 ? number.value : 0);
                state.token_limit = problem.first_record_token() + 3 * edges;
            } else {
                if (number.value < 1 || number.value > problem.node_count) {
                    fail(state, error_kind::node_out_of_range, token);
                    return;
                }
                const double value = problem.node_values[static_cast<std::size_t>(number.value)];
                ((index - first_record) % 3 == 0 ? state.first_value : state.second_value) = value;
            }
            ++state.token_index;
            return;
        }
    }
    const real_result real = token.real();
    if (real.status != number_status::ok) {
        fail(state, real.status == number_status::malformed ? error_kind::malformed_real
                                                           : error_kind::real_out_of_range,
             token);
        return;
    }
    if (index < first_record) {
        problem.node_values[index - 1] = real.value;
    } else {
        evaluate(state, real.value);
    }
    ++state.token_index;
}

std::size_t skip_space(const char* data, std::size_t p, std::size_t end) noexcept {
    while (p < end && is_space(data[p])) ++p;
    return p;
}

std::size_t skip_token(const char* data, std::size_t p, std::size_t end) noexcept {
    while (p < end && !is_space(data[p])) ++p;
    return p;
}

// Token starts of a batch of input, found 64 bytes at a time, so that
// reading a token does not wait on the length of the one before.
class token_starts {
public:
    static constexpr std::size_t blocks = 64;

    // Indexes [p, p + 64 * block_count); `p` is at a token boundary.
    void build(const char* p, std::size_t block_count) noexcept {
        size_ = 0;
        std::uint64_t previous_space = 1;
        for (std::size_t b = 0; b < block_count; ++b) {
            const std::uint64_t space = space_mask(p + 64 * b);
            extract(~space & ((space << 1) | previous_space), static_cast<std::uint32_t>(64 * b));
            previous_space = space >> 63;
        }
    }

    std::size_t size() const noexcept { return size_; }
    std::uint32_t operator[](std::size_t k) const noexcept { return starts_[k]; }

private:
    // Writes 8 positions at a time whatever the count, which keeps the loop
    // free of a branch per token; the array has room for the overrun.
    void extract(std::uint64_t bits, std::uint32_t base) noexcept {
        const auto count = static_cast<std::size_t>(std::popcount(bits));
        std::uint32_t* out = starts_ + size_;
        for (std::size_t done = 0; done < count; done += 8) {
            for (int k = 0; k < 8; ++k) {
                // The extra top bit keeps the count defined once `bits` runs out.
                out[k] = base + static_cast<std::uint32_t>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)));
                bits &= bits - 1;
            }
            out += 8;
        }
        size_ += count;
    }

    // At most one token start per two bytes, plus the overrun.
    static constexpr std::size_t capacity = blocks * 64 / 2 + 8;
    std::uint32_t starts_[capacity];
    std::size_t size_ = 0;
};

// The token at `token`, or an empty view when the window's end cuts it,
// which leaves it to the general path.
std::string_view whole_token(const char* token, const char* end) noexcept {
    const char* p = token;
    while (p < end && !is_space(*p)) ++p;
    if (p == end) return {};
    return {token, static_cast<std::size_t>(p - token)};
}

// A node number within 1..node_count; false leaves the token to the
// general path, which reports what is wrong with it.
inline bool batch_node(const char* token, const char* end, std::uint32_t node_count, std::uint32_t& node) noexcept {
    if (fast::short_number(token, node) != 0) return node - 1 < node_count;
    const std::string_view text = whole_token(token, end);
    if (text.empty()) return false;
    const integer_result number = parse_integer(text);
    node = static_cast<std::uint32_t>(number.value);
    return number.status == number_status::ok && number.value >= 1 && node <= node_count;
}

// A weight; returns the byte after it, or nullptr as batch_node does.
inline const char* batch_weight(const char* token, const char* end, double& weight) noexcept {
    std::uint32_t number;
    if (const std::uint32_t length = fast::short_number(token, number); length != 0) {
        weight = static_cast<double>(number);
        return token + length;
    }
    if (const char* after = fast::weight(token, weight); after != nullptr) return after;
    const std::string_view text = whole_token(token, end);
    if (text.empty()) return nullptr;
    const real_result real = parse_real(text);
    weight = real.value;
    return real.status == number_status::ok ? token + text.size() : nullptr;
}

// A bound on the ratios that cannot beat the running maximum, kept beside
// it. `low` sits 1e-5 below `best`, far more than the 2^-53 relative errors
// of the double sum and products; below 2^-1000 errors stop being relative,
// so there the bound proves nothing.
struct winning_bound {
    double best;
    double low;

    explicit winning_bound(double start) noexcept : best(start), low(bound_for(start)) {}
    static double bound_for(double value) noexcept { return value >= 0x1p-1000 ? value * 0.99999 : 0.0; }

    // True when the record's ratio is surely not above `best`: it is
    // negative, a zero, -inf or NaN, or smaller than `low`.
    bool cannot_win(double sum, double weight) const noexcept {
        const double signed_sum = std::signbit(weight) ? -sum : sum;
        const double bound = low * std::fabs(weight);
        return (signed_sum <= 0.0) | ((signed_sum < bound) & (bound >= 0x1p-1000));
    }

    void offer(double ratio) noexcept {
        if (best < ratio) {
            best = ratio;
            low = bound_for(ratio);
        }
    }
};

// Whole records, from a record boundary at `p`, while the record starts
// before `own_end` and lies clear of the window's end. Stops at a record in
// error or with a token too long for a batch, leaving it to the general path.
std::size_t scan_records_fast(const problem& problem, const char* data, std::size_t p, std::size_t own_end,
                              std::size_t size, scan_state& state) noexcept {
    if (size < fast_margin) return p;
    const std::size_t limit = std::min(own_end, size - fast_margin);
    std::uint64_t records_left = (state.token_limit - state.token_index) / 3;
    const auto node_count = static_cast<std::uint32_t>(problem.node_count > 0 ? problem.node_count : 0);
    const double* values = problem.node_values.data();
    winning_bound best(state.best_ratio);
    std::uint64_t taken = 0;
    token_starts starts;
    const char* const end = data + size;
    while (records_left != 0 && p < limit) {
        const char* batch = data + p;
        // Tokens start at least 128 bytes before the end, clear of the fast
        // readers' reach.
        starts.build(batch, std::min(token_starts::blocks, (size - 128 - p) / 64));
        const std::size_t records = starts.size() / 3;
        const char* record_end = nullptr;
        std::size_t r = 0;
        for (; r < records && records_left != 0; ++r) {
            const std::size_t k = 3 * r;
            if (p + starts[k] >= limit) break;
            std::uint32_t first, second;
            double weight;
            if (!batch_node(batch + starts[k], end, node_count, first) ||
                !batch_node(batch + starts[k + 1], end, node_count, second)) {
                break;
            }
            const char* after = batch_weight(batch + starts[k + 2], end, weight);
            if (after == nullptr) break;
            record_end = after;
            const double a = values[first];
            const double b = values[second];
            if (!best.cannot_win(a + b, weight)) best.offer(compute_edge_ratio(a, b, weight));
            --records_left;
            ++taken;
        }
        if (r == 0) break;
        p = static_cast<std::size_t>(record_end - data);
        if (r < records) break;
    }
    state.best_ratio = best.best;
    state.token_index += 3 * taken;
    return p;
}

}  // namespace

std::size_t scan_window(problem& problem, const window& window, std::size_t begin, std::size_t own_end,
                 scan_state& state, bool header_only) noexcept {
    const char* const data = window.data;
    const std::size_t size = window.size;
    std::size_t p = begin;
    if (state.in_token) {
        const std::size_t q = skip_token(data, p, size);
        state.partial.append({data + p, q - p});
        if (q == size && !window.final) return size;
        state.in_token = false;
        accept(problem, state, gathered_token{state.partial});
        p = q;
    }
    for (;;) {
        if (state.finished()) return p;
        const std::uint64_t first_record = problem.first_record_token();
        const bool at_record = state.token_index >= first_record && (state.token_index - first_record) % 3 == 0;
        if (at_record) {
            if (header_only) return p;
            p = scan_records_fast(problem, data, p, own_end, size, state);
            if (state.finished()) return p;
        }
        p = skip_space(data, p, size);
        if (p == size) {
            if (window.final) {
                state.error = {error_kind::end_of_input, state.token_index, window.offset + size, {}};
            }
            return size;
        }
        if (at_record && p >= own_end) return p;
        const std::size_t q = skip_token(data, p, size);
        if (q == size && !window.final) {
            state.partial.start(window.offset + p);
            state.partial.append({data + p, q - p});
            state.in_token = true;
            return size;
        }
        accept(problem, state, span_token{{data + p, q - p}, window.offset + p});
        p = q;
    }
}

bool enter_slice(const problem& problem, const window& window, std::size_t& begin, std::size_t own_end,
                 scan_state& state) noexcept {
    const char* const data = window.data;
    std::size_t p = begin;
    if (p > 0 && !is_space(data[p - 1])) p = skip_token(data, p, window.size);
    const std::uint64_t first_record = problem.first_record_token();
    while ((state.token_index - first_record) % 3 != 0) {
        p = skip_space(data, p, own_end);
        if (p >= own_end) return false;
        p = skip_token(data, p, window.size);
        ++state.token_index;
    }
    p = skip_space(data, p, own_end);
    if (p >= own_end || state.token_index >= state.token_limit) return false;
    begin = p;
    return true;
}

}  // namespace edge_ratio
