/*
 * Solves a problem from text in memory, one token at a time, where a token's index alone decides
 * its meaning: node count, edge count, one real per node, then records of two node numbers and a
 * weight. The loop carries the two node values of the current record in the scan state until its
 * weight arrives. The first bad token ends the scan.
 */
#include "simple_solver.hpp"

#include <algorithm>
#include <cstdint>

#include "extended.hpp"
#include "report.hpp"
#include "scanner.hpp"
#include "solver.hpp"

namespace edge_ratio {

solve_result solve_simple(std::string_view input) {
    edge_ratio::problem problem;
    scan_state state;
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    std::size_t p = 0;
    // Columns count bytes from 1: in "2 1 x" the x at offset 4 is column 5.
    const auto where = [&](std::size_t offset) {
        for (std::size_t i = line_start; i < offset; ++i) {
            if (input[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return place{line, offset - line_start + 1};
    };
    const auto fail = [&](error_kind kind, std::size_t offset, std::string_view token) {
        state.error = {kind, state.token_index, offset, {}};
        state.error.token.assign(token);
        return solve_result{outcome::bad_input, 0.0, describe_error(state.error, problem, where(offset))};
    };
    // The edge count resets the limit, and text past the last record is never read.
    while (state.token_index < state.token_limit) {
        while (p < input.size() && is_space(input[p])) ++p;
        if (p == input.size()) return fail(error_kind::end_of_input, p, {});
        const std::size_t start = p;
        while (p < input.size() && !is_space(input[p])) ++p;
        const std::string_view token = input.substr(start, p - start);

        const std::uint64_t index = state.token_index;
        // With 3 nodes, tokens 2 to 4 are node values, token 5 opens the first record and token 7
        // is its weight.
        const std::uint64_t first_record = problem.first_record_token();
        const bool wants_real = (index >= 2 && index < first_record) ||
                                (index >= first_record && (index - first_record) % 3 == 2);
        if (wants_real) {
            const real_result real = parse_real(token);
            if (real.status == number_status::malformed) return fail(error_kind::malformed_real, start, token);
            if (real.status == number_status::out_of_range) return fail(error_kind::real_out_of_range, start, token);
            if (index < first_record) {
                // Token 2 goes to slot 1, so node numbers index the values directly.
                problem.node_values[static_cast<std::size_t>(index - 1)] = real.value;
            } else {
                const double ratio = compute_edge_ratio(state.first_value, state.second_value, real.value);
                // A NaN ratio compares false and leaves the best as it was.
                if (state.best_ratio < ratio) state.best_ratio = ratio;
            }
        } else {
            const integer_result number = parse_integer(token);
            if (number.status == number_status::malformed) return fail(error_kind::malformed_integer, start, token);
            if (number.status == number_status::out_of_range) {
                return fail(error_kind::integer_out_of_range, start, token);
            }
            if (index == 0) {
                if (number.value > problem::max_nodes) return fail(error_kind::too_many_nodes, start, token);
                problem.node_count = number.value;
            } else if (index == 1) {
                problem.edge_count = number.value;
                // A negative count means no records; converted unclamped, it would wrap to a huge
                // limit. 3 nodes and 3 edges give 5 + 9 = 14.
                state.token_limit = problem.first_record_token() +
                                    3 * static_cast<std::uint64_t>(std::max(number.value, 0));
            } else {
                // With a node count of zero or less, every node number fails here.
                if (number.value < 1 || number.value > problem.node_count) {
                    return fail(error_kind::node_out_of_range, start, token);
                }
                const double value = problem.node_values[static_cast<std::size_t>(number.value)];
                ((index - first_record) % 3 == 0 ? state.first_value : state.second_value) = value;
            }
        }
        ++state.token_index;
    }
    return {outcome::answer, state.best_ratio, {}};
}

}  // namespace edge_ratio
