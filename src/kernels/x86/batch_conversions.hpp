// The weights of a batch converted at once, one body for the AVX2 kernel
// (four 64-bit lanes) and the AVX-512 kernel (eight): included inside a
// kernel's namespace in a file compiled for AVX2 at the least, after
// avx2_readers.hpp and numbers.hpp. The steps that differ with the width
// the kernel gives as `Lanes` of convert_integers:
//   Lanes::vector, Lanes::doubles, Lanes::count: the vector types and the
//       weights they hold;
//   Lanes::words(at), Lanes::halves(at, low, high): each weight's first
//       eight bytes in a lane, or its first sixteen in two, weight j's
//       start at(j);
//   Lanes::all(x), Lanes::each_byte(c): x in every lane, c in every byte;
//   Lanes::digit_bytes(v), Lanes::bytes_equal(a, b), Lanes::spaces(v),
//       Lanes::lanes_equal(a, b), Lanes::lanes_greater(a, b): all ones in
//       each byte at most 9, where the bytes are equal, of white space,
//       and in each lane where a == b, a > b (signed);
//   Lanes::minus_bytes(a, b), Lanes::byte_sums(v), Lanes::left(v, n),
//       Lanes::right(v, n), Lanes::left_by(v, counts),
//       Lanes::right_by(v, counts): subtraction of bytes, the sum of each
//       lane's bytes, and shifts of lanes by n or by each lane's count, 0
//       for a count of 64 or more;
//   Lanes::eight_digits(v), Lanes::to_double(v), Lanes::doubles_of(x): the
//       value of a lane's eight digits 0..9 (the first in the lowest byte),
//       a lane below 2^52 as a double, and x in every lane;
//   Lanes::powers(counts): powers_of_ten of each lane's count;
//   Lanes::bits(d), Lanes::store(p, v): a double vector's bits, and a
//       store of a vector's lanes;
//   Lanes::any_of(v, count): whether any of the first `count` lanes of v
//       has a bit set.
// Both vector types take &, |, ^, ~, + and - on 64-bit lanes, as GCC and
// clang define them, and their doubles +, * and /.

