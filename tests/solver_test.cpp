// The streaming scan, on one thread and on many, against the plain
// token-at-a-time scan, on generated problems valid and broken.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "driver.hpp"
#include "input.hpp"
#include "kernels/kernel.hpp"
#include "simple_solver.hpp"
#include "report.hpp"
#include "test_text.hpp"

namespace {

using edge_ratio::byte_source;
using edge_ratio::solve;
using edge_ratio::solve_options;
using edge_ratio::solve_result;
using edge_ratio::solve_simple;

std::string describe(const solve_result& r) {
    return std::to_string(static_cast<int>(r.status)) + " " + edge_ratio::format_ratio(r.best_ratio) + " " + r.message;
}

class generator {
public:
    explicit generator(unsigned seed) : rng_(seed) {}

    // How records are laid out: white space of every kind anywhere, one
    // record a line, or all on one line.
    enum class layout { mixed, lines, one_line };

    // With `integer_digits`, weights are integers of at most that many
    // digits and the records hold only digits and white space, the shape
    // the fast loop reads with its cheapest readers. Record `bad_record`
    // (from 0), if there is one, names a node just outside 1..nodes.
    std::string problem(int nodes, int records, std::size_t integer_digits = 0, int bad_record = -1,
                        layout shape = layout::mixed) {
        const auto field_gap = [&]() -> std::string { return shape == layout::mixed ? gap() : pick(4) == 0 ? "\t" : " "; };
        const auto record_gap = [&]() -> std::string {
            if (shape == layout::lines) return pick(4) == 0 ? "\r\n" : "\n";
            return shape == layout::one_line ? " " : gap();
        };
        std::string out;
        out += std::to_string(nodes) + gap() + std::to_string(records) + gap();
        for (int k = 0; k < nodes; ++k) out += real() + gap();
        if (shape == layout::lines) out += "\n";
        // Node numbers keep to four digits unless weights may be longer.
        const bool short_nodes = integer_digits != 0 && integer_digits <= 5;
        for (int r = 0; r < records; ++r) {
            std::string first = node(nodes, short_nodes);
            std::string second = node(nodes, short_nodes);
            if (r == bad_record) (pick(2) == 0 ? first : second) = std::to_string(pick(2) == 0 ? 0 : nodes + 1);
            out += first + field_gap() + second + field_gap() +
                   (integer_digits != 0 ? integer(integer_digits) : real()) + record_gap();
        }
        return out;
    }

    // One byte changed, inserted or removed somewhere, or the input cut.
    std::string damage(std::string text) {
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        static constexpr char bytes[] = "x.-+e 0\n9\t\x80";
        const char b = bytes[pick(sizeof bytes - 1)];
        switch (pick(4)) {
        case 0: text[at(rng_)] = b; break;
        case 1: text.insert(at(rng_), 1, b); break;
        case 2: text.erase(at(rng_), 1); break;
        default: text.resize(at(rng_)); break;
        }
        return text;
    }

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::string gap() {
        static constexpr const char* gaps[] = {" ", "\n", " ", "\t", "  ", "\r\n", " \n\n ", "\v\f"};
        return gaps[pick(8)];
    }

    std::string node(int nodes, bool short_only = false) {
        const std::string number = std::to_string(1 + static_cast<int>(pick(static_cast<std::size_t>(nodes))));
        if (pick(50) != 0) return number;
        const std::string zeros(1 + pick(6), '0');
        return short_only ? zeros.substr(0, 4 - std::min<std::size_t>(number.size(), 4)) + number : zeros + number;
    }

    // 1 to `longest` digits, sometimes with leading zeros; rarely zero, which
    // makes the answer infinite.
    std::string integer(std::size_t longest) {
        static constexpr std::size_t limits[] = {10, 100, 1000, 10000, 100000, 1000000, 10000000};
        if (pick(20000) == 0) return "0";
        const std::string number = std::to_string(1 + pick(limits[pick(pick(3) == 0 ? longest : 4)] - 1));
        return pick(30) == 0 && number.size() + 2 <= longest ? "00" + number : number;
    }

    std::string real() {
        char text[64];
        switch (pick(8)) {
        case 0: return std::to_string(static_cast<int>(pick(2000)) - 1000);
        case 1: std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(pick(6)), unit() * 100 - 50); return text;
        case 2: std::snprintf(text, sizeof text, "%.17g", unit() * 1e6); return text;
        case 3: std::snprintf(text, sizeof text, "%.17g", unit()); return text;
        case 4: std::snprintf(text, sizeof text, "%.3e", unit() * 1e5); return text;
        case 5: return pick(2) ? "-0" : "0";
        case 6: return long_real();
        default: std::snprintf(text, sizeof text, "%.25f", unit() * 3); return text;
        }
    }

