// generate: writes an edge_ratio problem of a given shape to standard output,
// fast enough that benchmark files of gigabytes take seconds.
//
//   generate SHAPE SIZE [SEED] [--answer FILE] [--threads N]
//   generate SHAPE --records N [SEED] [--answer FILE] [--threads N]
//   generate --list
//
// SHAPE is FORM[-LAYOUT][-falling]:
//   FORM    int3 int6 int10 int19 (integers of 1-3, 4-6, 7-10, 11-19 digits), signed
//           (integers with '-' or '+' or no sign), dec2 dec6 (2 or 6 fraction
//           digits), g17 (%.17g of doubles over many magnitudes), exp (%.6e
//           forms: e or E, exponents signed or not, of 1-3 digits), mix (each
//           number in one of these forms at random)
//   LAYOUT  lf (default), crlf, tab (tabs between fields), spaces (runs of
//           spaces), oneline (every token on one line)
//   falling equal node values and weights falling, so that every record
//           sets a new maximum (not for mix)
// Node values and weights have the same form. SIZE is a byte target such as
// 64M or 1G (K/M/G/T are powers of 1024, a trailing B or iB is accepted).
// --answer FILE writes the answer the problem has, computed here from the
// values as generated, in the program's output format.
//
// The output is a pure function of SHAPE, the record count and SEED. Records
// are made in fixed-size chunks, each from its own RNG stream, so chunks can be
// formatted on several threads and still come out the same. For a SIZE target
// the record count is fixed first from the mean record length of chunk 0.

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int node_count = 1000;
constexpr std::uint64_t chunk_records = 1u << 16;
// A record of any shape is under 128 bytes; buffers keep that much per record.
constexpr std::size_t max_record_bytes = 128;

enum class Form { int3, int6, int10, int19, signed_int, dec2, dec6, g17, exp, mix };
enum class Layout { lf, crlf, tab, spaces, oneline };

struct NamedForm {
    std::string_view name;
    Form form;
};
constexpr NamedForm forms[] = {{"int3", Form::int3},   {"int6", Form::int6},         {"int10", Form::int10},
                               {"int19", Form::int19}, {"signed", Form::signed_int}, {"dec2", Form::dec2},
                               {"dec6", Form::dec6},   {"g17", Form::g17},           {"exp", Form::exp},
                               {"mix", Form::mix}};
struct NamedLayout {
    std::string_view name;
    Layout layout;
};
constexpr NamedLayout layouts[] = {{"lf", Layout::lf},         {"crlf", Layout::crlf},
                                   {"tab", Layout::tab},       {"spaces", Layout::spaces},
                                   {"oneline", Layout::oneline}};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "generate: %s\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void usage() {
    std::fputs("usage: generate SHAPE SIZE [SEED] [--answer FILE] [--threads N]\n"
               "       generate SHAPE --records N [SEED] [--answer FILE] [--threads N]\n"
               "       generate --list\n"
               "SHAPE: FORM[-LAYOUT][-falling]; FORM: int3 int6 int10 int19 signed dec2 dec6 g17 exp mix;\n"
               "LAYOUT: lf crlf tab spaces oneline; SIZE like 64M, 1G\n",
               stderr);
    std::exit(2);
}

// splitmix64: one multiply-xorshift chain per draw, plenty for test data and
// trivially seekable per chunk.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n) by multiply-shift; the bias is far below anything a
    // benchmark could notice.
    std::uint64_t below(std::uint64_t n) {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
    }
    std::uint64_t range(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    Rng r{a ^ (b * 0xd6e8feb86659fd93ull)};
    r.next();
    return r.next();
}

constexpr std::uint64_t pow10_table[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
    10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
    100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};

char* put_uint(char* p, std::uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// `digits` digits exactly, zero-padded on the left.
char* put_padded(char* p, std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    return p + digits;
}

// An integer of lo..hi digits, the digit count uniform.
std::uint64_t draw_digits(Rng& rng, int lo, int hi) {
    const int n = static_cast<int>(rng.range(static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)));
    return rng.range(n == 1 ? 1 : pow10_table[n - 1], pow10_table[n] - 1);
}

// `scaled` / 10^fraction in fixed point, at least one digit before the point.
char* put_fixed_point(char* p, std::uint64_t scaled, int fraction) {
    p = put_uint(p, scaled / pow10_table[fraction]);
    *p++ = '.';
    return put_padded(p, scaled % pow10_table[fraction], fraction);
}

char* put_g17(char* p, double v) { return std::to_chars(p, p + 40, v, std::chars_format::general, 17).ptr; }

