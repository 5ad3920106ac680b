#include "type_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kem {
namespace {

// Names that the hash cannot tell apart (same length, same first and last
// eight bytes) must still be told apart, through every growth of the table,
// and each keeps the number it got first.
TEST(TypeIndex, NumbersNamesInOrderOfFirstUseThroughGrowth) {
    std::vector<std::string> names = {"", "U32Val", "u32", "U32", "Val", "a", "b"};
    for (int i = 0; i < 300; ++i) {
        names.push_back("FirstEig" + std::string(1, static_cast<char>('A' + i % 26)) +
                        std::string(1, static_cast<char>('a' + i / 26)) + "LastEigh");
        names.push_back("T" + std::to_string(i));
    }
    std::vector<std::string> uses;
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t i = round; i < names.size(); i += 1 + round) uses.push_back(names[i]);
    }

    TypeIndex index;
    std::map<std::string, std::size_t> expected;
    for (const std::string& name : uses) {
        const auto [it, is_new] = expected.try_emplace(name, expected.size());
        const auto [number, added] = index.add(name);
        EXPECT_EQ(added, is_new) << name;
        EXPECT_EQ(number, it->second) << name;
    }
    EXPECT_EQ(index.size(), expected.size());
    EXPECT_EQ(index.size(), names.size());
}

// A name of eight bytes can hash as a shorter one does, whose hash holds all
// its bytes and so is trusted without comparing them: the lengths still
// tell the two apart.
TEST(TypeIndex, TellsAShortNameFromALongerOneOfTheSameHash) {
    // The short name's hash input: its bytes, and its length in the top byte.
    const std::uint64_t short_input = 'a' | (std::uint64_t{'b'} << 8) | (std::uint64_t{2} << 56);
    // Eight bytes w hash from 8 ^ w ^ (w << 1): solved for w bit by bit.
    const std::uint64_t x = short_input ^ 8;
    std::uint64_t w = 0;
    for (int i = 0; i < 64; ++i) w |= (((x >> i) ^ (i > 0 ? w >> (i - 1) : 0)) & 1) << i;
    ASSERT_EQ(w ^ (w << 1), x);
    std::string long_name(8, '\0');
    std::memcpy(long_name.data(), &w, 8);

    TypeIndex index;
    EXPECT_EQ(index.add(long_name), std::make_pair(std::size_t{0}, true));
    EXPECT_EQ(index.add("ab"), std::make_pair(std::size_t{1}, true));
    EXPECT_EQ(index.add(long_name), std::make_pair(std::size_t{0}, false));
    EXPECT_EQ(index.add("ab"), std::make_pair(std::size_t{1}, false));
}

}  // namespace
}  // namespace kem