    // Longer than the fast record loop's margin, so that it meets tokens cut
    // by a window's end.
    std::string long_real() {
        std::string digits(100 + pick(400), '0');
        for (char& c : digits) c = static_cast<char>('0' + pick(10));
        digits[0] = '1';
        return "0." + digits + "e" + std::to_string(pick(40));
    }

    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

    std::mt19937 rng_;
};

// `slice` sizes the windows and the chunks alike; `chunk` is what a stream
// gives a read.
solve_result solve_in_memory(const std::string& text, bool seekable, unsigned threads, std::size_t slice,
                             std::size_t chunk, bool wrong_guesses = false, bool help_at_once = false) {
    byte_source source = byte_source::from_memory(text, seekable, chunk);
    solve_options options;
    options.threads = threads;
    options.window_size = slice;
    options.chunk_size = slice;
    options.wrong_guesses = wrong_guesses;
    options.help_at_once = help_at_once;
    options.parallel_threshold = 0;
    options.stream_threshold = 0;
    return solve(source, options);
}

// Small chunks and windows put their boundaries at every place in a record.
TEST(solver, streaming_scan_matches_plain_scan) {
    generator gen(12345);
    for (int round = 0; round < 200; ++round) {
        const int nodes = 1 + static_cast<int>(gen.pick(30));
        const int records = static_cast<int>(gen.pick(round % 3 == 0 ? 200 : 30));
        std::string text = gen.problem(nodes, records);
        if (round % 2 == 1) text = gen.damage(text);
        const std::string expected = describe(solve_simple(text));
        for (unsigned threads : {1U, 2U, 7U}) {
            for (std::size_t slice : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
                if (slice == 1 && records > 30) continue;  // a chunk a byte: slow and no stronger
                const std::size_t chunk = 1 + gen.pick(gen.pick(4) == 0 ? 10 : 5000);
                for (bool seekable : {true, false}) {
                    SCOPED_TRACE("round " + std::to_string(round) + " threads " + std::to_string(threads) + " slice " +
                                 std::to_string(slice) + (seekable ? " file" : " stream"));
                    ASSERT_EQ(describe(solve_in_memory(text, seekable, threads, slice, chunk)), expected) << text;
                }
                // Every chunk scanned again from where the one before stopped.
                for (bool seekable : {true, false}) {
                    if (threads == 1) break;  // no chunks on one thread
                    ASSERT_EQ(describe(solve_in_memory(text, seekable, threads, slice, chunk, true)), expected) << text;
                }
            }
        }
    }
}

// Large enough that the fast record loop runs, and chunks hold many records.
TEST(solver, large_problems_match_on_all_paths) {
    generator gen(777);
    for (int round = 0; round < 12; ++round) {
        // Laid out as most files are, a file's chunks mostly guess right.
        const auto shape = static_cast<generator::layout>(round % 3);
        std::string text = gen.problem(1000, 20000 + static_cast<int>(gen.pick(20000)), 0, -1, shape);
        if (round % 4 == 3) text = gen.damage(text);
        const std::string expected = describe(solve_simple(text));
        for (unsigned threads : {1U, 2U, 7U, 15U, 64U}) {  // 64: more threads than chunks
            for (std::size_t slice : {std::size_t{997}, std::size_t{1} << 16}) {
                for (bool seekable : {true, false}) {
                    // A stream's chunks are read in turn: 64 threads find
                    // nothing 15 do not.
                    if (!seekable && threads == 64) break;
                    SCOPED_TRACE("round " + std::to_string(round) + " threads " + std::to_string(threads));
                    ASSERT_EQ(describe(solve_in_memory(text, seekable, threads, slice, 1 << 20)), expected);
                    if (threads == 1) continue;  // no chunks on one thread
                    ASSERT_EQ(describe(solve_in_memory(text, seekable, threads, slice, 1 << 20, true)), expected);
                }
            }
        }
    }
}

