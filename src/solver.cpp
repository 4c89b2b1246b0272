#include "solver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "extended.hpp"
#include "fast_numbers.hpp"

namespace edge_ratio {

namespace {

// The fast record loop takes records that start at least this far before
// the window's end, so its readers never reach past it.
constexpr std::size_t fast_margin = 192;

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
};

// A token gathered across windows.
struct gathered_token {
    const token_accumulator& token;

    integer_result integer() const noexcept { return token.as_integer(); }
    real_result real() const noexcept { return token.as_real(); }
    token_head head() const noexcept { return token.head(); }
    std::uint64_t offset() const noexcept { return token.offset(); }
};

template <class Token>
void fail(scan_state& state, error_kind kind, const Token& token) noexcept {
    state.error = {kind, state.token_index, token.offset(), token.head()};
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
        problem.node_values[index - 1] = real.value;
    } else {
        evaluate(state, real.value);
    }
    ++state.token_index;
}

std::size_t skip_space(const char* data, std::size_t p, std::size_t end) noexcept {
    while (p < end && is_space(data[p])) ++p;
    return p;
}

std::size_t skip_token(const char* data, std::size_t p, std::size_t end) noexcept {
    while (p < end && !is_space(data[p])) ++p;
    return p;
}

// Token starts of a batch of input, found 64 bytes at a time, so that
// reading a token does not wait on the length of the one before.
class token_starts {
public:
    static constexpr std::size_t blocks = 64;
    // At most one token start or end per two bytes, plus the 64 bytes past
    // the batch for ends, plus room for the overrun.
    static constexpr std::size_t capacity = (blocks + 1) * 64 / 2 + 32;
    static_assert((blocks + 1) * 64 <= 65536, "positions are 16-bit");

    // Indexes [p, p + 64 * block_count), `p` at a token boundary, and looks
    // 64 bytes further to tell whether the batch holds only digits and white
    // space, as problems of small integers do.
    void build(const char* p, std::size_t block_count) noexcept {
        size_ = 0;
        ends_size_ = 0;
        std::uint64_t previous_space = 1;
        std::uint64_t other = 0;
        for (std::size_t b = 0; b < block_count; ++b) {
            const std::uint64_t space = space_mask(p + 64 * b);
            other |= ~(space | digit_mask(p + 64 * b));
            const std::uint64_t space_before = (space << 1) | previous_space;
            extract(starts_, size_, ~space & space_before, static_cast<std::uint32_t>(64 * b));
            if constexpr (has_ends)
                extract(ends_, ends_size_, space & ~space_before, static_cast<std::uint32_t>(64 * b));
            previous_space = space >> 63;
        }
        const char* next = p + 64 * block_count;
        const std::uint64_t next_space = space_mask(next);
        plain_ = (other | ~(next_space | digit_mask(next))) == 0;
        if constexpr (has_ends) {
            extract(ends_, ends_size_, next_space & ~((next_space << 1) | previous_space),
                    static_cast<std::uint32_t>(64 * block_count));
        }
    }

    // Token ends (the white-space byte after each token) are indexed too
    // where batches are converted with vector instructions.
#if defined(__AVX512VBMI2__) && defined(__AVX512BW__) && defined(__AVX512F__) && defined(__AVX512DQ__) && \
    defined(__AVX512VL__)
    static constexpr bool has_ends = true;
#else
    static constexpr bool has_ends = false;
#endif
    // Ends of the first `count` tokens, or nullptr when some of them end
    // past the 64 bytes looked at beyond the batch.
    const std::uint16_t* ends(std::size_t count) const noexcept { return count <= ends_size_ ? ends_ : nullptr; }
    const std::uint16_t* starts() const noexcept { return starts_; }

    // Every token is digits, and ends at the first byte that is no digit:
    // the batch's last token ends within the 64 bytes looked at past it
    // unless it is too long for the plain readers anyway.
    bool plain() const noexcept { return plain_; }
    std::size_t size() const noexcept { return size_; }
    std::uint32_t operator[](std::size_t k) const noexcept { return starts_[k]; }

private:
#if defined(__AVX512VBMI2__) && defined(__AVX512BW__)
    // Compresses the positions of the set bits, 32 at a time, with no loop
    // per token; each store writes 32 entries whatever the count.
    static void extract(std::uint16_t* out, std::size_t& size, std::uint64_t bits, std::uint32_t base) noexcept {
        const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                               14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const __m512i low = _mm512_add_epi16(lanes, _mm512_set1_epi16(static_cast<short>(base)));
        const __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(32));
        const auto low_bits = static_cast<__mmask32>(bits);
        const auto high_bits = static_cast<__mmask32>(bits >> 32);
        _mm512_storeu_si512(out + size, _mm512_maskz_compress_epi16(low_bits, low));
        size += static_cast<std::size_t>(std::popcount(low_bits));
        _mm512_storeu_si512(out + size, _mm512_maskz_compress_epi16(high_bits, high));
        size += static_cast<std::size_t>(std::popcount(high_bits));
    }
