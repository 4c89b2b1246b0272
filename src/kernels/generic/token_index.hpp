// The token index of a batch, one body for every kernel: included inside a
// kernel's namespace after its primitives, which are
//   space_mask(p), digit_mask(p), byte_mask(p, c): bit i set where byte i
//       of the 64 at p is white space, a decimal digit, or c;
//   extract(out, size, bits, base): appends base + the position of each set
//       bit to out[size...], and may write up to 32 entries past them;
//   indexes_ends: whether the kernel's batch conversion wants token ends.

// Token starts of a batch of input, found 64 bytes at a time, so that
// reading a token does not wait on the length of the one before.
class token_starts {
public:
    static constexpr std::size_t blocks = 64;
    // At most one token start or end per two bytes, plus the 64 bytes past
    // the batch for ends, plus room for the overrun and the padding.
    static constexpr std::size_t capacity = (blocks + 1) * 64 / 2 + 32;
    static_assert((blocks + 1) * 64 <= 65536, "positions are 16-bit");
    // The batch and the 64 bytes looked at past it.
    static constexpr std::size_t reach_past_batch = 64;

    // Indexes [p, p + 64 * block_count), `p` at a token boundary, and looks
    // 64 bytes further to tell whether the batch holds only digits and white
    // space, as problems of small integers do.
    void build(const char* p, std::size_t block_count) noexcept {
        size_ = 0;
        ends_size_ = 0;
        std::uint64_t previous_space = 1;
        std::uint64_t other = 0;
        std::uint64_t other_inside = 0;  // bytes neither digits nor white space past a token's first
        const auto index_block = [&](std::size_t b, std::uint64_t space) noexcept {
            const std::uint64_t space_before = (space << 1) | previous_space;
            const std::uint64_t firsts = ~space & space_before;
            extract(starts_, size_, firsts, static_cast<std::uint32_t>(64 * b));
            if constexpr (indexes_ends)
                extract(ends_, ends_size_, space & ~space_before, static_cast<std::uint32_t>(64 * b));
            previous_space = space >> 63;
            return firsts;
        };
        // Each block's bytes that are neither digits nor white space are
        // kept for the tests below, up to one past a token's first.
        std::size_t b = 0;
        for (; b < block_count && other_inside == 0; ++b) {
            const std::uint64_t space = space_mask(p + 64 * b);
            others_[b] = ~(space | digit_mask(p + 64 * b));
            other |= others_[b];
            other_inside |= others_[b] & ~index_block(b, space);
        }
        // Past such a byte the batch is neither plain nor one of integers,
        // and the rest of it needs only its starts: on one core of an AMD
        // EPYC (Zen 5), mixed reals, exponent forms and decimals of six
        // digits so took 0.96 to 0.97 of the time that finding every
        // block's other bytes took, 17 digits 0.93.
        for (; b < block_count; ++b) index_block(b, space_mask(p + 64 * b));
        const char* next = p + 64 * block_count;
        const std::uint64_t next_space = space_mask(next);
        const std::uint64_t next_other = ~(next_space | digit_mask(next));
        plain_ = (other | next_other) == 0;
        integers_ = plain_;
        if (!plain_) {
            // The readers of such a batch take the first byte after a
            // token's first that is no digit for white space: the batch and
            // the bytes looked at past it hold signs only at a token's start
            // and nothing else but digits and white space.
            const auto only_signs = [](const char* block, std::uint64_t others) {
                return (others & ~(byte_mask(block, '+') | byte_mask(block, '-'))) == 0;
            };
            const std::uint64_t next_starts = ~next_space & ((next_space << 1) | previous_space);
            integers_ = (other_inside | (next_other & ~next_starts)) == 0 && only_signs(next, next_other);
            for (std::size_t k = 0; k < block_count && integers_; ++k) integers_ = only_signs(p + 64 * k, others_[k]);
        }
        if constexpr (indexes_ends) {
            extract(ends_, ends_size_, next_space & ~((next_space << 1) | previous_space),
                    static_cast<std::uint32_t>(64 * block_count));
        }
        std::fill_n(starts_ + size_, padding, std::uint16_t{0});
    }

