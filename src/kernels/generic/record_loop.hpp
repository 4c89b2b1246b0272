// The fast record loop, one body for every kernel: included inside a
// kernel's namespace after generic/token_index.hpp and the kernel's
//   estimates_decimals, decimal_floor(token, floor): whether the kernel
//       estimates weights for the bound test, and a cheap bound below the
//       weight;
//   convert_batch(...): a batch's short tokens converted at once (see
//       converted_batch), or nothing where the kernel leaves them to the
//       scalar readers;
//   converts_nodes: whether convert_batch gives every batch's node
//       numbers, two a record, which the scalar record loop then takes;
//   converts_weights, convert_weights(starts, batch, records, weights,
//       lengths, wide): whether the kernel converts the weights of a batch
//       of integers at once, and the conversion of those of up to 7 bytes,
//       or 15 if `wide`, true when it took them all;
//   converts_decimals, convert_decimals(starts, batch, records, weights,
//       lengths, wide): the same for decimals in a batch of any bytes;
//   within_reach_of_four(numbers, weights, node_count, low, reach) and
//       may_win_of_four(numbers, weights, values, low): of four records
//       whose node numbers were converted, with their weights or the
//       weights' floors, node_out_of_range where a node number is not in
//       range, 0 where their weights alone put the bound `low` past
//       `reach` (as winning_bound has it), else 1; and of four in range, a
//       bit for each that may beat `low` (see take_converted_records);
//   near_of_four(starts, batch, layouts, numbers, values, near) and
//       may_win_nearly(near, bound): the same for weights that have
//       floors, read near (see near_from_packed and near_four) and then
//       held to `bound`, or a bit where they cannot be read so;
//       near_of_eight(starts, batch, layouts, numbers, values, first,
//       second, low, high): near_of_four of the groups from `first` and
//       from `second`, at once where the kernel can;
//   floor_weights(starts, batch, records, floors, lengths, layouts,
//       ruled_out): decimal_floor of a batch's weights up to the first it
//       declines (or looser, where a weight's place rules its record out,
//       as kernel::floor_weights allows), and their count, with what
//       exact_from_packed(token, layout, value) needs to read each
//       exactly, or else declines, and
//       near_from_packed(token, layout, value) to read it near (within
//       2^-42, see winning_bound::cannot_win_nearly);
//   exact_weight(token, value): a weight read exactly, as weight() reads it.

// The loop takes records that start at least this far before the buffer's
// end: the readers reach `reader_reach` bytes from a token's start, and
// the index looks 64 bytes past its batch.
constexpr std::size_t fast_margin = 192;
static_assert(fast_margin >= reader_reach + token_starts::reach_past_batch);

// The token at `token`, or an empty view when the window's end cuts it,
// which leaves it to the general path.
std::string_view whole_token(const char* token, const char* end) noexcept {
    const char* p = token;
    while (p < end && !is_space(*p)) ++p;
    if (p == end) return {};
    return {token, static_cast<std::size_t>(p - token)};
}

// A node number, or 0 when the token is no number within 1..node_count and
// is left to the general path, which reports what is wrong with it.
// Returned, not stored through a pointer, so it can stay in a register.
using node_number = std::uint32_t;

// A weight and the byte after it; `after` is nullptr as for node_number.
// Unless `exact`, `value` is only a batch estimate (see estimate_batch) or
// a bound below the weight (see decimal_floor), for the bound test.
struct batch_real {
    const char* after = nullptr;
    double value = 0.0;
    bool exact = true;
};

// The general readers behind the fast shapes, out of line so that the
// record loop keeps its values in registers.
[[gnu::noinline]] node_number general_node(const char* token, const char* end, std::uint32_t node_count) noexcept {
    const std::string_view text = whole_token(token, end);
    if (text.empty()) return 0;
    const integer_result number = parse_integer(text);
    const bool ok = number.status == number_status::ok && number.value >= 1 &&
                    static_cast<std::uint32_t>(number.value) <= node_count;
    return ok ? static_cast<std::uint32_t>(number.value) : 0;
}

[[gnu::noinline]] batch_real general_weight(const char* token, const char* end) noexcept {
    double value;
    if (const char* after = weight(token, value); after != nullptr) return {after, value};
    const std::string_view text = whole_token(token, end);
    if (text.empty()) return {nullptr, 0.0};
    const real_result real = parse_real(text);
    return {real.status == number_status::ok ? token + text.size() : nullptr, real.value};
}

