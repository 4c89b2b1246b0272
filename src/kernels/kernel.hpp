// The instruction-set-dependent part of the scan, behind one small
// interface: one implementation a target (portable, AVX2, AVX-512), all
// built into every binary and chosen at run time from what the CPU
// supports. Every implementation gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "scanner.hpp"

namespace edge_ratio {

struct problem;
struct scan_state;

struct kernel {
    std::string_view name;

    // Whole records from `p`, a record boundary, while a record starts
    // before `own_end` and lies clear of the reach of the readers from the
    // buffer's end `size`. Stops at a record in error or with a token the
    // fast readers leave to the general path; returns where it stopped,
    // having moved `state` past the records taken.
    std::size_t (*scan_records)(const edge_ratio::problem& problem, const char* data, std::size_t p,
                                std::size_t own_end, std::size_t size, scan_state& state) noexcept;

    // Token starts and line breaks of a range (see range_counts), and the
    // line breaks alone (`tokens` left 0).
    range_counts (*count_range)(const char* data, std::size_t size, bool space_before) noexcept;
    range_counts (*count_lines)(const char* data, std::size_t size) noexcept;

    // The readers the record loop is built from, for tests to hold to the
    // general grammar. Each reads a token followed by white space and
    // returns the byte after it, or nullptr when it leaves the token to the
    // general readers. `read_weight` gives parse_real's value exactly.
    // `read_node` is a node number's reader: its value, or 0.
    const char* (*read_weight)(const char* token, double& value) noexcept;
    // Where not nullptr, the bound test's cheaper value: of the weight's
    // sign, zero exactly when it is, at most 2^-43 above it in magnitude and
    // at least 10/11 of it.
    const char* (*floor_weight)(const char* token, double& floor) noexcept;
    const char* (*read_node)(const char* token, std::uint32_t& value) noexcept;
    // The weight reader of a batch whose bytes are all digits, signs or
    // white space, where a sign only ever starts a token; the token may
    // still be malformed, and the reader looks at most 18 bytes from its
    // start.
    const char* (*read_integer)(const char* token, double& value) noexcept;
    // Where not nullptr, the estimates of a batch's weights at once: the
    // weight of record r is token 3r + 2 of the batch, which starts and ends
    // (at its white-space byte) at those offsets from `batch`; `floor` bytes
    // before `batch` may be read. Each estimate lies within 2^-40 of the
    // weight, has its sign and is zero exactly when it is, or is NaN for a
    // weight left to the one-at-a-time readers. Writes `records` rounded up
    // to 4.
    void (*estimate_batch)(const char* batch, const std::uint16_t* starts, const std::uint16_t* ends,
                           std::size_t records, std::ptrdiff_t floor, double* estimates) noexcept;
    // Where not nullptr, the node numbers of a batch at once: of record r,
    // the tokens starting at offsets starts[3r] and starts[3r + 1] from
    // `batch`, into out[2r] and out[2r + 1]; the value of a token of 1 to 3
    // digits followed by white space, and where many of the batch's are
    // not, of any of up to 7 bytes with a '+' or leading zeros; else 0.
    // Reads the starts of `records` rounded up to 4, each one an offset
    // into `batch`, and 8 bytes from each of theirs; writes as many pairs
    // of numbers.
    void (*convert_nodes)(const std::uint16_t* starts, const char* batch, std::size_t records,
                          std::uint32_t* out) noexcept;
    // Where not nullptr, the weights of a batch whose bytes are all digits,
    // signs or white space, where a sign only ever starts a token: the
    // weight of record r is the token starting at offset starts[3r + 2]
    // from `batch`. A weight of at most 7 bytes, or 15 if `wide`, gets
    // read_integer's value and its length, any other NaN. Reads `records`
    // rounded up to 8 of those starts, and 8 or 16 bytes from each; writes
    // as many entries, or only up to the first group of four (or eight)
    // with a NaN. True when none of the `records` is NaN.
    bool (*convert_weights)(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                            std::uint64_t* lengths, bool wide) noexcept;
    // Where not nullptr, the same for decimals in a batch of any bytes: a
    // weight of at most 7 bytes, or 15 if `wide`, of digits with at most one
    // point after an optional sign, ended by white space, gets
    // parse_real's value.
    bool (*convert_decimals)(const std::uint16_t* starts, const char* batch, std::size_t records, double* weights,
                             std::uint64_t* lengths, bool wide) noexcept;
    // Where not nullptr, floor_weight's floors of a batch's weights, as
    // convert_weights takes the batch, up to the first that floor_weight
    // declines: the floors, the tokens' lengths, in `layouts` what the
    // kernel needs to read each exactly, and their count. A weight whose
    // first significant digit has a place k with 10^k at least
    // `ruled_out` (a magnitude at which no record can win) may get, in
    // place of its floor, the power of ten of the least such place, of
    // its sign: a bound below it all the same, to the floor's 2^-43, and
    // no lookup of its own power. Reads `records` rounded up to 16 of the
    // starts, and 37 bytes from each of theirs; writes as many entries.
    std::size_t (*floor_weights)(const std::uint16_t* starts, const char* batch, std::size_t records,
                                 double* floors, std::uint64_t* lengths, std::uint32_t* layouts,
                                 double ruled_out) noexcept;
    // Where not nullptr, floor_weight's value for a weight of any length,
    // which the scalar record loop takes where floor_weight declines one;
    // reads up to `end`, and declines a token that reaches it.
    const char* (*floor_long_weight)(const char* token, const char* end, double& floor) noexcept;
};

// The readers above and the record loop read at most this far past the
// start of a token, and the loop takes records only that far from the end
// of its buffer.
inline constexpr std::size_t reader_reach = 96;

// Each kernel's entry, in its own file; those for x86-64 only there.
namespace kernels::portable {
extern const kernel entry;
}
namespace kernels::avx2 {
extern const kernel entry;
}
namespace kernels::avx512 {
extern const kernel entry;
// The floors of a batch as kernel::floor_weights gives them, in 16 lanes of
// 512 bits, for the AVX2 kernel's wide build; the entry's are in eight.
std::size_t wide_floor_weights(const std::uint16_t* starts, const char* batch, std::size_t records, double* floors,
                               std::uint64_t* lengths, std::uint32_t* layouts, double ruled_out) noexcept;
}
namespace kernels::avx2_vbmi2 {
extern const kernel entry;
}
namespace kernels::avx2_vbmi2_wide {
extern const kernel entry;
}

// The kernels this CPU can run, the portable one first, each needing what
// the one before needs.
std::span<const kernel* const> supported_kernels() noexcept;

// The kernel to run here: the AVX2 one, over AVX-512's, and built for
// VBMI2 where the CPU has it, in 512 bits where they keep the clock (see
// select.cpp); else the last of those.
const kernel& best_kernel() noexcept;

// The kernel of that name, or nullptr when it is unknown or this CPU cannot
// run it.
const kernel* find_kernel(std::string_view name) noexcept;

}  // namespace edge_ratio
