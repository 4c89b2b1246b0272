#include "solver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "extended.hpp"
#include "kernels/kernel.hpp"

namespace edge_ratio {

namespace {

// A record's sum of node values, rounded as the bound test rounds it, is at
// most twice the largest value and at least twice the least: rounding keeps
// order.
double largest_signed_sum(const problem& problem) noexcept {
    const auto first = problem.node_values.begin() + 1;
    const auto [least, most] = std::minmax_element(first, first + problem.node_count);
    return std::max(2.0 * *most, -2.0 * *least);
}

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
    token_fault fault(number_kind kind) const noexcept { return find_fault(bytes, kind); }
};

// A token gathered across windows.
struct gathered_token {
    const token_accumulator& token;

    integer_result integer() const noexcept { return token.as_integer(); }
    real_result real() const noexcept { return token.as_real(); }
    token_head head() const noexcept { return token.head(); }
    std::uint64_t offset() const noexcept { return token.offset(); }
    token_fault fault(number_kind kind) const noexcept { return token.fault(kind); }
};

template <class Token>
void fail(scan_state& state, error_kind kind, const Token& token) noexcept {
    state.error = {kind, state.token_index, token.offset(), token.head(), {}};
    if (kind == error_kind::malformed_integer) state.error.fault = token.fault(number_kind::integer);
    if (kind == error_kind::malformed_real) state.error.fault = token.fault(number_kind::real);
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
        problem.node_values[static_cast<std::size_t>(index - 1)] = real.value;
        if (index + 1 == first_record) problem.largest_signed_sum = largest_signed_sum(problem);
    } else {
        evaluate(state, real.value);
    }
    ++state.token_index;
}

// A token cut by the window's end is taken as it stands once no ending can
// make it what its place wants and the message has all it shows of it:
// reading on could only wait for a writer, or never end.
bool settled_wrong(const problem& problem, const scan_state& state) noexcept {
    const std::uint64_t index = state.token_index;
    const std::uint64_t first_record = problem.first_record_token();
    const bool real = index >= 2 && (index < first_record || (index - first_record) % 3 == 2);
    return state.partial.settled(real ? number_kind::real : number_kind::integer) != number_status::ok;
}

}  // namespace

std::size_t scan_window(const kernel& kernel, problem& problem, const window& window, std::size_t begin,
                        std::size_t own_end, scan_state& state, bool header_only) noexcept {
    const char* const data = window.data;
    const std::size_t size = window.size;
    std::size_t p = begin;
    if (state.in_token) {
        const std::size_t q = skip_token(data, p, size);
        state.partial.append({data + p, q - p});
        if (q == size && !window.final && !settled_wrong(problem, state)) return size;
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
            p = kernel.scan_records(problem, data, p, own_end, size, state);
            if (state.finished()) return p;
        }
        p = skip_space(data, p, size);
        if (p == size) {
            if (window.final) {
                state.error = {error_kind::end_of_input, state.token_index, window.offset + size, {}, {}};
            }
            return size;
        }
        if (at_record && p >= own_end) return p;
        const std::size_t q = skip_token(data, p, size);
        if (q == size && !window.final) {
            state.partial.start(window.offset + p);
            state.partial.append({data + p, q - p});
            if (!settled_wrong(problem, state)) {
                state.in_token = true;
                return size;
            }
            accept(problem, state, gathered_token{state.partial});
        } else {
            accept(problem, state, span_token{{data + p, q - p}, window.offset + p});
        }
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
