/*
 * Checks the building blocks of the token model: which texts may be identifiers, which characters
 * may be punctuation, how literals are written and classified, and when two tokens are equal. The
 * validity rule and the code point classes are tested first through plain predicates, then the
 * builders that turn text into tokens. Bad input to a builder ends in an exception, which is an
 * Abort with a fixed message for ident and a std::logic_error for punct, puncts and literal. Most
 * tests run a table of cases through one loop with checks that do not stop it, so one bad row does
 * not hide the next.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tokens/literal.hpp"
#include "tokens/tokens.hpp"

namespace kem {
namespace {

// Some strings are split into pieces because a hex escape in C++ takes in every hex digit after
// it: in "\xaf" followed by "c" the letter would otherwise join the escape. The row with a zero
// byte gives its length explicitly, since the byte would end the text early. After the raw prefix
// `r#` ordinary keywords are allowed, but self, super, crate, Self and the underscore are not.
TEST(IsValidIdent, FollowsRustsIdentifierRules) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a", true},
        {"foo_bar", true},
        {"FooBar2", true},
        {"_", true},
        {"__", true},
        {"_1", true},
        {"fn", true},  // keywords are identifiers to the token model
        {"Self", true},
        {"caf\xc3\xa9", true},
        {"\xc3\x9cn\xc3\xaf"
         "c\xc3\xb6"
         "d\xc3\xa9",
         true},
        {"\xe5\x8f\x98\xe9\x87\x8f", true},  // CJK
        {"\xd0\xb4\xd0\xb0", true},          // Cyrillic
        {"a\xcc\x81", true},                 // combining acute continues
        {"x\xd9\xa3", true},                 // Arabic-Indic digit continues
        {"a\xe2\x80\x8d"
         "b",
         true},                                      // zero-width joiner continues (Unicode 15.1)
        {"\xf0\x90\xb5\x90", true},                  // U+10D50 Garay, new in Unicode 16.0
        {"x\xf0\x90\xb5\x80", true},                 // U+10D40 Garay digit continues
        {"\xf0\x90\xa5\x80\xf0\x9e\x9b\x80", true},  // U+10940 Sidetic, U+1E6C0 Tai Yo: Unicode 17.0
        {"\xf0\x90\xb5\x80", false},                 // ... but cannot start
        {"r#fn", true},
        {"r#r", true},
        {"r#caf\xc3\xa9", true},
        {"r", true},
        // Refused.
        {"", false},
        {"1a", false},
        {"9", false},
        {"\xd9\xa3x", false},  // a digit cannot start
        {"\xcc\x81"
         "a",
         false},  // nor a combining mark
        {"foo bar", false},
        {"foo::bar", false},
        {"::", false},
        {"a-b", false},
        {"a.b", false},
        {"\xf0\x9f\x98\x80", false},  // emoji
        {"a\xf0\x9f\xa6\x80", false},
        {"a\xe2\x80\x8b"
         "b",
         false},  // zero-width space
        {"\xe2\x80\x8d"
         "a",
         false},             // a joiner cannot start
        {"caf\xc3", false},  // truncated UTF-8
        {"a\xff", false},
        {std::string("a\0b", 3), false},
        {"r#", false},
        {"r#self", false},
        {"r#super", false},
        {"r#crate", false},
        {"r#Self", false},
        {"r#_", false},
        {"r#1", false},
        {"r#r#x", false},
        {"r#a b", false},
        {"#x", false},
        {"$crate", false},
        {"'a", false},
    };
    for (const auto& c : cases) {
        // Prints the text in escaped form, since many rows hold invisible or invalid bytes.
        EXPECT_EQ(is_valid_ident(c.text), c.valid) << debug_str(c.text);
    }
}

// Looks at code points on both sides of a range edge, where a search through sorted ranges goes
// wrong by one: 0xD6 and 0xD8 are letters and 0xD7 between them is not, and 0xE01EF continues an
// identifier while 0xE01F0 does not.
TEST(XidTable, ClassifiesCodePointsAtRangeEdges) {
    EXPECT_TRUE(is_xid_start(U'A'));
    EXPECT_FALSE(is_xid_start(U'_'));  // allowed first by the identifier rule, not by XID_Start
    EXPECT_TRUE(is_xid_continue(U'_'));
    EXPECT_FALSE(is_xid_start(U'0'));
    EXPECT_TRUE(is_xid_continue(U'9'));
    EXPECT_FALSE(is_xid_continue(U'$'));
    EXPECT_TRUE(is_xid_start(0xAA));   // first non-ASCII range
    EXPECT_FALSE(is_xid_start(0xD7));  // multiplication sign between two letter ranges
    EXPECT_TRUE(is_xid_start(0xD6));
    EXPECT_TRUE(is_xid_start(0xD8));
    EXPECT_TRUE(is_xid_continue(0xB7));  // middle dot continues only
    EXPECT_FALSE(is_xid_start(0xB7));
    EXPECT_TRUE(is_xid_start(0x4E00));
    EXPECT_TRUE(is_xid_start(0x3134A));   // last of CJK extension G
    EXPECT_TRUE(is_xid_start(0x31350));   // CJK extension H, new in Unicode 15.0
    EXPECT_TRUE(is_xid_start(0x10D50));   // Garay, new in Unicode 16.0
    EXPECT_FALSE(is_xid_start(0x10D40));  // ... its digits continue only
    EXPECT_TRUE(is_xid_continue(0x10D40));
    EXPECT_TRUE(is_xid_start(0x10940));      // Sidetic, new in Unicode 17.0
    EXPECT_FALSE(is_xid_continue(0x1095F));  // unassigned after it
    EXPECT_TRUE(is_xid_continue(0x200D));    // joiners continue since Unicode 15.1
    EXPECT_FALSE(is_xid_start(0x200D));
    EXPECT_TRUE(is_xid_continue(0xE01EF));  // last variation selector
    EXPECT_FALSE(is_xid_continue(0xE01F0));
    EXPECT_FALSE(is_xid_continue(0x10FFFF));
    EXPECT_FALSE(is_xid_start(0x1F600));
}

TEST(Ident, AbortsNamingTheTextInRustsDebugForm) {
    const struct {
        std::string text, message;
    } cases[] = {
        {"foo bar", R"(`"foo bar"` is not a valid identifier)"},
        {"", R"(`""` is not a valid identifier)"},
        {"1x", R"(`"1x"` is not a valid identifier)"},
        {"r#self", R"(`"r#self"` is not a valid identifier)"},
        {"a\"b\\c", R"(`"a\"b\\c"` is not a valid identifier)"},
        {"new\nline", R"(`"new\nline"` is not a valid identifier)"},
        {"\xf0\x9f\x98\x80", "`\"\xf0\x9f\x98\x80\"` is not a valid identifier"},
        {"a\xe2\x80\x8b", R"(`"a\u{200b}"` is not a valid identifier)"},
        {"a\xff", R"(`"a\xFF"` is not a valid identifier)"},
    };
    for (const auto& c : cases) {
        try {
            ident(c.text);
            // Does not stop the test, so the remaining texts are still tried after a missing
            // abort.
            ADD_FAILURE() << "no abort for " << c.message;
        } catch (const Abort& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The raw prefix stays part of the stored text, and a token built without a span belongs to the
// call site.
TEST(Ident, KeepsTextAndSpan) {
    const TokenTree t = ident("r#fn", Span::input(3));
    EXPECT_TRUE(t.is_ident());
    EXPECT_EQ(t.text, "r#fn");
    EXPECT_EQ(t.span, Span::input(3));
    EXPECT_EQ(ident("x").span, Span::call_site());
}

TEST(Punct, AcceptsOnlyRustsPunctuation) {
    for (const char c : std::string("=<>!~+-*/%^&|@.,;:#$?'")) {
        const TokenTree t = punct(c, Spacing::Joint);
        EXPECT_TRUE(t.is_punct(c));
        EXPECT_EQ(t.spacing, Spacing::Joint);
    }
    // Brackets are refused because they exist only as group delimiters, and the double quote
    // because it belongs to literals. The last character lies outside ASCII.
    for (const char c : std::string("ab0_ \"\\()[]{}`\n\x80")) {
        // Printed as a number, because several of these characters cannot be shown.
        EXPECT_THROW(punct(c), std::logic_error) << static_cast<int>(c);
    }
    // Tried separately, since a zero byte would end the string that the loop above walks through.
    EXPECT_THROW(punct('\0'), std::logic_error);
}