// A weight that decimal_floor declines, bounded all the same where it is a
// real in range (see long_decimal_floor), else read by general_weight.
[[gnu::noinline]] batch_real general_floor(const char* token, const char* end) noexcept {
    double floor;
    if (const char* after = long_decimal_floor(token, end, floor); after != nullptr) return {after, floor, false};
    return general_weight(token, end);
}

// A weight the bound test left in, read exactly; apart from general_weight,
// so that the common case saves no registers for the general one.
[[gnu::noinline]] double exact_weight_value(const char* token, const char* end) noexcept {
    double value;
    if (exact_weight(token, value) != nullptr) [[likely]] return value;
    return general_weight(token, end).value;
}

// What a batch holds besides white space: anything; only digits and
// signs; only digits. In a batch of digits the first byte that is no digit
// ends the token, which saves the readers a check.
enum class batch_bytes : std::uint8_t { any, integers, digits };

template <batch_bytes bytes>
inline node_number batch_node(const char* token, const char* end, std::uint32_t node_count) noexcept {
    // The readers leave `node` alone when they decline, and 0 is no node, so
    // one test covers both a declined token and one out of range.
    std::uint32_t node = 0;
    if constexpr (bytes == batch_bytes::digits) {
        (void)plain_number(token, node);
    } else {
        (void)short_number(token, node);
    }
    if (node - 1 < node_count) [[likely]] return node;
    return general_node(token, end, node_count);
}

// A node number from a batch's converted numbers (0 for a token not
// converted), or else as batch_node reads it.
template <batch_bytes bytes>
inline node_number converted_node(std::uint32_t number, const char* token, const char* end,
                                  std::uint32_t node_count) noexcept {
    if (number - 1 < node_count) [[likely]] return number;
    return batch_node<bytes>(token, end, node_count);
}

// decimal_floor takes integers too.
template <batch_bytes bytes>
inline batch_real batch_weight(const char* token, const char* end) noexcept {
    if constexpr (bytes == batch_bytes::digits) {
        std::uint64_t number;
        const std::uint32_t length = plain_integer(token, number);
        if (length != 0) [[likely]] return {token + length, static_cast<double>(number)};
    } else if constexpr (bytes == batch_bytes::integers) {
        double value;
        const std::uint32_t length = signed_integer(token, value);
        if (length != 0) [[likely]] return {token + length, value};
    } else {
        double floor;
        if constexpr (estimates_decimals) {
            if (const char* after = decimal_floor(token, floor); after != nullptr) [[likely]] {
                return {after, floor, false};
            }
        }
        std::uint32_t number;
        const std::uint32_t length = short_number(token, number);
        if (length != 0) [[likely]] return {token + length, static_cast<double>(number)};
        if constexpr (estimates_decimals) return general_floor(token, end);
    }
    return general_weight(token, end);
}

// A bound on the ratios that cannot beat the running maximum, kept beside
// it. `low` sits 1e-5 below `best`, far more than the 2^-53 relative errors
// of the double sum and products, the 2^-40 of a weight's estimate and the
// 2^-43 by which a floor (see decimal_floor) may lie above the weight;
// below 2^-1000 errors stop being relative, so there the bound proves
// nothing.
struct winning_bound {
    double best;
    double low;
    // At least the largest signed sum of a record (see
    // problem::largest_signed_sum) and 2^-1000: a record whose weight puts
    // the bound above it cannot win, whatever its node numbers.
    double reach;
    // Whether the four-record tests of a batch list the groups within
    // reach first and test only those on their node values, with no
    // branch on the first test (see take_converted_records).
    bool list_within = false;

    winning_bound(double start, double largest_signed_sum) noexcept
        : best(start), low(bound_for(start)), reach(std::max(largest_signed_sum, 0x1p-1000)) {}
    static double bound_for(double value) noexcept { return value >= 0x1p-1000 ? value * 0.99999 : 0.0; }

