// Bytes looked at sixteen at a time, where the compiler has vector types
// (GCC and Clang; on x86 one instruction gathers the flags), and eight at a
// time in a word where it has not. Text is mostly plain, so the scanners
// built on this step over whole blocks and look at single bytes only at a stop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && !defined(KEM_BLOCKS_WORDS)
#define KEM_BLOCKS_VECTOR 1
#endif

namespace kem::blocks {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

// Per byte of a word: the high bit set where the byte is below n (n <= 128),
// exact for the lowest such byte (a borrow only runs upwards).
constexpr std::uint64_t below(std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHigh; }
constexpr std::uint64_t zero_byte(std::uint64_t w) { return below(w, 1); }
constexpr std::uint64_t byte_is(std::uint64_t w, unsigned char c) { return zero_byte(w ^ (kOnes * c)); }

inline std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bits of a word's bytes as eight bits, the first byte lowest.
constexpr unsigned gather(std::uint64_t high_bits) {
    return static_cast<unsigned>((((high_bits >> 7) & kOnes) * 0x0102040810204080u) >> 56);
}

#if KEM_BLOCKS_VECTOR

constexpr std::size_t kWidth = 16;
using Block = unsigned char __attribute__((vector_size(16)));
using Chars = char __attribute__((vector_size(16)));

inline Block load(const char* p) {
    Block v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Block splat(unsigned char c) { return Block{} + c; }

// One bit per byte of a comparison's result (or of any block, by its high
// bits), the first byte lowest.
template <class Flags>
inline unsigned bits(Flags f) {
#if defined(__SSE2__) && !defined(KEM_BLOCKS_PORTABLE)
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<Chars>(f)));
#else
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w[2];
        std::memcpy(w, &f, sizeof w);
        return gather(w[0] & kHigh) | (gather(w[1] & kHigh) << 8);
    } else {
        const Block b = reinterpret_cast<Block>(f);
        unsigned m = 0;
        for (int i = 0; i < 16; ++i) m |= static_cast<unsigned>(b[i] >> 7) << i;
        return m;
    }
#endif
}

// Bytes of 0x80 or more.
inline unsigned high_bits(Block v) { return bits(v); }

#else

constexpr std::size_t kWidth = 8;

#endif

// Whether all of [p, end) is ASCII.
inline bool all_ascii(const char* p, const char* end) {
#if KEM_BLOCKS_VECTOR
    Block acc = Block{};
    for (; end - p >= 16; p += 16) acc |= load(p);
    if (high_bits(acc)) return false;
#endif
    std::uint64_t w = 0;
    for (; end - p >= 8; p += 8) w |= load_word(p);
    for (; p != end; ++p) w |= static_cast<unsigned char>(*p);
    return (w & kHigh) == 0;
}

// The first byte of 0x80 or more in [p, end), or end.
inline const char* first_high(const char* p, const char* end) {
#if KEM_BLOCKS_VECTOR
    for (; end - p >= 16; p += 16) {
        if (const unsigned h = high_bits(load(p))) return p + std::countr_zero(h);
    }
#endif
    for (; end - p >= 8; p += 8) {
        if (load_word(p) & kHigh) break;
    }
    while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
    return p;
}

}  // namespace kem::blocks