    // Ends (the white-space byte after each token) of the first `count`
    // tokens, or nullptr when some of them end past the 64 bytes looked at
    // beyond the batch, or the kernel indexes no ends.
    const std::uint16_t* ends(std::size_t count) const noexcept {
        return indexes_ends && count <= ends_size_ ? ends_ : nullptr;
    }
    // Followed by `padding` starts of 0, so that a batch conversion may
    // take them up to 16 records at a time without a test for the last.
    const std::uint16_t* starts() const noexcept { return starts_; }
    static constexpr std::size_t padding = 48;
    static_assert(blocks * 64 / 2 + padding <= capacity);

    // Every token is digits, and ends at the first byte that is no digit:
    // the batch's last token ends within the 64 bytes looked at past it
    // unless it is too long for the plain readers anyway.
    bool plain() const noexcept { return plain_; }
    // Every byte of the batch, and of the 64 looked at past it, is a digit,
    // a sign or white space, and every sign starts a token, as in problems
    // of signed integers; a token may still be malformed.
    bool integers() const noexcept { return integers_; }
    std::size_t size() const noexcept { return size_; }
    std::uint32_t operator[](std::size_t k) const noexcept { return starts_[k]; }

private:
    std::uint16_t starts_[capacity];
    std::uint16_t ends_[indexes_ends ? capacity : 1];
    std::uint64_t others_[blocks];  // bytes neither digits nor white space, block by block
    std::size_t size_ = 0;
    std::size_t ends_size_ = 0;
    bool plain_ = false;
    bool integers_ = false;
};

// Token starts and line breaks in a range, 64 bytes at a time.
inline range_counts count_range(const char* data, std::size_t size, bool space_before) noexcept {
    range_counts counts;
    std::uint64_t previous_space = space_before ? 1U : 0U;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const std::uint64_t spaces = space_mask(data + i);
        const std::uint64_t newlines = byte_mask(data + i, '\n');
        counts.tokens += static_cast<unsigned>(std::popcount(~spaces & ((spaces << 1) | previous_space)));
        if (newlines != 0) {
            counts.newlines += static_cast<unsigned>(std::popcount(newlines));
            counts.last_newline = i + 63 - static_cast<unsigned>(std::countl_zero(newlines));
        }
        previous_space = spaces >> 63;
    }
    for (; i < size; ++i) {
        const std::uint64_t space = is_space(data[i]) ? 1U : 0U;
        counts.tokens += (space == 0 && previous_space != 0) ? 1U : 0U;
        if (data[i] == '\n') {
            ++counts.newlines;
            counts.last_newline = i;
        }
        previous_space = space;
    }
    return counts;
}

// Only the line breaks of a range, for the line numbers of a scan on one
// thread, which needs no token counts.
inline range_counts count_lines(const char* data, std::size_t size) noexcept {
    range_counts counts;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const std::uint64_t newlines = byte_mask(data + i, '\n');
        if (newlines != 0) {
            counts.newlines += static_cast<unsigned>(std::popcount(newlines));
            counts.last_newline = i + 63 - static_cast<unsigned>(std::countl_zero(newlines));
        }
    }
    for (; i < size; ++i) {
        if (data[i] == '\n') {
            ++counts.newlines;
            counts.last_newline = i;
        }
    }
    return counts;
}

// A batch whose short tokens a kernel converted at once: the ends of its
// tokens, and `estimates`, when not nullptr, the weight estimates of its
// records (not_estimated for one left to the scalar readers).
struct converted_batch {
    const std::uint16_t* ends = nullptr;
    const double* estimates = nullptr;
};

// Four records' weights read near (see near_from_packed) for the bound
// test, and their sums with each weight's sign moved onto it: what a
// kernel's near_of_four gives, and its may_win_nearly compares with a
// bound, apart, so that the reading waits on no bound.
struct near_four {
    alignas(32) double signed_sums[4];
    alignas(32) double magnitudes[4];
    unsigned unreadable;  // a bit for each weight that cannot be read so
};

inline constexpr double not_estimated = std::numeric_limits<double>::quiet_NaN();

// What a kernel's may_win_of_four gives where a node number is not in
// range, apart from the bits of records that may win.
inline constexpr unsigned node_out_of_range = 0x10;