    // True when the record's ratio is surely not above `best`: it is
    // negative, a zero, -inf or NaN, or smaller than `low`.
    bool cannot_win(double sum, double weight) const noexcept { return below(sum, weight, low); }
    // The same for a weight read exactly, against exact_low().
    bool cannot_win_exactly(double sum, double weight) const noexcept { return below(sum, weight, exact_low()); }
    // The same for a weight within 2^-42 of its value or below it (see
    // near_from_packed), against near_low().
    bool cannot_win_nearly(double sum, double near_weight) const noexcept {
        return below(sum, near_weight, near_low());
    }
    // The bound for a weight read exactly: 2^-50 below `best` is more than
    // the rounding of the double sum and products (2^-53 each) and of the
    // 64-bit sum and quotient (2^-64 each) together.
    double exact_low() const noexcept { return best >= 0x1p-1000 ? best * (1.0 - 0x1p-50) : 0.0; }
    // A magnitude of weight from which no record can win, whatever its
    // node numbers: `reach` over `low`, and a little more so that a floor
    // of it puts the bound above `reach`; infinity while `low` is 0.
    double ruled_out() const noexcept {
        return low > 0 ? reach / low * (1.0 + 0x1p-20) : std::numeric_limits<double>::infinity();
    }
    // The bound for a weight read near: 2^-40 below `best`.
    double near_low() const noexcept { return best >= 0x1p-1000 ? best * (1.0 - 0x1p-40) : 0.0; }

    void offer(double ratio) noexcept {
        if (best < ratio) {
            best = ratio;
            low = bound_for(ratio);
        }
    }

private:
    static bool below(double sum, double weight, double bound_factor) noexcept {
        // The weight's sign moved onto the sum, without a branch; a product
        // with +-1, not a move of the sign bit through an integer register,
        // which keeps the weight out of memory.
        const double signed_sum = sum * std::copysign(1.0, weight);
        const double bound = bound_factor * std::fabs(weight);
        // One comparison for both tests: a record may win only when its
        // signed sum is above 0, that is at least the least positive double,
        // and at least the bound where the bound proves something.
        const double least = bound >= 0x1p-1000 ? bound : std::numeric_limits<double>::denorm_min();
        return !(signed_sum >= least);
    }
};

// A record's fields are read: the bound test and, for a record that may
// win, its exact weight and the quotient.
inline void take_record(winning_bound& best, double first_value, double second_value, const batch_real& weight,
                        const char* weight_token, const char* end) noexcept {
    if (best.cannot_win(first_value + second_value, weight.value)) return;
    const double exact = weight.exact ? weight.value : exact_weight_value(weight_token, end);
    best.offer(compute_edge_ratio(first_value, second_value, exact));
}

struct batch_records {
    std::size_t taken = 0;
    const char* end = nullptr;  // the byte after the last record taken
};

// A record's fields as a batch reader gives them; `weight.after` is
// nullptr for a record left to the general path.
struct record_fields {
    node_number first = 0;
    node_number second = 0;
    const char* weight_token = nullptr;
    batch_real weight;
};

// The first `records` records of a batch, each read by `read(r, fields)`,
// up to one that it leaves to the general path.
template <class Reader>
inline batch_records take_batch(std::size_t records, const char* end, const double* values, winning_bound& bound,
                                Reader read) noexcept {
    winning_bound best = bound;
    const char* record_end = nullptr;
    std::size_t r = 0;
    for (; r < records; ++r) {
        record_fields fields;
        if (!read(r, fields)) [[unlikely]] break;
        record_end = fields.weight.after;
        take_record(best, values[fields.first], values[fields.second], fields.weight, fields.weight_token, end);
    }
    bound = best;
    return {r, record_end};
}

// A batch's weights as the kernel converted them (see converts_weights):
// the values, exact, and the tokens' lengths; or, unless `exact`, floors
// of the weights (see decimal_floor) in place of the values.
struct converted_weights {
    const double* values = nullptr;
    const std::uint64_t* lengths = nullptr;
    bool exact = true;
    const std::uint32_t* layouts = nullptr;  // of floors, as floor_weights gives them
};

// Records read token by token with the scalar readers, but for node
// numbers the kernel converted (see converts_nodes) and, given `weights`,
// the weights it converted.
template <batch_bytes bytes, bool with_weights = false>
batch_records take_records(const std::uint16_t* starts, const std::uint32_t* numbers, const char* batch,
                           std::size_t records, const char* end, std::uint32_t node_count,
                           const double* values, winning_bound& bound, converted_weights weights = {}) noexcept {
    return take_batch(records, end, values, bound, [&](std::size_t r, record_fields& f) noexcept {
        const std::size_t k = 3 * r;
        if constexpr (converts_nodes) {
            f.first = converted_node<bytes>(numbers[2 * r], batch + starts[k], end, node_count);
            if (f.first == 0) [[unlikely]] return false;
            f.second = converted_node<bytes>(numbers[2 * r + 1], batch + starts[k + 1], end, node_count);
        } else {
            f.first = batch_node<bytes>(batch + starts[k], end, node_count);
            if (f.first == 0) [[unlikely]] return false;
            f.second = batch_node<bytes>(batch + starts[k + 1], end, node_count);
        }
        if (f.second == 0) [[unlikely]] return false;
        f.weight_token = batch + starts[k + 2];
        if constexpr (with_weights) {
            f.weight = {f.weight_token + weights.lengths[r], weights.values[r], weights.exact};
            return true;
        } else {
            f.weight = batch_weight<bytes>(f.weight_token, end);
            return f.weight.after != nullptr;
        }
    });
}