// d.dddddd with an exponent spelt one of the ways people and programs write
// it: e or E, '-', '+' or no sign, 1 to 3 digits (zero-padded to the width).
char* put_exp(char* p, Rng& rng, std::uint64_t mantissa, int exponent) {
    const std::uint64_t r = rng.next();
    p = put_fixed_point(p, mantissa, 6);
    *p++ = (r & 1) != 0 ? 'E' : 'e';
    if (exponent < 0) {
        *p++ = '-';
    } else if ((r & 2) != 0) {
        *p++ = '+';
    }
    const auto magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
    const int least = magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1;
    const int width = std::max(least, static_cast<int>(1 + (r >> 2) % 3));
    return put_padded(p, magnitude, width);
}

// One number in `form`; `positive` leaves out minus signs and keeps reals at
// 1e2 to 1e6, so that a ratio over falling weights stays well above zero.
char* put_number(char* p, Rng& rng, Form form, bool positive) {
    switch (form) {
    case Form::int3: return put_uint(p, draw_digits(rng, 1, 3));
    case Form::int6: return put_uint(p, draw_digits(rng, 4, 6));
    case Form::int10: return put_uint(p, draw_digits(rng, 7, 10));
    case Form::int19: return put_uint(p, draw_digits(rng, 11, 19));
    case Form::signed_int: {
        const std::uint64_t sign = rng.below(10);
        if (!positive && sign < 4) *p++ = '-';
        else if (sign < 7) *p++ = '+';
        return put_uint(p, draw_digits(rng, 1, 6));
    }
    case Form::dec2: return put_fixed_point(p, draw_digits(rng, 3, 6), 2);
    case Form::dec6: return put_fixed_point(p, draw_digits(rng, 7, 9), 6);
    case Form::g17: {
        // Uniform in the exponent too: 1e-30 to 1e30 (1e2 to 1e6 for `positive`).
        const int exponent = positive ? static_cast<int>(rng.range(2, 5)) : static_cast<int>(rng.range(0, 60)) - 30;
        const double v = (1.0 + 9.0 * rng.unit()) * std::pow(10.0, exponent);
        return put_g17(p, !positive && rng.below(5) == 0 ? -v : v);
    }
    case Form::exp: {
        if (!positive && rng.below(5) == 0) *p++ = '-';
        const std::uint64_t mantissa = rng.range(1000000, 9999999);
        const int exponent = positive ? static_cast<int>(rng.range(2, 5)) : static_cast<int>(rng.range(0, 240)) - 120;
        return put_exp(p, rng, mantissa, exponent);
    }
    case Form::mix: {
        constexpr Form each[] = {Form::int3, Form::int6, Form::int10, Form::int19, Form::signed_int,
                                 Form::dec2, Form::dec6, Form::g17,   Form::exp};
        return put_number(p, rng, each[rng.below(std::size(each))], positive);
    }
    }
    return p;
}

// The weight of record `index` of `count` in a falling order: each below the
// one before by more than any rounding, the last one small.
char* put_falling(char* p, Rng& rng, Form form, std::uint64_t index, std::uint64_t count) {
    const std::uint64_t left = count - index;  // count .. 1
    switch (form) {
    case Form::int3:
    case Form::int6:
    case Form::int10:
    case Form::int19: return put_uint(p, left);
    case Form::signed_int:
        if (rng.below(2) == 0) *p++ = '+';
        return put_uint(p, left);
    case Form::dec2: return put_fixed_point(p, left, 2);
    case Form::dec6: return put_fixed_point(p, left, 6);
    case Form::g17: return put_g17(p, 1e3 * std::exp(-1e-9 * static_cast<double>(index)));
    case Form::exp: {
        // 7 significant digits: steps of 1e-5 of the value stay apart.
        const double v = 1e6 * std::exp(-1e-5 * static_cast<double>(index));
        int exponent = static_cast<int>(std::floor(std::log10(v)));
        auto mantissa = static_cast<std::uint64_t>(std::llround(v / std::pow(10.0, exponent - 6)));
        if (mantissa >= 10000000) {
            mantissa /= 10;
            ++exponent;
        }
        return put_exp(p, rng, mantissa, exponent);
    }
    case Form::mix: break;
    }
    die("no falling order for this form");
}

double value_of(const char* begin, const char* end) {
    if (*begin == '+') ++begin;
    double v = 0;
    const auto [stop, error] = std::from_chars(begin, end, v);
    if (error != std::errc() || stop != end) die("internal: cannot read back " + std::string(begin, end));
    return v;
}

// The ratio as the program must compute it: the sum and the quotient in the
// 64-bit-significand format, the quotient then rounded to double.
double edge_ratio(double a, double b, double weight) {
    return static_cast<double>((static_cast<long double>(a) + static_cast<long double>(b)) /
                               static_cast<long double>(weight));
}
constexpr bool exact_answers = LDBL_MANT_DIG == 64;