// Joint tells the reader of the tokens that the next character belongs to the same operator. For
// `>>=` the spacings are Joint, Joint, Alone; if the last were Joint too, it would run into
// whatever follows.
TEST(Punct, MultiCharacterOperatorsAreJointUpToTheLastCharacter) {
    const TokenStream colons = puncts("::", Span::input(1));
    ASSERT_EQ(colons.size(), 2u);
    EXPECT_EQ(colons[0], punct(':', Spacing::Joint, Span::input(1)));
    EXPECT_EQ(colons[1], punct(':', Spacing::Alone, Span::input(1)));

    const TokenStream shift = puncts(">>=");
    ASSERT_EQ(shift.size(), 3u);
    EXPECT_EQ(shift[0].spacing, Spacing::Joint);
    EXPECT_EQ(shift[1].spacing, Spacing::Joint);
    EXPECT_EQ(shift[2].spacing, Spacing::Alone);

    EXPECT_EQ(puncts("!"), TokenStream{punct('!')});
    // There is no operator without characters, so an empty text is an error and not an empty
    // stream.
    EXPECT_THROW(puncts(""), std::logic_error);
    EXPECT_THROW(puncts("-x"), std::logic_error);
}

// Each row gives the text and the kind that a builder must store. `1f32` is a float by its suffix
// alone, and `-1` is one literal, sign included.
TEST(LiteralBuilders, WriteTheTextAndKindRustcReads) {
    const struct {
        TokenTree token;
        std::string text;
        LiteralKind kind;
    } cases[] = {
        {u32_suffixed(21), "21u32", LiteralKind::Integer},
        {u32_suffixed(4294967295u), "4294967295u32", LiteralKind::Integer},
        {u64_suffixed(65280), "65280u64", LiteralKind::Integer},
        {u64_suffixed(UINT64_MAX), "18446744073709551615u64", LiteralKind::Integer},
        {usize_suffixed(12), "12usize", LiteralKind::Integer},
        {unsuffixed(0), "0", LiteralKind::Integer},
        {string_lit("env.json"), "\"env.json\"", LiteralKind::Str},
        {string_lit("a\"b\n"), R"("a\"b\n")", LiteralKind::Str},
        {byte_string_lit(std::string("\0\xff", 2)), R"(b"\x00\xFF")", LiteralKind::ByteStr},
        {literal("0x15u32"), "0x15u32", LiteralKind::Integer},
        {literal("r#\"a\"#"), "r#\"a\"#", LiteralKind::RawStr},
        {literal("1f32"), "1f32", LiteralKind::Float},
        {literal("-1"), "-1", LiteralKind::Integer},
        {literal("b'x'"), "b'x'", LiteralKind::Byte},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.token.is_literal()) << c.text;
        EXPECT_EQ(c.token.text, c.text);
        EXPECT_EQ(c.token.literal_kind, c.kind) << c.text;
        // The stored kind must be what classifying the text gives, or two tokens with the same
        // text could compare unequal.
        EXPECT_EQ(classify_literal(c.token.text), c.kind) << c.text;
    }
    // Writing a string as a literal and reading it back must give the same bytes.
    EXPECT_EQ(string_literal_value(string_lit("caf\xc3\xa9\t\\").text), "caf\xc3\xa9\t\\");
    EXPECT_EQ(literal("1", Span::input(7)).span, Span::input(7));
    // Nothing, a name, an open string, two tokens, a character literal with two characters, and a
    // radix prefix without digits.
    for (const char* bad : {"", "foo", "\"open", "1 2", "'ab'", "0x"}) {
        EXPECT_THROW(literal(bad), std::logic_error) << bad;
    }
}