// The weights of records [0, records) of a batch of only digits, signs and
// white space where a sign only ever starts a token (token 3r + 2 of
// record r), Lanes::count at a time with no step per token: each weight's
// first eight bytes, or with `wide` sixteen, fill a 64-bit lane (two), and
// the digits before the first white space are moved to the top and
// combined. A weight of up to 7 bytes (15 if `wide`), sign included, gets
// its value in `weights[r]` and its length in `lengths[r]`; any other
// gives NaN. Reads `records` rounded up to Lanes::count weights' starts,
// all offsets into `batch`, and 8 or 16 bytes from each; writes as many
// entries, but stops after a group with a weight declined. True when no
// weight of the `records` was declined. With `points`, the same for
// decimals (a point anywhere) in a batch of any bytes, where only white
// space may end a weight. Out of line: inlined, either width made the
// record loop after it 2 to 4 % slower.
template <class Lanes, bool wide, bool points = false>
[[gnu::noinline]] bool convert_integers(const std::uint16_t* starts, const char* batch, std::size_t records,
                                        double* weights, std::uint64_t* lengths) noexcept {
    using vector = typename Lanes::vector;
    using doubles = typename Lanes::doubles;
    const vector zero = Lanes::each_byte('0');
    const vector one = Lanes::all(1);
    const vector ones = Lanes::each_byte(1);
    const vector nothing = Lanes::all(0);
    const vector first_byte = Lanes::all(0xFF);
    for (std::size_t r = 0; r < records; r += Lanes::count) {
        const auto at = [&](std::size_t j) { return batch + starts[3 * (r + j) + 2]; };
        vector low;
        vector high = nothing;
        if constexpr (wide) {
            Lanes::halves(at, low, high);
        } else {
            low = Lanes::words(at);
        }
        const vector low_digits = Lanes::minus_bytes(low, zero);
        const vector low_is_digit = Lanes::digit_bytes(low_digits);
        const vector minus = Lanes::bytes_equal(low, Lanes::each_byte('-')) & first_byte;
        const vector sign = minus | (Lanes::bytes_equal(low, Lanes::each_byte('+')) & first_byte);
        // Here the first byte that is neither a digit nor a leading sign is
        // white space: 1 << 8 * (its place), or 0 past the word.
        const vector low_point = points ? Lanes::bytes_equal(low, Lanes::each_byte('.')) : nothing;
        const vector low_run = low_is_digit | low_point | sign;
        const vector low_stop = ~low_run & (low_run + one);
        const vector low_inside = low_stop - one;
        const vector low_digits_inside = low_is_digit & low_inside;
        vector low_kept = low_digits & low_digits_inside;
        vector length = Lanes::byte_sums(low_inside & ones);
        // Of decimals: a byte other than white space at `stop` ends the
        // token there, and it is declined.
        const auto ends_in_space = [](vector word, vector stop) {
            return Lanes::lanes_equal(stop & Lanes::spaces(word), stop);
        };
        vector ends_badly = points ? ~ends_in_space(low, low_stop) : nothing;
        doubles magnitude;
        vector bad;
        // Of a decimal: the digits past its point, and whether it has more
        // than one point.
        vector fraction_digits = nothing;
        vector several_points = nothing;
        if constexpr (wide) {
            const vector high_digits = Lanes::minus_bytes(high, zero);
            const vector high_is_digit = Lanes::digit_bytes(high_digits);
            const vector high_point = points ? Lanes::bytes_equal(high, Lanes::each_byte('.')) : nothing;
            const vector high_run = high_is_digit | high_point;
            const vector high_stop = ~high_run & (high_run + one);
            // The second word counts only where the first is all token.
            const vector goes_on = Lanes::lanes_equal(low_stop, nothing);
            const vector high_inside = (high_stop - one) & goes_on;
            if constexpr (points) ends_badly = ends_badly | (~ends_in_space(high, high_stop) & goes_on);
            const vector high_digits_inside = high_is_digit & high_inside;
            vector high_kept = high_digits & high_digits_inside;
            length = length + Lanes::byte_sums(high_inside & ones);
            vector digit_count = length;
            if constexpr (points) {
                // The digits past the point moved down a byte over it, and
                // counted: a point in the first word puts the whole second
                // one past it.
                const vector low_at = low_point & low_inside & ones;
                const vector high_at = high_point & high_inside & ones;
                const vector point_count = Lanes::byte_sums(low_at) + Lanes::byte_sums(high_at);
                const vector low_before = low_at - one;
                const vector low_after = ~(low_before | low_point) & low_inside;
                const vector high_before = Lanes::lanes_equal(low_at, nothing) & (high_at - one);
                const vector high_after = ~(high_before | high_point) & high_inside;
                const vector low_moved = low_kept & low_after;
                const vector high_moved = high_kept & high_after;
                low_kept = (low_kept & low_before) | Lanes::right(low_moved, 8) | Lanes::left(high_moved, 56);
                high_kept = (high_kept & high_before) | Lanes::right(high_moved, 8);
                fraction_digits = Lanes::byte_sums(low_digits_inside & low_after & ones) +
                                  Lanes::byte_sums(high_digits_inside & high_after & ones);
                digit_count = length - point_count;
                several_points = Lanes::lanes_greater(point_count, one);
            }
            // The digits moved up by 8 * (16 - their count) bits; a shift by
            // 64 or more, or by a negative count, gives 0.
            const vector shift = Lanes::all(128) - Lanes::left(digit_count, 3);
            const vector sixty_four = Lanes::all(64);
            const vector top_high = Lanes::left_by(high_kept, shift) | Lanes::right_by(low_kept, sixty_four - shift) |
                                    Lanes::left_by(low_kept, shift - sixty_four);
            const vector top_low = Lanes::left_by(low_kept, shift);
            // At most 15 digits, so the first eight are below 10^7, and both
            // the product and the sum are exact.
            magnitude = Lanes::to_double(Lanes::eight_digits(top_low)) * Lanes::doubles_of(1e8) +
                        Lanes::to_double(Lanes::eight_digits(top_high));
            // Sixteen bytes with no white space, or no digit (a sign alone).
            bad = (goes_on & Lanes::lanes_equal(high_stop, nothing)) |
                  Lanes::lanes_equal(low_digits_inside | high_digits_inside, nothing);
        } else {
            vector digit_count = length;
            if constexpr (points) {
                // As in the wide form, in one word.
                const vector point_at = low_point & low_inside & ones;
                const vector point_count = Lanes::byte_sums(point_at);
                const vector before = point_at - one;
                const vector after = ~(before | low_point) & low_inside;
                low_kept = (low_kept & before) | Lanes::right(low_kept & after, 8);
                fraction_digits = Lanes::byte_sums(low_digits_inside & after & ones);
                digit_count = length - point_count;
                several_points = Lanes::lanes_greater(point_count, one);
            }
            const vector top = Lanes::left_by(low_kept, Lanes::all(64) - Lanes::left(digit_count, 3));
            magnitude = Lanes::to_double(Lanes::eight_digits(top));
            // Eight bytes with no white space, or no digit (a sign alone).
            bad = Lanes::lanes_equal(low_stop, nothing) | Lanes::lanes_equal(low_digits_inside, nothing);
        }
        if constexpr (points) {
            // Both exact (at most 15 digits, at most 10^14), so one
            // division rounds correctly.
            static_assert(platform::double_rounds_once);
            magnitude = magnitude / Lanes::powers(fraction_digits);
            bad = bad | several_points | ends_badly;
        }
        const vector result = Lanes::bits(magnitude) | Lanes::left(minus, 63) | bad;
        Lanes::store(weights + r, result);
        Lanes::store(lengths + r, length);
        // A batch declined is left to other readers whole: where weights
        // of other forms are mixed in, that is known after a group or two.
        if (Lanes::any_of(bad, records - r)) return false;
    }
    return true;
}

// convert_integers of integer weights, and of decimals, in the narrow form
// (up to 7 bytes) or the wide one (15).
template <class Lanes>
bool lane_weights(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                  std::uint64_t* lengths, bool wide) noexcept {
    return wide ? convert_integers<Lanes, true>(starts, batch, records, weights, lengths)
                : convert_integers<Lanes, false>(starts, batch, records, weights, lengths);
}

template <class Lanes>
bool lane_decimals(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                   std::uint64_t* lengths, bool wide) noexcept {
    return wide ? convert_integers<Lanes, true, true>(starts, batch, records, weights, lengths)
                : convert_integers<Lanes, false, true>(starts, batch, records, weights, lengths);
}