struct Generator {
    Form form = Form::int3;
    Layout layout = Layout::lf;
    bool falling = false;
    std::uint64_t seed = 1;
    std::uint64_t records = 0;
    std::vector<double> values;  // node values, 1-based

    char* separator(char* p, Rng& rng) const {
        switch (layout) {
        case Layout::tab: *p++ = '\t'; return p;
        case Layout::spaces: {
            const auto n = static_cast<std::size_t>(rng.range(2, 4));
            std::memset(p, ' ', n);
            return p + n;
        }
        default: *p++ = ' '; return p;
        }
    }
    char* end_line(char* p) const {
        switch (layout) {
        case Layout::crlf: std::memcpy(p, "\r\n", 2); return p + 2;
        case Layout::oneline: *p++ = ' '; return p;
        default: *p++ = '\n'; return p;
        }
    }

    struct ChunkResult {
        std::size_t bytes;
        double best;
    };

    // Formats records [index * chunk_records, + count) into out.
    ChunkResult chunk(std::uint64_t index, std::uint64_t count, char* out) const {
        Rng rng{mix(seed, index + 1)};
        char* p = out;
        double best = 0.0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto first = rng.range(1, node_count);
            const auto second = rng.range(1, node_count);
            p = put_uint(p, first);
            p = separator(p, rng);
            p = put_uint(p, second);
            p = separator(p, rng);
            char* weight = p;
            p = falling ? put_falling(p, rng, form, index * chunk_records + i, records)
                        : put_number(p, rng, form, false);
            if (exact_answers) {
                const double ratio = edge_ratio(values[first], values[second], value_of(weight, p));
                if (ratio > best) best = ratio;
            }
            p = end_line(p);
        }
        return {static_cast<std::size_t>(p - out), best};
    }

    // The counts and node values; fills `values`.
    std::string head() {
        std::string s = std::to_string(node_count) + " " + std::to_string(records);
        char line[max_record_bytes];
        s.append(line, static_cast<std::size_t>(end_line(line) - line));
        Rng rng{mix(seed, 0)};
        values.assign(node_count + 1, 0.0);
        // Equal values under falling weights: the order alone decides.
        char same[max_record_bytes];
        const std::size_t same_size = static_cast<std::size_t>(put_number(same, rng, form, true) - same);
        for (int k = 1; k <= node_count; ++k) {
            char* p = line;
            if (falling) {
                std::memcpy(p, same, same_size);
                p += same_size;
            } else {
                p = put_number(p, rng, form, false);
            }
            values[static_cast<std::size_t>(k)] = value_of(line, p);
            p = end_line(p);
            s.append(line, static_cast<std::size_t>(p - line));
        }
        return s;
    }
};

std::uint64_t parse_count(std::string_view text, const char* what) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        die(std::string("bad ") + what + ": '" + std::string(text) + "'");
    }
    return v;
}

std::uint64_t parse_size(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) die("bad size: '" + std::string(text) + "' (want e.g. 200M or 1G)");
    std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (unit.ends_with("iB")) unit.remove_suffix(2);
    else if (unit.ends_with("B")) unit.remove_suffix(1);
    int shift = 0;
    if (unit == "") shift = 0;
    else if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (unit == "T" || unit == "t") shift = 40;
    else die("bad size unit: '" + std::string(text) + "' (want K, M, G or T)");
    if (v == 0) die("size must be above zero");
    return v << shift;
}

Generator parse_shape(std::string_view shape) {
    Generator gen;
    std::string_view rest = shape;
    if (rest.ends_with("-falling")) {
        gen.falling = true;
        rest.remove_suffix(8);
    }
    const std::size_t dash = rest.find('-');
    const std::string_view form = rest.substr(0, dash);
    const std::string_view layout = dash == std::string_view::npos ? "lf" : rest.substr(dash + 1);
    const auto f = std::find_if(std::begin(forms), std::end(forms), [&](const NamedForm& n) { return n.name == form; });
    const auto l = std::find_if(std::begin(layouts), std::end(layouts), [&](const NamedLayout& n) { return n.name == layout; });
    if (f == std::end(forms)) die("unknown number form '" + std::string(form) + "' in shape '" + std::string(shape) + "' (see --list)");
    if (l == std::end(layouts)) die("unknown layout '" + std::string(layout) + "' in shape '" + std::string(shape) + "' (see --list)");
    gen.form = f->form;
    gen.layout = l->layout;
    if (gen.falling && gen.form == Form::mix) die("shape '" + std::string(shape) + "': no falling order for mix");
    return gen;
}

