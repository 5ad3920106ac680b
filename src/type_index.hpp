// The type names of an interface file, numbered in the order they are first
// met. They are short and few and looked up for every argument: their length
// and their first and last eight bytes make the hash, where the standard hash
// reads every byte, and a flat table answers in a probe or two, its inner
// steps inlined at every optimization level (the generators are built at -Og).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks.hpp"

namespace kem {

class TypeIndex {
public:
    // The number of `name`, and whether it is new: the next number if so.
    // The text is viewed, not copied: it must outlive the index.
    std::pair<std::size_t, bool> add(std::string_view name) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::uint64_t h = hash(name);
        Slot& slot = find(name, h);
        if (slot.number != kEmpty) return {slot.number, false};
        slot = Slot{h, name, count_};
        return {count_++, true};
    }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kEmpty = ~std::size_t{0};
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view name;
        std::size_t number = kEmpty;
    };

    // A name below eight bytes is all in its hash (its bytes and its length,
    // times an odd number), so equal hashes of names of one length below
    // eight are equal names; longer names hash by their length and their
    // first and last eight bytes. The table takes the top bits.
    [[gnu::always_inline]] static std::uint64_t hash(std::string_view s) {
        const char* p = s.data();
        const std::size_t n = s.size();
        std::uint64_t h;
        if (n >= 8) {
            h = n ^ blocks::load_word(p) ^ (blocks::load_word(p + n - 8) << 1);
        } else if (n >= 4) {
            std::uint32_t lo;
            std::uint32_t hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            h = lo | (std::uint64_t{hi} << (8 * (n - 4)));
        } else if (n > 0) {
            const auto* b = reinterpret_cast<const unsigned char*>(p);
            h = std::uint64_t{b[0]} | (std::uint64_t{b[n / 2]} << (8 * (n / 2))) |
                (std::uint64_t{b[n - 1]} << (8 * (n - 1)));
        } else {
            h = 0;
        }
        if (n < 8) h |= std::uint64_t{n} << 56;
        return h * 0x9E3779B97F4A7C15u;
    }

    // The slot of `name`, or the empty one where it would go; the table is
    // never more than half full, so one is found.
    [[gnu::always_inline]] Slot& find(std::string_view name, std::uint64_t h) {
        for (std::size_t i = static_cast<std::size_t>(h >> shift_);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.number == kEmpty) return s;
            if (s.hash == h && s.name.size() == name.size() &&
                (name.size() < 8 || std::memcmp(s.name.data(), name.data(), name.size()) == 0))
                return s;
        }
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 32 : 2 * slots_.size());
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        shift_ = 64 - std::countr_zero(slots_.size());
        for (const Slot& s : old) {
            if (s.number != kEmpty) find(s.name, s.hash) = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 0;
    std::size_t count_ = 0;
};

}  // namespace kem
