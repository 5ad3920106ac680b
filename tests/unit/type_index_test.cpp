#include "type_index.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kem