std::string format_answer(double best) {
    if (std::isinf(best)) return "inf";
    std::vector<char> text(400);
    std::snprintf(text.data(), text.size(), "%.2f", best);
    return text.data();
}

void write_all(const char* data, std::size_t n) {
    if (n != 0 && std::fwrite(data, 1, n, stdout) != n) die(std::string("write error: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> positional;
    std::uint64_t records = 0;
    bool have_records = false;
    const char* answer_path = nullptr;
    // Eight formatters already outrun a page-cache write; more only costs memory.
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--records" && i + 1 < argc) {
            records = parse_count(argv[++i], "record count");
            have_records = true;
        } else if (a == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max<std::uint64_t>(1, parse_count(argv[++i], "thread count")));
        } else if (a == "--answer" && i + 1 < argc) {
            answer_path = argv[++i];
        } else if (a == "--list") {
            for (const auto& f : forms) std::printf("%.*s ", static_cast<int>(f.name.size()), f.name.data());
            std::printf("\n");
            for (const auto& l : layouts) std::printf("%.*s ", static_cast<int>(l.name.size()), l.name.data());
            std::printf("\n");
            return 0;
        } else if (a == "-h" || a == "--help") {
            usage();
        } else if (a.starts_with("--")) {
            die("unknown option " + std::string(a));
        } else {
            positional.push_back(a);
        }
    }
    std::size_t need = have_records ? 1 : 2;
    if (positional.size() < need || positional.size() > need + 1) usage();

    Generator gen = parse_shape(positional[0]);
    if (positional.size() > need) gen.seed = parse_count(positional[need], "seed");

    std::vector<char> sample(chunk_records * max_record_bytes);
    if (!have_records) {
        const std::uint64_t target = parse_size(positional[1]);
        // Falling weights are as long as the record count makes them: a
        // second estimate starts from the first.
        gen.records = chunk_records;
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t head_bytes = gen.head().size();
            const double mean = static_cast<double>(gen.chunk(0, chunk_records, sample.data()).bytes) / chunk_records;
            const double body = target > head_bytes ? static_cast<double>(target - head_bytes) : 0.0;
            records = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(body / mean + 0.5));
            gen.records = std::max(records, chunk_records);
        }
    }
    if (records == 0) die("record count must be above zero");
    if (records > 2147483646ull) die("more than 2147483646 records; pick a smaller size");
    gen.records = records;

    static char out_buffer[1 << 20];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    const std::string head = gen.head();
    write_all(head.data(), head.size());

    // Two batches of `threads` chunks: one being formatted while the other is
    // written, so the writer rarely waits.
    const std::uint64_t chunks = (records + chunk_records - 1) / chunk_records;
    struct Slot {
        std::vector<char> data;
        std::size_t size = 0;
        double best = 0.0;
    };
    std::vector<Slot> slots(2 * static_cast<std::size_t>(threads));
    for (auto& s : slots) s.data.resize(chunk_records * max_record_bytes);

    auto fill = [&](std::uint64_t first_chunk, std::size_t base, std::vector<std::thread>& pool) {
        for (unsigned t = 0; t < threads; ++t) {
            const std::uint64_t c = first_chunk + t;
            if (c >= chunks) break;
            pool.emplace_back([&, c, t] {
                const std::uint64_t n = std::min(chunk_records, records - c * chunk_records);
                Slot& s = slots[base + t];
                const auto result = gen.chunk(c, n, s.data.data());
                s.size = result.bytes;
                s.best = result.best;
            });
        }
    };

    double best = 0.0;
    std::vector<std::thread> pending;
    fill(0, 0, pending);
    for (std::uint64_t first = 0, batch = 0; first < chunks; first += threads, ++batch) {
        for (auto& th : pending) th.join();
        pending.clear();
        const std::size_t base = (batch & 1) * threads;
        fill(first + threads, ((batch + 1) & 1) * threads, pending);
        for (unsigned t = 0; t < threads && first + t < chunks; ++t) {
            write_all(slots[base + t].data.data(), slots[base + t].size);
            best = std::max(best, slots[base + t].best);
        }
    }
    for (auto& th : pending) th.join();
    if (gen.layout == Layout::oneline) write_all("\n", 1);
    if (std::fflush(stdout) != 0) die(std::string("write error: ") + std::strerror(errno));

    if (answer_path != nullptr) {
        FILE* file = std::fopen(answer_path, "w");
        if (file == nullptr) die(std::string("cannot write ") + answer_path + ": " + std::strerror(errno));
        const std::string text = exact_answers ? format_answer(best) : "unknown";
        std::fputs(text.c_str(), file);
        if (std::fclose(file) != 0) die(std::string("write error on ") + answer_path);
    }
    return 0;
}