// Records of a batch whose short tokens are converted and, given
// `estimates`, whose weights are estimated; the rest go to the scalar
// readers.
template <bool plain>
batch_records take_converted(const token_starts& index, const std::uint32_t* numbers, const double* estimates,
                             const std::uint16_t* ends, const char* batch, std::size_t records,
                             const char* end, std::uint32_t node_count, const double* values,
                             winning_bound& bound) noexcept {
    return take_batch(records, end, values, bound, [&](std::size_t r, record_fields& f) noexcept {
        const std::size_t k = 3 * r;
        f.first = numbers[k];
        if (f.first - 1 >= node_count) [[unlikely]] {
            f.first = batch_node<plain ? batch_bytes::digits : batch_bytes::any>(batch + index[k], end, node_count);
            if (f.first == 0) return false;
        }
        f.second = numbers[k + 1];
        if (f.second - 1 >= node_count) [[unlikely]] {
            f.second = batch_node<plain ? batch_bytes::digits : batch_bytes::any>(batch + index[k + 1], end, node_count);
            if (f.second == 0) return false;
        }
        f.weight_token = batch + index[k + 2];
        if (plain && numbers[k + 2] != 0) [[likely]] {
            f.weight = {batch + ends[k + 2], static_cast<double>(numbers[k + 2])};
        } else if (const double estimate = estimates != nullptr ? estimates[r] : not_estimated;
                   estimate == estimate) [[likely]] {
            f.weight = {batch + ends[k + 2], estimate, false};
        } else {
            f.weight = batch_weight<plain ? batch_bytes::digits : batch_bytes::any>(f.weight_token, end);
        }
        return f.weight.after != nullptr;
    });
}

// A group of four records of which some may win, by the test made four
// records at a time (see may_win_of_four): its first record, and a bit for
// each record that may.
struct winning_group {
    std::uint16_t first;
    std::uint8_t may_win;
};

// The groups before a batch's last whose floors tell whether floors rule
// out enough of the rest to be tested before their weights are read near
// (see take_last_first).
constexpr std::size_t floors_tried = 3;