#else
    // Writes 8 positions at a time whatever the count, which keeps the loop
    // free of a branch per token.
    static void extract(std::uint16_t* out, std::size_t& size, std::uint64_t bits, std::uint32_t base) noexcept {
        const auto count = static_cast<std::size_t>(std::popcount(bits));
        out += size;
        for (std::size_t done = 0; done < count; done += 8) {
            for (int k = 0; k < 8; ++k) {
                // The extra top bit keeps the count defined once `bits` runs out.
                out[k] = static_cast<std::uint16_t>(base + static_cast<std::uint32_t>(
                                                               __builtin_ctzll(bits | (std::uint64_t{1} << 63))));
                bits &= bits - 1;
            }
            out += 8;
        }
        size += count;
    }
#endif

    std::uint16_t starts_[capacity];
    std::uint16_t ends_[has_ends ? capacity : 1];
    std::size_t size_ = 0;
    std::size_t ends_size_ = 0;
    bool plain_ = false;
};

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
// Unless `exact`, `value` is only an estimate (see fast::decimal_estimate).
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
    if (const char* after = fast::weight(token, value); after != nullptr) return {after, value};
    const std::string_view text = whole_token(token, end);
    if (text.empty()) return {nullptr, 0.0};
    const real_result real = parse_real(text);
    return {real.status == number_status::ok ? token + text.size() : nullptr, real.value};
}

// In a batch of plain tokens (digits and white space only) the first byte
// that is no digit ends the token, which saves the readers a check.
template <bool plain>
inline node_number batch_node(const char* token, const char* end, std::uint32_t node_count) noexcept {
    std::uint32_t node;
    const std::uint32_t length = plain ? fast::plain_number(token, node) : fast::short_number(token, node);
    if (length != 0) [[likely]] return node - 1 < node_count ? node : 0;
    return general_node(token, end, node_count);
}

// `begin` is where the window starts; fast::decimal_estimate reads before
// the token, and takes integers too.
template <bool plain>
inline batch_real batch_weight(const char* token, const char* begin, const char* end) noexcept {
    if constexpr (!plain) {
        double estimate;
        if (fast::decimal_available && token - begin >= 32) [[likely]] {
            if (const char* after = fast::decimal_estimate(token, estimate); after != nullptr) [[likely]] {
                return {after, estimate, false};
            }
        }
    }
    std::uint32_t number;
    const std::uint32_t length = plain ? fast::plain_number(token, number) : fast::short_number(token, number);
    if (length != 0) [[likely]] return {token + length, static_cast<double>(number)};
    if constexpr (!plain) {
        double value;
        if (const char* after = fast::weight(token, value); after != nullptr) return {after, value};
    }
    return general_weight(token, end);
}

// A bound on the ratios that cannot beat the running maximum, kept beside
// it. `low` sits 1e-5 below `best`, far more than the 2^-53 relative errors
// of the double sum and products and the 2^-40 of a weight's estimate;
// below 2^-1000 errors stop being relative, so there the bound proves
// nothing.
struct winning_bound {
    double best;
    double low;

    explicit winning_bound(double start) noexcept : best(start), low(bound_for(start)) {}
    static double bound_for(double value) noexcept { return value >= 0x1p-1000 ? value * 0.99999 : 0.0; }

    // True when the record's ratio is surely not above `best`: it is
    // negative, a zero, -inf or NaN, or smaller than `low`.
    bool cannot_win(double sum, double weight) const noexcept {
        // The weight's sign moved onto the sum, without a branch.
        const auto signed_sum = std::bit_cast<double>(
            std::bit_cast<std::uint64_t>(sum) ^ (std::bit_cast<std::uint64_t>(weight) & (std::uint64_t{1} << 63U)));
        const double bound = low * std::fabs(weight);
        return (signed_sum <= 0.0) | ((signed_sum < bound) & (bound >= 0x1p-1000));
    }

    void offer(double ratio) noexcept {
        if (best < ratio) {
            best = ratio;
            low = bound_for(ratio);
        }
    }
};

// A record's fields are read: the bound test and, for a record that may
// win, its exact weight and the quotient.
inline void take_record(winning_bound& best, double first_value, double second_value, const batch_real& weight,
                        const char* weight_token, const char* end) noexcept {
    if (best.cannot_win(first_value + second_value, weight.value)) return;
    const double exact = weight.exact ? weight.value : general_weight(weight_token, end).value;
    best.offer(compute_edge_ratio(first_value, second_value, exact));
}

