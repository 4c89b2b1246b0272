// generate: writes an edge_ratio problem to standard output, fast enough that
// multi-gigabyte benchmark files take seconds.
//
//   generate PROFILE SIZE [SEED]
//   generate PROFILE --records N [SEED]
//   options: --threads N (output does not depend on it)
//
// PROFILE is int, short or real; SIZE is a byte target such as 64M, 1G, 8G
// (K/M/G/T are powers of 1024, a trailing B or iB is accepted).
//
// The output is a pure function of PROFILE, the record count and SEED. Records
// are made in fixed-size chunks, each from its own RNG stream, so chunks can be
// formatted on several threads and still come out the same. For a SIZE target
// the record count is fixed first from the mean record length of chunk 0, so
// the header's edge_count is exact and the file size lands within a fraction
// of a percent of the target.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int node_count = 1000;
constexpr std::uint64_t chunk_records = 1u << 17;
// Longest record any profile can produce is under 64 bytes (see put_real);
// buffers get that much again as slack for place_point's overlong copies.
constexpr std::size_t max_record_bytes = 64;
constexpr std::size_t slack_bytes = 64;

enum class Profile { integer, short_real, full_real };

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "generate: %s\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void usage() {
    std::fputs("usage: generate PROFILE SIZE [SEED]\n"
               "       generate PROFILE --records N [SEED]\n"
               "PROFILE: int | short | real; SIZE like 64M, 1G, 8G; --threads N optional\n",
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

struct DigitPairs {
    char d[200];
    constexpr DigitPairs() : d() {
        for (int i = 0; i < 100; ++i) {
            d[2 * i] = static_cast<char>('0' + i / 10);
            d[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs pairs;

int digit_count(std::uint64_t v) {
    int n = 1;
    while (n < 20 && v >= pow10_table[n]) ++n;
    return n;
}

// Writes exactly `width` digits of v (zero-padded), two at a time from the end.
void put_fixed(char* out, std::uint64_t v, int width) {
    char* p = out + width;
    while (width >= 2) {
        p -= 2;
        std::memcpy(p, pairs.d + 2 * (v % 100), 2);
        v /= 100;
        width -= 2;
    }
    if (width == 1) *--p = static_cast<char>('0' + v % 10);
}

// "1".."1000" as 4 padded bytes plus a length: node numbers and int-profile
// values are copied, not converted, so the hot loop has no digit-count branches.
struct SmallNumbers {
    char text[1001][4];
    unsigned char length[1001];
    constexpr SmallNumbers() : text(), length() {
        for (int v = 0; v <= 1000; ++v) {
            int n = v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
            length[v] = static_cast<unsigned char>(n);
            for (int i = n - 1, x = v; i >= 0; --i, x /= 10) text[v][i] = static_cast<char>('0' + x % 10);
        }
    }
};
constexpr SmallNumbers small_numbers;

char* put_small(char* p, std::uint64_t v) {
    std::memcpy(p, small_numbers.text[v], 4);
    return p + small_numbers.length[v];
}

char* put_uint(char* p, std::uint64_t v) {
    int n = digit_count(v);
    put_fixed(p, v, n);
    return p + n;
}

// Places a decimal point into the n (<= 17) digits at `digits` so that
// `int_digits` come before it; int_digits <= 0 gives "0.000ddd" (or ".000ddd").
// Copies are fixed 32-byte moves that run past the end: `digits` holds 64
// bytes and every output buffer keeps slack, which keeps libc memcpy calls and
// their length branches out of the inner loop.
char* place_point(char* p, const char* digits, int n, int int_digits, bool bare_leading_point) {
    if (int_digits <= 0) {
        if (!bare_leading_point) *p++ = '0';
        *p++ = '.';
        std::memcpy(p, "00000000", 8);
        p += -int_digits;
        std::memcpy(p, digits, 32);
        return p + n;
    }
    std::memcpy(p, digits, 32);
    if (int_digits >= n) return p + n;
    p += int_digits;
    *p++ = '.';
    std::memcpy(p, digits + int_digits, 32);
    return p + (n - int_digits);
}

// 1 to 6 significant digits in the shapes people type: 7, 3.5, 0.25, 12.125,
// -4.2, 0.004, and now and then 5. or .5. Never zero, so weights stay finite.
char* put_short(char* p, Rng& rng, bool allow_negative) {
    std::uint64_t r = rng.next();
    int n = 1 + static_cast<int>((r & 0xffff) % 6);
    bool negative = allow_negative && ((r >> 16) & 0xff) < 26;  // about 10%
    int shape = static_cast<int>((r >> 24) & 0xff);
    std::uint64_t m = rng.range(pow10_table[n - 1], pow10_table[n] - 1);
    char digits[64];
    put_fixed(digits, m, 8);  // fixed width, then skip the leading zeros
    if (negative) *p++ = '-';
    // Fraction digits 0..n+2: past n the value gets leading zeros after the point.
    int frac = static_cast<int>(((r >> 32) * static_cast<std::uint64_t>(n + 3)) >> 32);
    int int_digits = n - frac;
    p = place_point(p, digits + 8 - n, n, int_digits, shape < 8);
    if (frac == 0 && shape >= 248) *p++ = '.';
    return p;
}

// 17 significant digits, the precision a double round-trips through: mostly
// fixed-point like 0.12345678901234567 or 1234.5678901234567, a fifth with an
// exponent in varied spellings (1.2345678901234567e-05, 12345678901234567E+3).
char* put_real(char* p, Rng& rng, bool allow_negative) {
    std::uint64_t r = rng.next();
    std::uint64_t m = rng.range(pow10_table[16], pow10_table[17] - 1);
    char digits[64];
    put_fixed(digits, m, 17);
    if (allow_negative && (r & 0xff) < 38) *p++ = '-';  // about 15%
    int form = static_cast<int>((r >> 8) % 10);
    if (form < 8) {
        // -3..5 integer digits: 0.00012345678901234567 up to 12345.678901234567.
        int int_digits = static_cast<int>((r >> 16) % 9) - 3;
        return place_point(p, digits, 17, int_digits, false);
    }
    int int_digits = ((r >> 16) & 3) == 0 ? 17 : 1;
    p = place_point(p, digits, 17, int_digits, false);
    *p++ = ((r >> 18) & 1) ? 'E' : 'e';
    int exponent = static_cast<int>((r >> 20) % 61) - 30;
    if (int_digits == 17) exponent -= 16;
    if (exponent < 0) {
        *p++ = '-';
    } else if ((r >> 28) & 1) {
        *p++ = '+';
    }
    unsigned e = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if ((r >> 29) & 1 && e < 10) *p++ = '0';
    return put_uint(p, e);
}

char* put_value(char* p, Rng& rng, Profile profile, bool allow_negative) {
    switch (profile) {
    case Profile::integer: return put_small(p, rng.range(1, 999));
    case Profile::short_real: return put_short(p, rng, allow_negative);
    case Profile::full_real: return put_real(p, rng, allow_negative);
    }
    return p;
}

struct Generator {
    Profile profile;
    std::uint64_t seed;

    // Formats records [first, first + count) of chunk `index` into out; returns bytes.
    std::size_t chunk(std::uint64_t index, std::uint64_t count, char* out) const {
        Rng rng{mix(seed, index + 1)};
        char* p = out;
        for (std::uint64_t i = 0; i < count; ++i) {
            p = put_small(p, rng.range(1, node_count));
            *p++ = ' ';
            p = put_small(p, rng.range(1, node_count));
            *p++ = ' ';
            p = put_value(p, rng, profile, true);
            *p++ = '\n';
        }
        return static_cast<std::size_t>(p - out);
    }

    std::string head(std::uint64_t records) const {
        std::string s = std::to_string(node_count) + " " + std::to_string(records) + "\n";
        Rng rng{mix(seed, 0)};
        char line[max_record_bytes + slack_bytes];
        for (int k = 1; k <= node_count; ++k) {
            char* p = put_value(line, rng, profile, true);
            *p++ = '\n';
            s.append(line, static_cast<std::size_t>(p - line));
        }
        return s;
    }
};

std::uint64_t parse_count(std::string_view text, const char* what) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) die(std::string("bad ") + what + ": " + std::string(text));
    return v;
}

std::uint64_t parse_size(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) die("bad size: " + std::string(text));
    std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (unit.ends_with("iB")) unit.remove_suffix(2);
    else if (unit.ends_with("B")) unit.remove_suffix(1);
    int shift = 0;
    if (unit == "") shift = 0;
    else if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (unit == "T" || unit == "t") shift = 40;
    else die("bad size unit: " + std::string(text));
    return v << shift;
}

void write_all(const char* data, std::size_t n) {
    if (n != 0 && std::fwrite(data, 1, n, stdout) != n) die(std::string("write error: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> positional;
    std::uint64_t records = 0;
    bool have_records = false;
    // Eight formatters already outrun a page-cache write; more only costs memory.
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--records" && i + 1 < argc) {
            records = parse_count(argv[++i], "record count");
            have_records = true;
        } else if (a == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max<std::uint64_t>(1, parse_count(argv[++i], "thread count")));
        } else if (a == "-h" || a == "--help") {
            usage();
        } else {
            positional.push_back(a);
        }
    }
    std::size_t need = have_records ? 1 : 2;
    if (positional.size() < need || positional.size() > need + 1) usage();

    Generator gen{Profile::integer, 1};
    if (positional[0] == "int") gen.profile = Profile::integer;
    else if (positional[0] == "short") gen.profile = Profile::short_real;
    else if (positional[0] == "real") gen.profile = Profile::full_real;
    else die("unknown profile: " + std::string(positional[0]));
    if (positional.size() > need) gen.seed = parse_count(positional[need], "seed");

    std::vector<char> sample(chunk_records * max_record_bytes + slack_bytes);
    if (!have_records) {
        std::uint64_t target = parse_size(positional[1]);
        std::size_t head_bytes = gen.head(0).size();
        double mean = static_cast<double>(gen.chunk(0, chunk_records, sample.data())) / chunk_records;
        double body = target > head_bytes ? static_cast<double>(target - head_bytes) : 0.0;
        records = static_cast<std::uint64_t>(body / mean + 0.5);
    }
    if (records > 2147483647ull) die("more than 2147483647 records; pick a smaller size");

    static char out_buffer[1 << 20];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    std::string head = gen.head(records);
    write_all(head.data(), head.size());

    // Two batches of `threads` chunks: one being formatted while the other is
    // written, so the writer rarely waits.
    std::uint64_t chunks = (records + chunk_records - 1) / chunk_records;
    struct Slot {
        std::vector<char> data;
        std::size_t size = 0;
    };
    std::vector<Slot> slots(2 * static_cast<std::size_t>(threads));
    for (auto& s : slots) s.data.resize(chunk_records * max_record_bytes + slack_bytes);

    auto fill = [&](std::uint64_t first_chunk, std::size_t base, std::vector<std::thread>& pool) {
        for (unsigned t = 0; t < threads; ++t) {
            std::uint64_t c = first_chunk + t;
            if (c >= chunks) break;
            pool.emplace_back([&, c, t] {
                std::uint64_t n = std::min(chunk_records, records - c * chunk_records);
                Slot& s = slots[base + t];
                s.size = gen.chunk(c, n, s.data.data());
            });
        }
    };

    std::vector<std::thread> pending;
    fill(0, 0, pending);
    for (std::uint64_t first = 0, batch = 0; first < chunks; first += threads, ++batch) {
        for (auto& th : pending) th.join();
        pending.clear();
        std::size_t base = (batch & 1) * threads;
        fill(first + threads, ((batch + 1) & 1) * threads, pending);
        for (unsigned t = 0; t < threads && first + t < chunks; ++t) write_all(slots[base + t].data.data(), slots[base + t].size);
    }
    for (auto& th : pending) th.join();
    if (std::fflush(stdout) != 0) die(std::string("write error: ") + std::strerror(errno));
    return 0;
}
