// The answer's text and the one-line error messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "solver.hpp"

namespace edge_ratio {

// `%.2f` of the value: correctly rounded from its exact binary value, halves
// to even, every integer digit; "inf" for positive infinity.
std::string format_ratio(double value);

// A line and column, both counted from 1; the column counts bytes.
struct place {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

// "<stdin>:LINE:COLUMN: expected ..., found ...", without the program name.
std::string describe_error(const scan_error& error, const problem& problem, place where);

// "<stdin>:LINE:COLUMN: read error: ..." and the like.
std::string describe_read_failure(int error_number, bool shrank, place where);

// The token as a message shows it: its first bytes, with bytes outside
// printable ASCII, '"' and '\' escaped, and "..." when cut.
std::string quote_token(const token_head& token);

// One byte in single quotes, escaped as in quote_token.
std::string quote_byte(char byte);

// " (byte N, 'x', cannot continue a real number)" and the like, for a
// malformed token whose fault lies past the part a message shows; empty
// when the fault is in sight.
std::string fault_note(const token_fault& fault, number_kind kind);

// The line for standard error: "edge_ratio: MESSAGE\n", saying, when the
// program was given arguments, that they were not read.
std::string failure_line(std::string_view message, bool arguments_given);

}  // namespace edge_ratio
