/*
 * Turns the solver's ratio and its errors into text for the user. An input error goes through
 * describe_error, which works out from the token's index what was expected there, quotes what was
 * found and, for a malformed number, has fault_note point at a fault the quoted part does not
 * reach. The functions share no state and return new strings; failure_line supplies the program
 * name and the line break that the other messages leave out.
 */
#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace edge_ratio {

std::string format_ratio(double value) {
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest double has 309 integer digits.
    char text[400];
    // The longest finite text is a sign, 309 digits, the point and two decimals, 313 characters,
    // so n stays below the buffer's size and is also the length written.
    const int n = std::snprintf(text, sizeof text, "%.2f", value);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

namespace {

// A byte as messages show it: printable ASCII as itself, the quote mark and
// '\' escaped, anything else as \xHH.
void append_byte(std::string& out, char c, char quote) {
    static constexpr char hex[] = "0123456789abcdef";
    // Where char is signed, a byte from 0x80 up would be negative without this cast, and the
    // shifted index would fall before the table.
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
        out += '\\';
        out += c;
    } else if (byte < 0x21 || byte > 0x7e) {
        // A space is below 0x21 and so is escaped too: 0x20 becomes \x20, and 0xEF becomes \xef.
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    } else {
        out += c;
    }
}

}  // namespace

std::string quote_token(const token_head& token) {
    std::string out = "\"";
    for (char c : token.text()) append_byte(out, c, '"');
    if (token.longer) out += "...";
    out += '"';
    return out;
}

std::string quote_byte(char byte) {
    std::string out = "'";
    append_byte(out, byte, '\'');
    out += '\'';
    return out;
}

std::string fault_note(const token_fault& fault, number_kind kind) {
    const char* const number = kind == number_kind::integer ? "an integer" : "a real number";
    // For a token that ends too early, fault.at is its length, which is also the 1-based number of
    // its last byte; otherwise it is a 0-based offset, hence the + 1 below.
    if (fault.at_end) {
        // The end is in sight when the token is shown whole.
        if (fault.at <= token_head::shown) return {};
        return " (the token ends at byte " + std::to_string(fault.at) + ", " + quote_byte(fault.byte) +
               ", before the number is complete)";
    }
    // Offsets up to shown - 1 lie in the quoted head, so offset shown is the first that needs a
    // note.
    if (fault.at < token_head::shown) return {};
    return " (byte " + std::to_string(fault.at + 1) + ", " + quote_byte(fault.byte) + ", cannot continue " +
           number + ")";
}

namespace {

std::string place_text(const char* stream, place where) {
    return std::string(stream) + ':' + std::to_string(where.line) + ':' + std::to_string(where.column) + ": ";
}

struct expectation {
    std::string what;
    bool is_record_field;
};

// A byte-order mark at the start of the input: the file was saved by an
// editor that marks its encoding.
std::string byte_order_mark(const scan_error& error) {
    if (error.token_index != 0 || error.offset != 0) return {};
    const std::string_view text = error.token.text();
    if (text.starts_with("\xef\xbb\xbf")) return "a UTF-8 byte-order mark; save the file without it";
    if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
        return "a UTF-16 byte-order mark; save the file as ASCII or UTF-8 text, without the mark";
    }
    return {};
}

// The tokens are the two counts, one value per node, then three per record. With
// first_record_token() at 5, index 4 is the value of node 3, and index 9 gives field 4 % 3 = 1 and
// record 4 / 3 + 1 = 2, the second node of record 2.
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
    // A mark makes the first token fail as a number, and naming the mark tells the user more than
    // its escaped bytes would.
    if (const std::string mark = byte_order_mark(error); !mark.empty()) return text + ", found " + mark;
    switch (error.kind) {
    case error_kind::none:
        break;
    case error_kind::malformed_integer:
        text += " (an integer), found " + found + fault_note(error.fault, number_kind::integer);
        break;
    case error_kind::integer_out_of_range:
        text += " (a 32-bit integer), found " + found + ", which is out of range";
        break;
    case error_kind::too_many_nodes:
        text += " of at most " + std::to_string(problem::max_nodes) + ", found " + found;
        break;
    case error_kind::malformed_real:
        text += " (a real number), found " + found + fault_note(error.fault, number_kind::real);
        break;
    case error_kind::real_out_of_range:
        text += " (a finite real number), found " + found + ", which is out of range";
        break;
    case error_kind::node_out_of_range:
        // With no nodes the range would read from 1 to 0, so this case is worded apart.
        if (problem.node_count < 1) {
            text += " (a node number, but there are no nodes), found " + found;
        } else {
            text += " (a node number from 1 to " + std::to_string(problem.node_count) + "), found " + found;
        }
        break;
    case error_kind::end_of_input:
        text += ", found end of input";
        // Before the records the unsigned subtraction would wrap. Within them the division drops a
        // record cut short, so index 9 with records from 5 gives 1 record done.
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

std::string failure_line(std::string_view message, bool arguments_given) {
    std::string line = "edge_ratio: ";
    line += message;
    if (arguments_given) line += "; arguments are ignored, the problem is read from standard input";
    line += '\n';
    return line;
}

}  // namespace edge_ratio