// Many times more chunks than the results kept between the scans and the
// join, so that each place in the ring is taken again and again, and the
// join reaches places whose chunk is not yet taken.
TEST(solver, chunks_past_the_ring_match_the_plain_scan) {
    // Chunks long enough to hold whole records: shorter, they stop the
    // threads and leave the bytes to the serial scan.
    constexpr std::size_t slice = 64;
    generator gen(2468);
    for (int round = 0; round < 6; ++round) {
        std::string text = gen.problem(50, 20000 + static_cast<int>(gen.pick(5000)), round % 2 == 0 ? 0 : 4, -1,
                                       static_cast<generator::layout>(round % 3));
        if (round % 3 == 2) text = gen.damage(text);
        ASSERT_GT(text.size() / slice, std::size_t{2048});  // the ring holds 1024
        const std::string expected = describe(solve_simple(text));
        for (unsigned threads : {2U, 7U, 15U}) {
            for (bool seekable : {true, false}) {
                for (bool wrong_guesses : {false, true}) {
                    SCOPED_TRACE("round " + std::to_string(round) + " threads " + std::to_string(threads) +
                                 (seekable ? " file" : " stream") + (wrong_guesses ? " guesses wrong" : ""));
                    ASSERT_EQ(describe(solve_in_memory(text, seekable, threads, slice, 1 + gen.pick(100), wrong_guesses)),
                              expected);
                }
            }
        }
    }
}

// Problems of integers only, damaged or not, where a wrong byte lands among
// tokens the fast loop takes for plain digits. Weights of three digits
// under a thousand nodes all look like node numbers: on one line, where a
// record begins follows only from the count of tokens before.
TEST(solver, integer_problems_match_on_all_paths) {
    generator gen(4242);
    for (int round = 0; round < 36; ++round) {
        const int records = 3000 + static_cast<int>(gen.pick(20000));
        const int bad_record = round % 3 == 1 ? static_cast<int>(gen.pick(static_cast<std::size_t>(records))) : -1;
        static constexpr std::size_t digits[] = {3, 4, 5, 7};
        const std::size_t weight_digits = digits[round / 3 % 4];
        const int nodes = weight_digits == 3 ? 1000 : 1 + static_cast<int>(gen.pick(1000));
        std::string text = gen.problem(nodes, records, weight_digits, bad_record,
                                       static_cast<generator::layout>(round / 12));
        if (round % 3 == 2) text = gen.damage(text);
        const std::string expected = describe(solve_simple(text));
        for (unsigned threads : {1U, 4U}) {
            for (std::size_t slice : {std::size_t{997}, std::size_t{1} << 16}) {
                for (bool seekable : {true, false}) {
                    // As it comes; every guess wrong; and, on one line,
                    // every chunk's count taken by the threads that wait.
                    for (int way = 0; way < 3; ++way) {
                        if (way > 0 && threads == 1) break;  // no chunks on one thread
                        SCOPED_TRACE("round " + std::to_string(round) + " threads " + std::to_string(threads) +
                                     (way == 1 ? " guesses wrong" : way == 2 ? " counts helped" : ""));
                        ASSERT_EQ(describe(solve_in_memory(text, seekable, threads, slice, 1 << 20, way == 1, way == 2)),
                                  expected);
                    }
                }
            }
        }
    }
}