// The records that may win of `count` groups whose node numbers are all in
// range, and the records [tail_begin, tail_end) after them, whose node
// numbers are in range too, the last first. Where ratios rise from record
// to record, as where weights fall, the last sets a maximum that the bound
// then shows the ones before it cannot beat, on their exact weights: a
// quotient or two a batch, where in input order every record needed one.
// The maximum is the same in any order, as the test that keeps it is
// strict.
inline void take_last_first(const winning_group* groups, std::size_t count, std::size_t tail_begin,
                            std::size_t tail_end, const std::uint16_t* starts, const std::uint32_t* numbers,
                            const char* batch, const char* end, std::uint32_t node_count, const double* values,
                            winning_bound& bound, const converted_weights& weights) noexcept {
    winning_bound best = bound;
    const auto take = [&](std::size_t r) noexcept {
        const double first = values[numbers[2 * r]];
        const double second = values[numbers[2 * r + 1]];
        const double sum = first + second;
        double weight = weights.values[r];
        if (!weights.exact) {
            if (best.cannot_win(sum, weight)) return;
            const char* const token = batch + starts[3 * r + 2];
            if (double near; near_from_packed(token, weights.layouts[r], near) && best.cannot_win_nearly(sum, near)) {
                return;
            }
            if (!exact_from_packed(token, weights.layouts[r], weight)) weight = exact_weight_value(token, end);
        }
        if (best.cannot_win_exactly(sum, weight)) return;
        best.offer(compute_edge_ratio(first, second, weight));
    };
    const auto take_group = [&](std::size_t g, unsigned candidates) noexcept {
        for (unsigned j = 4; j-- > 0;) {
            if (((candidates >> j) & 1U) != 0) take(groups[g].first + j);
        }
    };
    // Of group g, the records that may win by their floors against the best
    // as it stands (by their exact weights, where the weights are exact).
    const auto floors_may_win = [&](std::size_t g) noexcept {
        const std::size_t at = groups[g].first;
        const double low = weights.exact ? best.exact_low() : best.low;
        // In range, as the group was tested before.
        if (within_reach_of_four(numbers + 2 * at, weights.values + at, node_count, low, best.reach) == 0) return 0U;
        return groups[g].may_win & may_win_of_four(numbers + 2 * at, weights.values + at, values, low);
    };
    // Weights with floors, read near where a group may still win.
    const auto take_floored = [&]() noexcept {
        near_four nears[token_starts::capacity / 12 + 1];
        // The group tested again against the best as it stands: on its
        // floors and then, where it may still win, on its weights read near.
        const auto take_in_turn = [&](std::size_t g) noexcept {
            unsigned candidates = floors_may_win(g);
            if (candidates != 0) {
                const std::size_t at = groups[g].first;
                near_of_four(starts + 3 * at, batch, weights.layouts + at, numbers + 2 * at, values, nears[g]);
                candidates &= may_win_nearly(nears[g], best.near_low());
            }
            take_group(g, candidates);
        };
        if (count == 0) return;
        std::size_t g = count - 1;
        take_in_turn(g);
        // Where the floors of the groups before the last rule out none of
        // their records against the best it left, as where ratios rise
        // record by record, the weights of the rest are read near, all
        // before the first is tested on them, none waiting on a test: read
        // group by group between the tests, each reading waited on the test
        // before it. Each is then tested against the best as it stands on
        // weights read near, and on floors only where a weight cannot be
        // read near, as the test of a weight read near rules out whatever
        // its floor does.
        bool floors_rule_out = false;
        for (std::size_t k = g; k-- > 0 && k + floors_tried >= g;) {
            floors_rule_out = floors_rule_out || floors_may_win(k) != groups[k].may_win;
        }
        if (floors_rule_out) {
            while (g-- > 0) take_in_turn(g);
            return;
        }
        // Two groups at a time; an odd count reads the last group again,
        // which is taken already.
        for (std::size_t k = 0; k < g; k += 2) {
            near_of_eight(starts, batch, weights.layouts, numbers, values, groups[k].first, groups[k + 1].first,
                          nears[k], nears[k + 1]);
        }
        while (g-- > 0) {
            unsigned candidates = groups[g].may_win & may_win_nearly(nears[g], best.near_low());
            if ((candidates & nears[g].unreadable) != 0) candidates &= floors_may_win(g);
            take_group(g, candidates);
        }
    };
    // Records [tail_begin, tail_end), after the groups, come first.
    for (std::size_t r = tail_end; r-- > tail_begin;) take(r);
    if (weights.exact) {
        for (std::size_t g = count; g-- > 0;) take_group(g, floors_may_win(g));
    } else {
        take_floored();
    }
    bound = best;
}

