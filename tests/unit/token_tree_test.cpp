// Copying, comparing, assigning and destroying token trees of any depth.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "tokens/tokens.hpp"

namespace kem {
namespace {

// Deep enough that a recursive walk overflows the default 8 MiB stack, in an
// optimised build and under AddressSanitizer alike.
constexpr std::size_t kDepth = 200000;

// `depth` groups inside each other around `x`; with `siblings`, each level
// also holds a punct before and a literal after its inner group.
TokenTree nested(std::size_t depth, Delimiter d, bool siblings) {
    TokenTree t = ident("x");
    for (std::size_t i = 0; i < depth; ++i) {
        TokenStream level;
        if (siblings) level.push_back(punct(','));
        level.push_back(std::move(t));
        if (siblings) level.push_back(unsuffixed(i));
        t = group(d, std::move(level), Span::input(static_cast<std::uint32_t>(i)));
    }
    return t;
}

// The innermost token, found without recursion.
TokenTree& innermost(TokenTree& t) {
    TokenTree* at = &t;
    while (at->is_group()) {
        TokenStream& s = at->stream;
        at = &s[s.size() == 1 ? 0 : 1];
    }
    return *at;
}

std::size_t depth_of(const TokenTree& t) {
    std::size_t depth = 0;
    for (const TokenTree* at = &t; at->is_group(); ++depth) {
        at = &at->stream[at->stream.size() == 1 ? 0 : 1];
    }
    return depth;
}

struct Shape {
    const char* name;
    Delimiter delimiter;
    bool siblings;
};
constexpr Shape kShapes[] = {
    {"parentheses", Delimiter::Parenthesis, false},
    {"brackets with siblings", Delimiter::Bracket, true},
};

TEST(DeepTokenTrees, CopyCompareAssignAndDestroyWithoutRecursion) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        TokenTree original = nested(kDepth, shape.delimiter, shape.siblings);

        TokenTree copy = original;
        EXPECT_EQ(depth_of(copy), kDepth);
        EXPECT_TRUE(copy == original);
        // The copy owns its own tokens all the way down.
        innermost(copy).text = "y";
        EXPECT_EQ(innermost(original).text, "x");
        EXPECT_FALSE(copy == original);
        EXPECT_FALSE(original == copy);

        // Copy-assignment over a deep tree, then a stream holding one.
        copy = original;
        EXPECT_TRUE(copy == original);
        const TokenStream stream{original};
        const TokenStream stream_copy = stream;
        EXPECT_TRUE(stream_copy == stream);

        // Moving a tree's own descendant over it keeps the descendant intact.
        copy = std::move(copy.stream[shape.siblings ? 1 : 0]);
        EXPECT_EQ(depth_of(copy), kDepth - 1);
        EXPECT_EQ(innermost(copy).text, "x");
        EXPECT_EQ(copy.span, Span::input(kDepth - 2));
        TokenTree& child = copy.stream[shape.siblings ? 1 : 0];
        copy = child;  // a copy of a descendant too
        EXPECT_EQ(depth_of(copy), kDepth - 2);
    }
}

TEST(DeepTokenTrees, DifferencesAnywhereInsideAreSeen) {
    // Each change is made at the innermost level of a copy.
    const struct {
        const char* name;
        std::function<void(TokenTree&)> change;
    } changes[] = {
        {"text", [](TokenTree& t) { t.text = "y"; }},
        {"span", [](TokenTree& t) { t.span = Span::input(7); }},
        {"kind", [](TokenTree& t) { t = punct('+'); }},
        {"an extra token", [](TokenTree& t) { t = group(Delimiter::Brace, {ident("x")}); }},
    };
    const TokenTree original = nested(1000, Delimiter::Brace, true);
    for (const auto& c : changes) {
        TokenTree copy = original;
        c.change(innermost(copy));
        EXPECT_FALSE(copy == original) << c.name;
    }
    // A group one token shorter somewhere inside.
    TokenTree shorter = original;
    TokenTree* at = &shorter;
    for (int i = 0; i < 500; ++i) at = &at->stream[1];
    at->stream.pop_back();
    EXPECT_FALSE(shorter == original);
    EXPECT_FALSE(original == shorter);
    // Another delimiter somewhere inside.
    TokenTree other_delimiter = original;
    other_delimiter.stream[1].stream[1].delimiter = Delimiter::Bracket;
    EXPECT_FALSE(other_delimiter == original);
}

}  // namespace
}  // namespace kem