// Ratios that rise from record to record, as in a list sorted by weight,
// with ties and steps back of one unit in the last place: the fast loop
// takes the records that may win from the last back, and must still keep
// the greatest, bit for bit, on every kernel. Integer weights are read in
// batches, exactly; the others have floors, read exactly where they may
// win. Node numbers of four digits or with leading zeros are left to the
// scalar readers, amid the batches.
TEST(solver, rising_ratios_match_bit_for_bit) {
    using edge_ratio::test::below;
    using edge_ratio::test::bits;
    std::mt19937_64 rng(2026);
    for (int round = 0; round < 40; ++round) {
        const bool integers = round % 2 == 0;
        const std::size_t records = 4000 + below(rng, 4000);
        std::string text = "1000 " + std::to_string(records) + "\n";
        // Equal values, so that the weight alone orders the ratios.
        for (int k = 0; k < 1000; ++k) text += k % 10 == 9 ? "0.1\n" : "0.1 ";
        double weight = integers ? 9e6 : 1000.0 / 3;
        for (std::size_t r = 0; r < records; ++r) {
            // A walk, falling a little more often than not: the greatest
            // ratio lies anywhere, with neighbours a unit or two below it.
            // Reals step by a unit in the last place, or now and then by a
            // part in 10^13 to 10^9, nearer than the floors can tell.
            const std::size_t step = below(rng, 20);
            if (integers) {
                weight += step < 9 ? 1.0 : step < 10 ? 0.0 : -1.0;
            } else if (below(rng, 4) == 0) {
                weight *= 1.0 + (step < 9 ? 1.0 : step < 10 ? 0.0 : -1.0) * std::pow(10.0, -9.0 - static_cast<double>(below(rng, 5)));
            } else if (step != 9) {
                weight = std::nextafter(weight, step < 9 ? std::numeric_limits<double>::infinity() : 0.0);
            }
            const std::size_t node_form = below(rng, 100);
            const std::string first = node_form == 0 ? "1000" : std::to_string(1 + below(rng, 999));
            char second[16];
            std::snprintf(second, sizeof second, node_form == 1 ? "0%zu" : "%zu", 1 + below(rng, 999));
            char token[64];
            if (integers) {
                std::snprintf(token, sizeof token, "%.0f", weight);
            } else {
                // Fewer digits make ties.
                static constexpr const char* forms[] = {"%.17g", "%.16e", "%.17E", "%.11e"};
                std::snprintf(token, sizeof token, forms[below(rng, 4)], weight);
            }
            text += first + " " + second + " " + token + "\n";
        }
        const edge_ratio::solve_result expected = solve_simple(text);
        ASSERT_EQ(expected.status, edge_ratio::outcome::answer);
        for (const edge_ratio::kernel* kernel : edge_ratio::supported_kernels()) {
            for (unsigned threads : {1U, 3U}) {
                byte_source source = byte_source::from_memory(text, true);
                solve_options options;
                options.kernel = kernel;
                options.threads = threads;
                options.chunk_size = 1 << 14;
                options.parallel_threshold = 0;
                const solve_result got = solve(source, options);
                SCOPED_TRACE("round " + std::to_string(round) + " kernel " + std::string(kernel->name) + " threads " +
                             std::to_string(threads));
                ASSERT_EQ(got.status, edge_ratio::outcome::answer) << got.message;
                ASSERT_EQ(bits(got.best_ratio), bits(expected.best_ratio))
                    << edge_ratio::test::hex(got.best_ratio) << " against " << edge_ratio::test::hex(expected.best_ratio);
            }
        }
    }
}

// A stream's threads must be done with the caller's bytes once solve()
// returns, however early the scan ends; a sanitized build sees a read after
// the return when the timing allows.
TEST(solver, stream_scan_lets_go_of_the_input) {
    // Built in place: GCC 12 warns falsely on "literal" + std::string&&.
    // The bad token is a record's, which the chunks meet, not the serial
    // scan of the header.
    std::string base = "2 1 1 1\n";
    base += 'x';
    base.append(5000, ' ');
    for (int i = 0; i < 3000; ++i) {
        // The copy is freed as soon as the call returns.
        const auto result = solve_in_memory(std::string(base), false,
                                            2 + static_cast<unsigned>(i % 3), 1 + static_cast<std::size_t>(i % 64),
                                            1 + static_cast<std::size_t>(i % 7));
        ASSERT_EQ(result.status, edge_ratio::outcome::bad_input);
    }
}

// The plain scan itself, on cases whose answers are known.
TEST(solver, plain_scan_known_answers) {
    struct known {
        const char* input;
        const char* expected;
    };
    static constexpr known cases[] = {
        {"3 3\n1 2 3\n1 2 1\n2 3 2\n1 3 4\n", "0 3.00 "},
        {"2 0 5 5", "0 0.00 "},
        {"2 1 -1 -2 1 2 1", "0 0.00 "},
        {"2 1 1 -1 1 2 -3", "0 0.00 "},
        {"1 1 2 1 1 0", "0 inf "},
        {"1 1 -2 1 1 -0", "0 inf "},
        {"1 1 -2 1 1 0", "0 0.00 "},
        {"1 1 0 1 1 0", "0 0.00 "},
        {"1 2 1 1 1 4 1 1 1 trailing garbage", "0 2.00 "},
        {"2 1 x", "1 0.00 <stdin>:1:5: expected value of node 1 (a real number), found \"x\""},
        {"0 1 1 1 1", "1 0.00 <stdin>:1:5: expected first node of record 1 (a node number, but there are no nodes), found \"1\""},
    };
    for (const known& c : cases) EXPECT_EQ(describe(solve_simple(c.input)), c.expected) << c.input;
}

}  // namespace