// take_records for a batch whose node numbers and weights the kernel
// converted all (see converts_nodes and converts_weights), or whose
// weights have floors (see take_others), with the bound test made four
// records at a time (see may_win_of_four). The groups with a record that
// may win are taken after the test, the last first (see take_last_first).
// A group with a node number left out has it read by the scalar readers
// in place (`numbers` is written there), and one that is no node number
// in range sends its group record by record, in order, to the readers
// that report it.
template <batch_bytes bytes>
batch_records take_converted_records(const std::uint16_t* starts, std::uint32_t* numbers, const char* batch,
                                     std::size_t records, const char* end, std::uint32_t node_count,
                                     const double* values, winning_bound& bound, converted_weights weights) noexcept {
    // The records before `r`, all taken.
    const auto taken = [&](std::size_t r) -> batch_records {
        if (r == 0) return {0, nullptr};
        return {r, batch + starts[3 * (r - 1) + 2] + weights.lengths[r - 1]};
    };
    // The records from `r` on, `count` of them, one by one: what they took.
    const auto one_by_one = [&](std::size_t r, std::size_t count) {
        const converted_weights some_weights{weights.values + r, weights.lengths + r, weights.exact};
        const batch_records some = take_records<bytes, true>(starts + 3 * r, numbers + 2 * r, batch, count, end,
                                                             node_count, values, bound, some_weights);
        return some.taken == 0 ? taken(r) : batch_records{r + some.taken, some.end};
    };
    // The node numbers of the group from `r` that the kernel left out, read
    // by the scalar readers into place; false where one is no node number
    // in range, which the general path then reports. Of node numbers only
    // 1000 has four digits, one token in a thousand where there are a
    // thousand nodes: breaking off the four-record tests at its group took
    // falling orders some 5 % more time.
    const auto read_in = [&](std::size_t at) noexcept {
        for (std::size_t k = 2 * at; k < 2 * at + 8; ++k) {
            numbers[k] = converted_node<bytes>(numbers[k], batch + starts[3 * (k / 2) + k % 2], end, node_count);
            if (numbers[k] == 0) return false;
        }
        return true;
    };
    // Of the groups tested since the last one left out, those with a
    // record that may win.
    winning_group winners[token_starts::capacity / 12 + 1];
    std::uint16_t within[token_starts::capacity / 12 + 1];
    std::size_t r = 0;
    for (;;) {
        std::size_t count = 0;
        const std::size_t from = r;
        std::size_t listed = 0;  // the groups within reach
        if (bound.list_within) {
            for (; r + 4 <= records; r += 4) {
                unsigned tested =
                    within_reach_of_four(numbers + 2 * r, weights.values + r, node_count, bound.low, bound.reach);
                if (tested == node_out_of_range) [[unlikely]] {
                    if (!read_in(r)) break;
                    tested = within_reach_of_four(numbers + 2 * r, weights.values + r, node_count, bound.low,
                                                  bound.reach);
                }
                within[listed] = static_cast<std::uint16_t>(r);
                listed += tested;
            }
            for (std::size_t k = 0; k < listed; ++k) {
                const std::size_t at = within[k];
                const unsigned may_win = may_win_of_four(numbers + 2 * at, weights.values + at, values, bound.low);
                if (may_win == 0) [[likely]] continue;
                winners[count++] = {static_cast<std::uint16_t>(at), static_cast<std::uint8_t>(may_win)};
            }
        } else {
            for (; r + 4 <= records; r += 4) {
                unsigned tested =
                    within_reach_of_four(numbers + 2 * r, weights.values + r, node_count, bound.low, bound.reach);
                if (tested == 0) [[likely]] continue;
                if (tested == node_out_of_range) {
                    if (!read_in(r)) break;
                    tested = within_reach_of_four(numbers + 2 * r, weights.values + r, node_count, bound.low,
                                                  bound.reach);
                    if (tested == 0) continue;
                }
                ++listed;
                const unsigned may_win = may_win_of_four(numbers + 2 * r, weights.values + r, values, bound.low);
                if (may_win == 0) continue;
                winners[count++] = {static_cast<std::uint16_t>(r), static_cast<std::uint8_t>(may_win)};
            }
        }
        // Where weights alone rule out more than one group in 16 and fewer
        // than 15, a branch on that test is missed often, and the groups
        // tested next are listed first: weights of 1 to 3 digits (86 %
        // ruled out) took 0.92 of the time so, and signed ones 0.95 to
        // 0.99. Where nearly all are ruled out, or nearly none (weights
        // falling), the branch is kept: listed, they took 1.01 and 1.03 to
        // 1.06 times as long.
        if (const std::size_t tested = (r - from) / 4; tested >= 16) {
            bound.list_within = 16 * listed > tested && 16 * listed < 15 * tested;
        }
        // The last records, fewer than four, go with the groups where their
        // node numbers are in range.
        std::size_t tail_end = r;
        if (r + 4 > records) {
            bool in_range = true;
            for (std::size_t q = r; q < records; ++q) {
                in_range = in_range && numbers[2 * q] - 1 < node_count && numbers[2 * q + 1] - 1 < node_count;
            }
            if (in_range) tail_end = records;
        }
        take_last_first(winners, count, r, tail_end, starts, numbers, batch, end, node_count, values, bound, weights);
        if (r + 4 > records) {
            r = tail_end;
            break;
        }
        const batch_records some = one_by_one(r, 4);
        if (some.taken < r + 4) return some;
        r += 4;
    }
    return r < records ? one_by_one(r, records - r) : taken(records);
}

// How the conversion of a batch's weights went so far in a scan (see
// take_integers and take_reals), and how often the floors declined a
// weight (see take_others).
struct batch_conversions {
    bool wide = false;
    bool wide_decimals = false;
    unsigned skip = 0;
    unsigned skip_decimals = 0;
    std::uint64_t floored = 0;
    std::uint64_t floor_declines = 0;
};

// Where the floors of a scan declined more than one weight in this many,
// the declines are too close to start them again after each.
constexpr std::uint64_t floors_per_decline = 8;