// Kind, span and the fields in use all count, so equal text at another position is a different
// token. The tests that compare whole token streams rely on this.
TEST(TokenTreeEquality, ComparesWhatTheKindUses) {
    EXPECT_EQ(ident("a"), ident("a"));
    EXPECT_NE(ident("a"), ident("b"));
    EXPECT_NE(ident("a"), ident("a", Span::input(0)));
    EXPECT_NE(punct(',', Spacing::Alone), punct(',', Spacing::Joint));
    EXPECT_NE(punct(','), punct(';'));
    EXPECT_NE(literal("1"), literal("1u8"));
    EXPECT_NE(literal("\"a\""), ident("a"));

    // A field that the kind does not use takes no part.
    TokenTree a = ident("a");
    a.spacing = Spacing::Joint;
    a.literal_kind = LiteralKind::Float;
    EXPECT_EQ(a, ident("a"));

    TokenTree lit = literal("1");
    // For a literal the kind is in use, so it counts even when the text is the same.
    TokenTree lit_other_kind = lit;
    lit_other_kind.literal_kind = LiteralKind::Float;
    EXPECT_NE(lit, lit_other_kind);

    // Groups compare their delimiter, their span and their content, token by token and down
    // through nested groups; even the spacing of an inner comma makes a difference.
    const TokenTree g = group(Delimiter::Brace, {ident("x"), punct(',')});
    EXPECT_EQ(g, group(Delimiter::Brace, {ident("x"), punct(',')}));
    EXPECT_NE(g, group(Delimiter::Bracket, {ident("x"), punct(',')}));
    EXPECT_NE(g, group(Delimiter::Brace, {ident("x"), punct(',', Spacing::Joint)}));
    EXPECT_NE(g, group(Delimiter::Brace, {ident("x")}));
    EXPECT_NE(g, group(Delimiter::Brace, {ident("x"), punct(',')}, Span::input(2)));
    EXPECT_EQ(group(Delimiter::None, {group(Delimiter::Parenthesis, {})}),
              group(Delimiter::None, {group(Delimiter::Parenthesis, {})}));
    EXPECT_NE(group(Delimiter::None, {group(Delimiter::Parenthesis, {})}),
              group(Delimiter::None, {group(Delimiter::Parenthesis, {ident("y")})}));
}

}  // namespace
}  // namespace kem
