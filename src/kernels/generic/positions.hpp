// Positions of set bits without vector compression, for the kernels whose
// targets lack it. Included inside a kernel's namespace.

// Writes 8 positions at a time whatever the count, which keeps the loop
// free of a branch per token.
inline void extract(std::uint16_t* out, std::size_t& size, std::uint64_t bits, std::uint32_t base) noexcept {
    const auto count = static_cast<std::size_t>(std::popcount(bits));
    out += size;
    for (std::size_t done = 0; done < count; done += 8) {
        for (int k = 0; k < 8; ++k) {
            // The extra top bit keeps the count defined once `bits` runs out.
            out[k] = static_cast<std::uint16_t>(
                base + trailing_zeros(bits | (std::uint64_t{1} << 63)));
            bits &= bits - 1;
        }
        out += 8;
    }
    size += count;
}