// Records of a batch of reals, of integers too long for the conversions, or
// of anything the scalar readers decide. Where the kernel converts node
// numbers, the weights' floors come first, up to one the floor declines, so
// that the bound test can take four records at once; the record that the
// floor declined goes to the scalar readers, and the floors go on after it
// unless they declined many of the scan's weights so far, where those after
// it go too. A weight they decline now and then (an exponent of four
// digits, a real of 32 bytes) so costs its own record, not the rest of the
// batch.
[[gnu::noinline]] batch_records take_others(const token_starts& starts, std::uint32_t* numbers,
                                            const char* batch, std::size_t records, const char* end,
                                            std::uint32_t node_count, const double* values,
                                            winning_bound& best, batch_conversions& conversions) noexcept {
    if constexpr (converts_nodes && estimates_decimals) {
        double floors[token_starts::capacity / 3 + 16];
        std::uint64_t lengths[token_starts::capacity / 3 + 16];
        std::uint32_t layouts[token_starts::capacity / 3 + 16];
        batch_records done;
        for (std::size_t r = 0; r < records;) {
            const std::uint16_t* const at = starts.starts() + 3 * r;
            const std::size_t bounded =
                floor_weights(at, batch, records - r, floors, lengths, layouts, best.ruled_out());
            const batch_records some = take_converted_records<batch_bytes::any>(
                at, numbers + 2 * r, batch, bounded, end, node_count, values, best, {floors, lengths, false, layouts});
            if (some.taken != 0) done = {r + some.taken, some.end};
            if (some.taken < bounded) break;
            r += bounded;
            conversions.floored += bounded;
            if (r == records) break;
            ++conversions.floor_declines;
            if (conversions.floored > std::uint64_t{1} << 20) {
                // Halved now and then, so that the rate is that of the
                // scan's last records.
                conversions.floored /= 2;
                conversions.floor_declines /= 2;
            }
            // The declined record to the scalar readers, and with it the
            // rest of the batch where the declines come close together.
            const bool close = conversions.floor_declines * floors_per_decline > conversions.floored;
            const batch_records scalar = take_records<batch_bytes::any>(
                starts.starts() + 3 * r, numbers + 2 * r, batch, close ? records - r : 1, end, node_count, values, best);
            if (scalar.taken == 0) break;
            done = {r + scalar.taken, scalar.end};
            if (close) break;
            ++r;
        }
        return done;
    } else {
        return take_records<batch_bytes::any>(starts.starts(), numbers, batch, records, end, node_count, values, best);
    }
}

// After a batch whose weights a conversion could not all take, the next
// this many of its kind go straight to the scalar readers.
constexpr unsigned batches_after_decline = 15;

// Records of a batch of integers, plain or signed: the weights converted
// at once where the kernel can take them all, else bounded by their floors
// as reals are (integers of 16 to 19 digits), or, with no floors, one by
// one. Once a batch needs the wide conversion, the scan keeps to it; after
// a batch that neither takes whole, the next few skip the conversions,
// which are likely to fail too. Out of line with its buffers, as
// take_others is, since the code the compiler makes for one kind of batch
// shifts with what else the loop holds (by 3 % of the instructions on
// reals when this was inline).
[[gnu::noinline]] batch_records take_integers(bool plain, const token_starts& starts, std::uint32_t* numbers,
                                              const char* batch, std::size_t records, const char* end,
                                              std::uint32_t node_count, const double* values, winning_bound& best,
                                              batch_conversions& conversions) noexcept {
    if constexpr (converts_weights) {
        if (conversions.skip == 0) {
            double weights[token_starts::capacity / 3 + 8];
            std::uint64_t lengths[token_starts::capacity / 3 + 8];
            bool all = convert_weights(starts.starts(), batch, records, weights, lengths, conversions.wide);
            if (!all && !conversions.wide) {
                all = convert_weights(starts.starts(), batch, records, weights, lengths, true);
                conversions.wide = all;
            }
            if (all) {
                const converted_weights taken{weights, lengths};
                return plain ? take_converted_records<batch_bytes::digits>(starts.starts(), numbers, batch, records,
                                                                            end, node_count, values, best, taken)
                             : take_converted_records<batch_bytes::integers>(starts.starts(), numbers, batch, records,
                                                                              end, node_count, values, best, taken);
            }
            conversions.skip = batches_after_decline;
        } else {
            --conversions.skip;
        }
    }
    if constexpr (converts_nodes && estimates_decimals) {
        return take_others(starts, numbers, batch, records, end, node_count, values, best, conversions);
    }
    return plain ? take_records<batch_bytes::digits>(starts.starts(), numbers, batch, records, end, node_count,
                                                     values, best)
                 : take_records<batch_bytes::integers>(starts.starts(), numbers, batch, records, end, node_count,
                                                       values, best);
}

