// A hash for the type names of an interface file, which are short and few and
// looked up for every argument: their length and their first and last eight
// bytes do, where the standard hash reads every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blocks.hpp"

namespace kem {

struct TypeNameHash {
    std::size_t operator()(std::string_view s) const {
        std::uint64_t h = s.size();
        if (s.size() >= 8) {
            h ^= blocks::load_word(s.data()) ^ (blocks::load_word(s.data() + s.size() - 8) << 1);
        } else {
            for (const char c : s) h = (h << 8) | static_cast<unsigned char>(c);
        }
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15u) >> 16);
    }
};

}  // namespace kem