struct batch_records {
    std::size_t taken = 0;
    const char* end = nullptr;  // the byte after the last record taken
};

// The first `records` records of a batch, up to one the fast readers leave
// to the general path.
template <bool plain>
batch_records take_records(const token_starts& starts, const char* batch, std::size_t records, const char* begin,
                           const char* end, std::uint32_t node_count, const double* values,
                           winning_bound& bound) noexcept {
    winning_bound best = bound;
    const char* record_end = nullptr;
    std::size_t r = 0;
    for (; r < records; ++r) {
        const std::size_t k = 3 * r;
        const node_number first = batch_node<plain>(batch + starts[k], end, node_count);
        if (first == 0) [[unlikely]] break;
        const node_number second = batch_node<plain>(batch + starts[k + 1], end, node_count);
        if (second == 0) [[unlikely]] break;
        const char* const weight_token = batch + starts[k + 2];
        const batch_real weight = batch_weight<plain>(weight_token, begin, end);
        if (weight.after == nullptr) [[unlikely]] break;
        record_end = weight.after;
        take_record(best, values[first], values[second], weight, weight_token, end);
    }
    bound = best;
    return {r, record_end};
}

#if defined(__AVX512VBMI2__) && defined(__AVX512BW__) && defined(__AVX512F__) && defined(__AVX512DQ__) && \
    defined(__AVX512VL__)
inline constexpr bool converts_batches = true;

// GCC 12's AVX-512 headers trip its own uninitialized-value warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Tokens of 1 to 4 digits as their values, 16 at a time: each token's last
// four bytes are gathered, the bytes before the token cleared, and the
// digits combined. Any other token, and "0", gives 0, which leaves it to the
// scalar readers. Reads up to 3 bytes before the batch; writes `count`
// rounded up to 16 numbers.
void convert_short_tokens(const std::uint16_t* starts, const std::uint16_t* ends, const char* batch,
                          std::size_t count, std::uint32_t* out) noexcept {
    const __m512i zero = _mm512_set1_epi8('0');
    const __m512i four = _mm512_set1_epi32(4);
    for (std::size_t k = 0; k < count; k += 16) {
        const auto lanes = static_cast<__mmask16>(count - k >= 16 ? 0xFFFFU : (1U << (count - k)) - 1U);
        const __m512i start = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, starts + k));
        const __m512i end = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, ends + k));
        const __m512i length = _mm512_sub_epi32(end, start);
        const __m512i last = _mm512_mask_i32gather_epi32(zero, lanes, _mm512_sub_epi32(end, four), batch, 1);
        // Little-endian: the token's bytes are the top `length` of the four;
        // past four, nothing is kept.
        const __m512i keep =
            _mm512_sllv_epi32(_mm512_set1_epi32(-1), _mm512_slli_epi32(_mm512_sub_epi32(four, length), 3));
        const __m512i digits = _mm512_and_si512(_mm512_sub_epi8(last, zero), keep);
        const __m512i not_digits = _mm512_movm_epi8(_mm512_cmpgt_epu8_mask(digits, _mm512_set1_epi8(9)));
        const __mmask16 good = _mm512_testn_epi32_mask(not_digits, not_digits);
        const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));
        _mm512_storeu_si512(out + k,
                            _mm512_maskz_mov_epi32(good, _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064))));
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else
inline constexpr bool converts_batches = false;
#endif

// Records of a batch whose short tokens are converted and, given
// `estimates`, whose weights are estimated; the rest go to the scalar
// readers.
template <bool plain>
batch_records take_converted(const token_starts& index, const std::uint32_t* numbers, const double* estimates,
                             const std::uint16_t* ends, const char* batch, std::size_t records, const char* begin,
                             const char* end, std::uint32_t node_count, const double* values,
                             winning_bound& bound) noexcept {
    winning_bound best = bound;
    const char* record_end = nullptr;
    std::size_t r = 0;
    for (; r < records; ++r) {
        const std::size_t k = 3 * r;
        std::uint32_t first = numbers[k];
        if (first - 1 >= node_count) [[unlikely]] {
            first = batch_node<plain>(batch + index[k], end, node_count);
            if (first == 0) break;
        }
        std::uint32_t second = numbers[k + 1];
        if (second - 1 >= node_count) [[unlikely]] {
            second = batch_node<plain>(batch + index[k + 1], end, node_count);
            if (second == 0) break;
        }
        const char* const weight_token = batch + index[k + 2];
        batch_real weight;
        if constexpr (plain) {
            if (numbers[k + 2] != 0) [[likely]] {
                weight = {batch + ends[k + 2], static_cast<double>(numbers[k + 2])};
            } else {
                weight = batch_weight<plain>(weight_token, begin, end);
            }
        } else if (const double estimate = estimates != nullptr ? estimates[r] : fast::not_estimated;
                   estimate == estimate) [[likely]] {
            weight = {batch + ends[k + 2], estimate, false};
        } else {
            weight = batch_weight<plain>(weight_token, begin, end);
        }
        if (weight.after == nullptr) [[unlikely]] break;
        record_end = weight.after;
        take_record(best, values[first], values[second], weight, weight_token, end);
    }
    bound = best;
    return {r, record_end};
}