// Records of any other batch, but with the weights converted at once
// where the kernel can take them all as decimals, in the narrow or wide
// form as take_integers does. After a batch that it could not take whole
// (longer reals, as of 17 digits, or exponent forms), the next few go
// straight to take_others.
[[gnu::noinline]] batch_records take_reals(const token_starts& starts, std::uint32_t* numbers,
                                           const char* batch, std::size_t records, const char* end,
                                           std::uint32_t node_count, const double* values, winning_bound& best,
                                           batch_conversions& conversions) noexcept {
    if constexpr (converts_decimals) {
        if (conversions.skip_decimals != 0) {
            --conversions.skip_decimals;
        } else {
            double weights[token_starts::capacity / 3 + 8];
            std::uint64_t lengths[token_starts::capacity / 3 + 8];
            bool all = convert_decimals(starts.starts(), batch, records, weights, lengths, conversions.wide_decimals);
            if (!all && !conversions.wide_decimals) {
                all = convert_decimals(starts.starts(), batch, records, weights, lengths, true);
                conversions.wide_decimals = all;
            }
            if (all) {
                return take_converted_records<batch_bytes::any>(starts.starts(), numbers, batch, records, end,
                                                                node_count, values, best, {weights, lengths});
            }
            conversions.skip_decimals = batches_after_decline;
        }
    }
    return take_others(starts, numbers, batch, records, end, node_count, values, best, conversions);
}

// Whole records, from a record boundary at `p`, while the record starts
// before `own_end` and lies clear of the window's end. Stops at a record in
// error or with a token too long for a batch, leaving it to the general path.
std::size_t scan_records(const problem& problem, const char* data, std::size_t p, std::size_t own_end,
                         std::size_t size, scan_state& state) noexcept {
    if (size < fast_margin) return p;
    const std::size_t limit = std::min(own_end, size - fast_margin);
    std::uint64_t records_left = (state.token_limit - state.token_index) / 3;
    const auto node_count = static_cast<std::uint32_t>(problem.node_count > 0 ? problem.node_count : 0);
    const double* values = problem.node_values.data();
    winning_bound best(state.best_ratio, problem.largest_signed_sum);
    std::uint64_t taken = 0;
    token_starts starts;
    std::uint32_t numbers[indexes_ends || converts_nodes ? token_starts::capacity + 16 : 1];
    double estimates[indexes_ends ? token_starts::capacity / 3 + 4 : 1];
    batch_conversions conversions;
    const char* const end = data + size;
    while (records_left != 0 && p < limit && limit - p >= 64) {
        const char* batch = data + p;
        // Every token indexed starts before `limit`, clear of the fast
        // readers' reach; the rest is left to the general path.
        starts.build(batch, std::min(token_starts::blocks, (limit - p) / 64));
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(starts.size() / 3, records_left));
        batch_records done;
        const converted_batch converted = convert_batch(starts, batch, records, batch - data, numbers, estimates);
        const std::uint16_t* const ends = converted.ends;
        const double* const batch_estimates = converted.estimates;
        if (ends != nullptr) {
            done = starts.plain() ? take_converted<true>(starts, numbers, batch_estimates, ends, batch, records, end,
                                                         node_count, values, best)
                                  : take_converted<false>(starts, numbers, batch_estimates, ends, batch, records,
                                                          end, node_count, values, best);
        } else if (const bool plain = starts.plain(); plain || starts.integers()) {
            done = take_integers(plain, starts, numbers, batch, records, end, node_count, values, best,
                                 conversions);
        } else {
            done = take_reals(starts, numbers, batch, records, end, node_count, values, best, conversions);
        }
        if (done.taken == 0) break;
        p = static_cast<std::size_t>(done.end - data);
        records_left -= done.taken;
        taken += done.taken;
        if (done.taken < records) break;
    }
    state.best_ratio = best.best;
    state.token_index += 3 * taken;
    return p;
}

// What the kernel interface offers of the readers, for tests.
const char* read_node(const char* token, std::uint32_t& value) noexcept {
    const std::uint32_t length = short_number(token, value);
    return length != 0 ? token + length : nullptr;
}

const char* read_integer(const char* token, double& value) noexcept {
    const std::uint32_t length = signed_integer(token, value);
    return length != 0 ? token + length : nullptr;
}
