#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace edge_ratio {

std::string format_ratio(double value) {
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest double has 309 integer digits.
    char text[400];
    const int n = std::snprintf(text, sizeof text, "%.2f", value);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string quote_token(const token_head& token) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : token.text()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x21 || byte > 0x7e) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    if (token.longer) out += "...";
    out += '"';
    return out;
}

namespace {

std::string place_text(const char* stream, place where) {
    return std::string(stream) + ':' + std::to_string(where.line) + ':' + std::to_string(where.column) + ": ";
}

struct expectation {
    std::string what;
    bool is_record_field;
};

expectation expected_at(std::uint64_t index, const problem& problem) {
    if (index == 0) return {"node count", false};
    if (index == 1) return {"edge count", false};
    const std::uint64_t first_record = problem.first_record_token();
    if (index < first_record) return {"value of node " + std::to_string(index - 1), false};
    static constexpr const char* fields[] = {"first node", "second node", "weight"};
    const std::uint64_t field = (index - first_record) % 3;
    const std::uint64_t record = (index - first_record) / 3 + 1;
    return {std::string(fields[field]) + " of record " + std::to_string(record), true};
}

}  // namespace

std::string describe_error(const scan_error& error, const problem& problem, place where) {
    const expectation expected = expected_at(error.token_index, problem);
    const std::string found = quote_token(error.token);
    std::string text = place_text("<stdin>", where) + "expected " + expected.what;
    switch (error.kind) {
    case error_kind::none:
        break;
    case error_kind::malformed_integer:
        text += " (an integer), found " + found;
        break;
    case error_kind::integer_out_of_range:
        text += " (a 32-bit integer), found " + found + ", which is out of range";
        break;
    case error_kind::too_many_nodes:
        text += " of at most " + std::to_string(problem::max_nodes) + ", found " + found;
        break;
    case error_kind::malformed_real:
        text += " (a real number), found " + found;
        break;
    case error_kind::real_out_of_range:
        text += " (a finite real number), found " + found + ", which is out of range";
        break;
    case error_kind::node_out_of_range:
        if (problem.node_count < 1) {
            text += " (a node number, but there are no nodes), found " + found;
        } else {
            text += " (a node number from 1 to " + std::to_string(problem.node_count) + "), found " + found;
        }
        break;
    case error_kind::end_of_input:
        text += ", found end of input";
        if (expected.is_record_field) {
            const std::uint64_t done = (error.token_index - problem.first_record_token()) / 3;
            text += " after " + std::to_string(done) + " of " + std::to_string(problem.edge_count) + " records";
        }
        break;
    }
    return text;
}

std::string describe_read_failure(int error_number, bool shrank, place where) {
    if (shrank) return place_text("<stdin>", where) + "read error: the file shrank while it was being read";
    return place_text("<stdin>", where) + "read error: " + std::strerror(error_number);
}

}  // namespace edge_ratio