// True when at least half the weights of a batch's records have 16 bytes
// or fewer.
[[maybe_unused]] bool mostly_short_weights(const std::uint16_t* starts, const std::uint16_t* ends,
                                          std::size_t records) noexcept {
    std::size_t short_weights = 0;
    for (std::size_t r = 0; r < records; ++r) short_weights += ends[3 * r + 2] - starts[3 * r + 2] <= 16 ? 1 : 0;
    return 2 * short_weights >= records;
}

// Whole records, from a record boundary at `p`, while the record starts
// before `own_end` and lies clear of the window's end. Stops at a record in
// error or with a token too long for a batch, leaving it to the general path.
std::size_t scan_records_fast(const problem& problem, const char* data, std::size_t p, std::size_t own_end,
                              std::size_t size, scan_state& state) noexcept {
    if (size < fast_margin) return p;
    const std::size_t limit = std::min(own_end, size - fast_margin);
    std::uint64_t records_left = (state.token_limit - state.token_index) / 3;
    const auto node_count = static_cast<std::uint32_t>(problem.node_count > 0 ? problem.node_count : 0);
    const double* values = problem.node_values.data();
    winning_bound best(state.best_ratio);
    std::uint64_t taken = 0;
    token_starts starts;
    [[maybe_unused]] std::uint32_t numbers[converts_batches ? token_starts::capacity + 16 : 1];
    [[maybe_unused]] double estimates[converts_batches ? token_starts::capacity / 3 + 4 : 1];
    const char* const end = data + size;
    while (records_left != 0 && p < limit && limit - p >= 64) {
        const char* batch = data + p;
        // Every token indexed starts before `limit`, clear of the fast
        // readers' reach; the rest is left to the general path.
        starts.build(batch, std::min(token_starts::blocks, (limit - p) / 64));
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(starts.size() / 3, records_left));
        batch_records done;
        const std::uint16_t* ends = nullptr;
        const double* batch_estimates = nullptr;
#if defined(__AVX512VBMI2__) && defined(__AVX512BW__) && defined(__AVX512F__) && defined(__AVX512DQ__) && \
    defined(__AVX512VL__)
        if (batch - data >= 4) ends = starts.ends(3 * records);
        if (ends != nullptr) {
            convert_short_tokens(starts.starts(), ends, batch, 3 * records, numbers);
            // Four at a time pays where most weights are short; full-length
            // reals go one by one to fast::decimal_estimate.
            if (!starts.plain() && mostly_short_weights(starts.starts(), ends, records)) {
                fast::estimate_weights(batch, starts.starts(), ends, records, batch - data, estimates);
                batch_estimates = estimates;
            }
        }
#endif
        if (ends != nullptr) {
            done = starts.plain() ? take_converted<true>(starts, numbers, batch_estimates, ends, batch, records, data,
                                                         end, node_count, values, best)
                                  : take_converted<false>(starts, numbers, batch_estimates, ends, batch, records,
                                                          data, end, node_count, values, best);
        } else {
            done = starts.plain() ? take_records<true>(starts, batch, records, data, end, node_count, values, best)
                                  : take_records<false>(starts, batch, records, data, end, node_count, values, best);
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

}  // namespace

std::size_t scan_window(problem& problem, const window& window, std::size_t begin, std::size_t own_end,
                 scan_state& state, bool header_only) noexcept {
    const char* const data = window.data;
    const std::size_t size = window.size;
    std::size_t p = begin;
    if (state.in_token) {
        const std::size_t q = skip_token(data, p, size);
        state.partial.append({data + p, q - p});
        if (q == size && !window.final) return size;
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
            p = scan_records_fast(problem, data, p, own_end, size, state);
            if (state.finished()) return p;
        }
        p = skip_space(data, p, size);
        if (p == size) {
            if (window.final) {
                state.error = {error_kind::end_of_input, state.token_index, window.offset + size, {}};
            }
            return size;
        }
        if (at_record && p >= own_end) return p;
        const std::size_t q = skip_token(data, p, size);
        if (q == size && !window.final) {
            state.partial.start(window.offset + p);
            state.partial.append({data + p, q - p});
            state.in_token = true;
            return size;
        }
        accept(problem, state, span_token{{data + p, q - p}, window.offset + p});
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
