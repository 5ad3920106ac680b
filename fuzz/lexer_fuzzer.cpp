// The lexer on arbitrary text: it never crashes; what it accepts has a source
// range per token inside the text, and both printed forms lex back to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace {

using kem::fuzz::check;
using kem::fuzz::difference;

// A checked literal keeps no CR: CRLF reads as LF, and any other CR stands in
// the whitespace that a line continuation skips.
std::string without_cr(std::string_view s) {
    // Applied to the source side only, so a CR left in the token's own text still shows up as a
    // mismatch.
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '\r') out += c;
    }
    return out;
}

// Walks the trees in the order of the ranges and checks that they nest like the groups: each range
// lies inside its parent's and starts no earlier than its previous sibling ended.
void check_ranges(std::string_view src, const kem::Lexed& lexed) {
    const auto& ranges = lexed.ranges;
    // Comes first because the walk below takes one range per tree without a bounds check.
    check(ranges.size() == kem::fuzz::tree_count(lexed.tokens), "not one range per token");
    std::uint32_t index = 0;
    // The range of the enclosing group per depth, and where the last sibling ended.
    std::vector<kem::SourceRange> parents{{0, static_cast<std::uint32_t>(src.size())}};
    // Both vectors are indexed by depth, with slot 0 standing for the whole text.
    std::vector<std::uint32_t> last_end{0};
    kem::fuzz::for_each_preorder(lexed.tokens, [&](const kem::TokenTree& t, std::size_t depth) {
        // Drops the slots of groups that the walk has left. It never adds one: depth grows by one
        // at a time, and each group pushes the slots for its contents.
        parents.resize(depth + 1);
        last_end.resize(depth + 1);
        check(t.span.index == index, "spans are not the pre-order index", kem::fuzz::describe(t));
        const kem::SourceRange r = ranges[index++];
        // Must hold before the text is cut out below: it keeps substr in bounds, and front and
        // back need at least one byte.
        check(r.begin < r.end && r.end <= src.size(), "range empty or out of bounds", kem::fuzz::describe(t));
        check(r.begin >= parents[depth].begin && r.end <= parents[depth].end, "range outside its group",
              kem::fuzz::describe(t));
        // Gaps are allowed, since whitespace and comments belong to no token; only an overlap is
        // refused.
        check(r.begin >= last_end[depth], "range overlaps the one before", kem::fuzz::describe(t));
        last_end[depth] = r.end;
        const std::string_view text = src.substr(r.begin, r.end - r.begin);
        switch (t.kind) {
            case kem::TokenTree::Kind::Ident:
            case kem::TokenTree::Kind::Punct:
                check(text == t.text, "range does not hold the token's text", kem::fuzz::describe(t));
                break;
            case kem::TokenTree::Kind::Literal:
                check(without_cr(text) == t.text, "range does not hold the literal's source text",
                      kem::fuzz::describe(t));
                break;
            case kem::TokenTree::Kind::Group:
                check(text.front() == kem::opening_char(t.delimiter) &&
                          text.back() == kem::closing_char(t.delimiter),
                      "group range does not run from delimiter to delimiter", kem::fuzz::describe(t));
                // The contents lie between the delimiters, one byte each: a group at 0 to 3 leaves
                // 1 to 2, and an empty one at 0 to 2 leaves the empty range 1 to 1.
                parents.push_back({r.begin + 1, r.end - 1});
                last_end.push_back(r.begin + 1);
                break;
        }
    });
}

void check_round_trip(std::string_view what, const std::string& printed, const kem::TokenStream& expected) {
    auto again = kem::lex(printed);
    if (const auto* e = std::get_if<kem::LexError>(&again)) {
        kem::fuzz::fail(
            std::string(what) + " does not lex: " + e->message + " at byte " + std::to_string(e->offset),
            printed);
    }
    // Spans are compared here, so `expected` must carry the spans that lex gives by default; the
    // caller passes its call-site tokens for that.
    const std::string diff = difference(std::get<kem::Lexed>(again).tokens, expected);
    check(diff.empty(), std::string(what) + " lexes to other tokens", diff + "\nprinted: " + printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view src(reinterpret_cast<const char*>(data), size);
    // The same text is lexed in both span modes, which may differ in spans and ranges but not in
    // tokens or errors.
    auto indexed = kem::lex(src, kem::SpanMode::InputIndex);
    auto plain = kem::lex(src, kem::SpanMode::CallSite);
    if (const auto* e = std::get_if<kem::LexError>(&indexed)) {
        const auto* e2 = std::get_if<kem::LexError>(&plain);
        check(e2 && e2->message == e->message && e2->offset == e->offset, "span mode changes the lex error");
        // An offset equal to the size is allowed, for an error found at the end of the text.
        check(e->offset <= size, "error offset past the end");
        check(!e->message.empty(), "empty lex error");
        return 0;
    }
    check(std::holds_alternative<kem::Lexed>(plain), "span mode changes whether the text lexes");
    const kem::Lexed& in = std::get<kem::Lexed>(indexed);
    const kem::Lexed& cs = std::get<kem::Lexed>(plain);
    check(cs.ranges.empty(), "call-site lexing kept ranges");
    // Spans are the one intended difference between the two token streams, so they are left out
    // here and checked on each side separately.
    const std::string diff = difference(in.tokens, cs.tokens, /*ignore_spans=*/true);
    check(diff.empty(), "span mode changes the tokens", diff);
    kem::fuzz::for_each_preorder(cs.tokens, [](const kem::TokenTree& t, std::size_t) {
        check(t.span.is_call_site(), "call-site lexing gave an input span", kem::fuzz::describe(t));
    });
    // Only the indexed result can be used: the call-site one was just found to have no ranges.
    check_ranges(src, in);

    // Each printed form is checked against the tokens themselves, not against the source or the
    // other form, so the two may lay the text out differently.
    check_round_trip("to_string", kem::to_string(cs.tokens), cs.tokens);
    check_round_trip("to_pretty_string", kem::to_pretty_string(cs.tokens), cs.tokens);
    return 0;
}
