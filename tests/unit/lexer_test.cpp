/*
 * Checks the lexer from source text to token trees, with expected results written as short strings
 * or as token fields. Most tests send a source through a helper that turns a lexing error into a
 * test failure and hands back the tokens, and the splitting tests then render those tokens as one
 * line of text to compare. Error tests call the lexer directly, because there the error value is
 * the wanted result. Tables of parameters carry the many small cases, while separate tests cover
 * line endings, spans, blank input, very deep nesting and the conversion of offsets to lines and
 * columns.
 */
#include "tokens/lexer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tokens/literal.hpp"
#include "tokens/printer.hpp"
#include "tokens/tokens.hpp"

namespace kem {
namespace {

// The switch has no default, so a compiler can warn when an enumerator has no case here. The names
// also appear in the expected strings of the split cases, so changing one changes what those cases
// must say.
const char* kind_name(LiteralKind k) {
    switch (k) {
        case LiteralKind::Str:
            return "Str";
        case LiteralKind::RawStr:
            return "RawStr";
        case LiteralKind::ByteStr:
            return "ByteStr";
        case LiteralKind::RawByteStr:
            return "RawByteStr";
        case LiteralKind::CStr:
            return "CStr";
        case LiteralKind::RawCStr:
            return "RawCStr";
        case LiteralKind::Char:
            return "Char";
        case LiteralKind::Byte:
            return "Byte";
        case LiteralKind::Integer:
            return "Integer";
        case LiteralKind::Float:
            return "Float";
        case LiteralKind::Other:
            return "Other";
    }
    // Reached only if the value matches none of the enumerators above; without it the function
    // would end without returning a value.
    return "?";
}

// A compact picture of a stream: idents as written, puncts with `J` when joint,
// literals as Kind(text), groups with their delimiters.
std::string show(const TokenStream& ts) {
    // Each call starts with its own empty string, so separators go between neighbours and not just
    // inside a delimiter: `(+)` is shown as `(+)`, and `f(a)` as `f (a)`. Groups are rendered by
    // recursion, which ties the usable nesting depth to the call stack.
    std::string out;
    for (const TokenTree& t : ts) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case TokenTree::Kind::Ident:
                out += t.text;
                break;
            case TokenTree::Kind::Punct:
                out += t.text + (t.spacing == Spacing::Joint ? "J" : "");
                break;
            case TokenTree::Kind::Literal:
                // The conversion to std::string has to come first, since adding a literal to a
                // plain `const char*` would not compile.
                out += std::string(kind_name(t.literal_kind)) + "(" + t.text + ")";
                break;
            case TokenTree::Kind::Group: {
                // Indexed by the numeric value of the delimiter, so the order here must match the
                // enumerators and a new one needs an entry, or the read goes past the array. The
                // last pair is a picture only: a `<` written in the source is a punct, not a
                // group.
                const char* d[] = {"()", "{}", "[]", "<>"};
                const char* pair = d[static_cast<int>(t.delimiter)];
                out += pair[0] + show(t.stream) + pair[1];
                break;
            }
        }
    }
    return out;
}

// An error is recorded with ADD_FAILURE, which lets the test go on; the fatal macros need a
// function that returns void. The caller then receives an empty stream, so a test that indexes the
// result must first assert its size.
TokenStream lex_ok(std::string_view src) {
    auto r = lex(src);
    if (const auto* e = std::get_if<LexError>(&r)) {
        ADD_FAILURE() << "lexing `" << src << "` failed: " << e->message << " at " << e->offset;
        return {};
    }
    // Takes the tokens out of the local result and drops the ranges that came with them, so tests
    // about ranges call lex themselves.
    return std::move(std::get<Lexed>(r).tokens);
}

struct LiteralCase {
    std::string source;
    LiteralKind kind;
};

// GoogleTest finds this overload through the argument's namespace and prints the source text for a
// failing case rather than the raw bytes of the struct.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.source; }

class SingleLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(SingleLiteral, LexesAsOneLiteralWithItsWholeText) {
    const auto& c = GetParam();
    const TokenStream ts = lex_ok(c.source);
    // Fatal, because the lines below read ts[0]. The message shows how the source was split when
    // it gave more or fewer tokens than one.
    ASSERT_EQ(ts.size(), 1u) << show(ts);
    EXPECT_EQ(ts[0].kind, TokenTree::Kind::Literal);
    // Compares names rather than enumerators so that a failure is readable. One side is a
    // std::string, which makes this a comparison of characters and not of two pointers.
    EXPECT_EQ(kind_name(ts[0].literal_kind), std::string(kind_name(c.kind)));
    // The text is the spelling in the source, with prefix, quotes, `#` marks, escapes and suffix
    // left undecoded: `"suffixed"abc` stays whole, and so does `1_000_000u64`.
    EXPECT_EQ(ts[0].text, c.source);
}

// Number cases turn on what a letter means after the digits. In `1f32` the `f32` is a suffix and
// makes a Float, but in `0x1f32` the `f` is a hex digit, so the whole is an Integer; `1e10` and
// `0x1e5` differ in the same way. `1.` with nothing after it is a Float, and leading zeros as in
// `007` do not select another base. For strings, a suffix, a line continuation or a plain newline
// inside the quotes does not end the token early.
INSTANTIATE_TEST_SUITE_P(
    Forms, SingleLiteral,
    ::testing::Values(
        LiteralCase{R"("")", LiteralKind::Str}, LiteralCase{R"("a\"b\\")", LiteralKind::Str},
        LiteralCase{R"("\x41\u{1F600}\u{10_FFFF}\n\r\t\0\'")", LiteralKind::Str},
        LiteralCase{"\"line \\\n    continued\"", LiteralKind::Str},
        LiteralCase{"\"two\nlines\"", LiteralKind::Str}, LiteralCase{R"("héllo ✓")", LiteralKind::Str},
        LiteralCase{R"("suffixed"abc)", LiteralKind::Str}, LiteralCase{R"(r"raw \n")", LiteralKind::RawStr},
        LiteralCase{R"(r#"a "quoted" b"#)", LiteralKind::RawStr},
        LiteralCase{R"(r##"a"#b"##)", LiteralKind::RawStr}, LiteralCase{R"(r"")", LiteralKind::RawStr},
        LiteralCase{R"(b"bytes\xff\0\"")", LiteralKind::ByteStr},
        LiteralCase{R"(br"raw")", LiteralKind::RawByteStr},
        LiteralCase{R"(br#"a"b"#)", LiteralKind::RawByteStr},
        LiteralCase{R"(c"c str \u{e9} \xff")", LiteralKind::CStr},
        LiteralCase{R"(cr"x")", LiteralKind::RawCStr}, LiteralCase{R"(cr#"y"#)", LiteralKind::RawCStr},
        LiteralCase{"'a'", LiteralKind::Char}, LiteralCase{R"('\'')", LiteralKind::Char},
        LiteralCase{R"('"')", LiteralKind::Char}, LiteralCase{R"('\u{10FFFF}')", LiteralKind::Char},
        LiteralCase{"'é'", LiteralKind::Char}, LiteralCase{"'/'", LiteralKind::Char},
        LiteralCase{"'a'suffix", LiteralKind::Char}, LiteralCase{"b'a'", LiteralKind::Byte},
        LiteralCase{R"(b'\xff')", LiteralKind::Byte}, LiteralCase{R"(b'\'')", LiteralKind::Byte},
        LiteralCase{"0", LiteralKind::Integer}, LiteralCase{"123", LiteralKind::Integer},
        LiteralCase{"1_000_000u64", LiteralKind::Integer}, LiteralCase{"0x_FFu8", LiteralKind::Integer},
        LiteralCase{"0xdead_BEEF", LiteralKind::Integer}, LiteralCase{"0o777", LiteralKind::Integer},
        LiteralCase{"0b1010_i8", LiteralKind::Integer}, LiteralCase{"0x1f32", LiteralKind::Integer},
        LiteralCase{"0x1e5", LiteralKind::Integer}, LiteralCase{"007", LiteralKind::Integer},
        LiteralCase{"1usize", LiteralKind::Integer}, LiteralCase{"1f32", LiteralKind::Float},
        LiteralCase{"1.", LiteralKind::Float}, LiteralCase{"1.5", LiteralKind::Float},
        LiteralCase{"1e10", LiteralKind::Float}, LiteralCase{"1E+5", LiteralKind::Float},
        LiteralCase{"2.5e-3f64", LiteralKind::Float}, LiteralCase{"1.0f32", LiteralKind::Float},
        LiteralCase{"1_000.000_1", LiteralKind::Float}, LiteralCase{"0.5e_1", LiteralKind::Float}));

// The CR LF after `x` is plain whitespace, giving three tokens. Inside the two literals each CR LF
// pair becomes one LF in the token text, in the raw string as well as in the cooked one.
TEST(Lexer, CrlfInsideALiteralReadsAsLf) {
    const TokenStream ts = lex_ok("x\r\n\"a\r\nb\" r\"c\r\nd\"");
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_EQ(ts[1].text, "\"a\nb\"");
    EXPECT_EQ(ts[2].text, "r\"c\nd\"");
}

// A CR left in the whitespace after a line continuation (CR CR LF) must not
// shrink each time the text is printed and lexed again.
TEST(Lexer, CrAfterALineContinuationIsDroppedOnce) {
    // After the backslash and newline come CR, CR, LF. Folding only the CR LF pair would leave CR
    // LF behind, which a second lexing would fold again; the expected text therefore has both CRs
    // gone after the first pass.
    const TokenStream ts = lex_ok("\"\\\n\r\r\nx\"");
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].text, "\"\\\n\nx\"");
    // The continuation swallows the newline after the backslash and the whitespace that follows,
    // so the decoded value is just `x`.
    EXPECT_EQ(string_literal_value(ts[0].text), "x");
    // Printing and lexing again must reach the same stream, which is the stability that the
    // comment above the test asks for.
    EXPECT_EQ(lex_ok(to_string(ts)), ts);
}

// `shown` is written in the notation of show, so a `J` after a punct is part of the expectation:
// `a::b` becomes `a :J : b`.
struct SplitCase {
    std::string source;
    std::string shown;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.source; }

class Splits : public ::testing::TestWithParam<SplitCase> {};

// A source that fails to lex yields an empty picture here, so the case fails twice: once with the
// lexer's message and once on the comparison.
TEST_P(Splits, TokensAndSpacing) { EXPECT_EQ(show(lex_ok(GetParam().source)), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Splits,
    ::testing::Values(
        // Numbers next to dots.
        SplitCase{"1..2", "Integer(1) .J . Integer(2)"}, SplitCase{"1...", "Integer(1) .J .J ."},
        SplitCase{"1.foo", "Integer(1) . foo"}, SplitCase{"1._x", "Integer(1) . _x"},
        SplitCase{"1.0.1", "Float(1.0) . Integer(1)"}, SplitCase{"x.0.1", "x . Float(0.1)"},
        SplitCase{"1. .", "Float(1.) ."}, SplitCase{"1.e5", "Integer(1) . e5"},
        SplitCase{"0..=9", "Integer(0) .J .J = Integer(9)"}, SplitCase{"-1", "- Integer(1)"},
        // Multi-character operators and their spacing.
        SplitCase{"a::b", "a :J : b"}, SplitCase{"fn f() -> u8", "fn f () -J > u8"},
        SplitCase{"x => y", "x =J > y"}, SplitCase{"a <<= b", "a <J <J = b"}, SplitCase{"a+ +b", "a + + b"},
        SplitCase{"a+/*c*/+b", "a + + b"}, SplitCase{"a+//c\n+b", "a + + b"},
        SplitCase{"#[attr]", "# [attr]"}, SplitCase{"#![no_std]", "#J ! [no_std]"},
        SplitCase{"$crate::x", "$ crate :J : x"}, SplitCase{"a? @ ~b", "a ? @ ~ b"},
        SplitCase{"x*/y", "x *J / y"},
        // Lifetimes against char literals.
        SplitCase{"'a", "'J a"}, SplitCase{"'static", "'J static"}, SplitCase{"'_", "'J _"},
        SplitCase{"&'a str", "&J 'J a str"}, SplitCase{"<'a, 'b>", "<J 'J a , 'J b >"},
        SplitCase{"x = 'c'", "x = Char('c')"}, SplitCase{"x='c'", "x = Char('c')"},
        SplitCase{"'a: loop {}", "'J a : loop {}"},
        // Identifiers and prefixes.
        SplitCase{"r#type r#fn r#a", "r#type r#fn r#a"}, SplitCase{"b r c cr br bar", "b r c cr br bar"},
        SplitCase{"_ _x café naïve Δx", "_ _x café naïve Δx"},
        // Whitespace and comments of every kind are skipped.
        SplitCase{"a\u0085b\u200Ec\u200Fd\u2028e\u2029f\tg\x0Bh\x0Ci\rj", "a b c d e f g h i j"},
        SplitCase{"a // line\nb", "a b"}, SplitCase{"a /* x /* nested */ y */ b", "a b"},
        SplitCase{"/// doc\nfn //! inner\nx", "fn x"},
        SplitCase{"/** doc */ y /*! inner */ z /**/ w", "y z w"},
        SplitCase{"a // no newline at the end", "a"}, SplitCase{"/*a*/-/*b*/", "-"},
        // Groups.
        SplitCase{"f(a, [b; 2], {c})", "f (a , [b ; Integer(2)] , {c})"}, SplitCase{"(+)", "(+)"},
        SplitCase{"#!(x)", "#J ! (x)"}));

// `offset` counts from zero into the source and says where the blame falls, which need not be
// where the lexer stopped.
struct ErrorCase {
    std::string source;
    std::string message;
    std::uint32_t offset;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, MessageAndOffset) {
    const auto& c = GetParam();
    auto r = lex(c.source);
    const auto* e = std::get_if<LexError>(&r);
    // The streamed message is evaluated only when the assertion fails. That matters, because
    // std::get<Lexed> would throw if the result held an error; on failure it shows what was
    // accepted instead.
    ASSERT_NE(e, nullptr) << "lexed: " << show(std::get<Lexed>(r).tokens);
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(e->offset, c.offset);
}

// Unfinished constructs are blamed on their start: `fn f() {` gives 7, the place of the brace. A
// wrong closer is blamed itself, measured against the innermost open delimiter, so `{ [ ( ]` gives
// 6. A bad escape usually points at its backslash, but a bad digit points at the digit: `"\xg0"`
// gives 3, and `x 0b102` gives 6 for the `2`. The NUL case passes an explicit length, since a
// string built from the bare literal would stop before that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        // Delimiters.
        ErrorCase{"a )", "unexpected closing delimiter `)`", 2},
        ErrorCase{"(a]", "mismatched closing delimiter `]`", 2},
        ErrorCase{"{ (a }", "mismatched closing delimiter `}`", 5},
        ErrorCase{"fn f() {", "unclosed delimiter `{`", 7},
        ErrorCase{"{ [ ( ]", "mismatched closing delimiter `]`", 6},
        // Unterminated.
        ErrorCase{"x \"abc", "unterminated double quote string", 2},
        ErrorCase{"\"a\\\"", "unterminated double quote string", 0},
        ErrorCase{"b\"abc", "unterminated double quote byte string", 0},
        ErrorCase{"c\"x", "unterminated C string", 0}, ErrorCase{"r#\"abc\"", "unterminated raw string", 0},
        ErrorCase{"r##\"a\"#", "unterminated raw string", 0},
        ErrorCase{"br#\"a", "unterminated raw string", 0}, ErrorCase{"r#", "unterminated raw string", 0},
        ErrorCase{"' ", "unterminated character literal", 0},
        ErrorCase{"'", "unterminated character literal", 0},
        ErrorCase{"b'a", "unterminated byte constant", 0},
        ErrorCase{"a /* b /* c */", "unterminated block comment", 2},
        ErrorCase{"/** doc", "unterminated block doc-comment", 0},
        // Unknown characters.
        ErrorCase{"a \\ b", "unknown start of token: \\", 2},
        ErrorCase{"x €", "unknown start of token: \\u{20ac}", 2},
        ErrorCase{"`", "unknown start of token: `", 0},
        ErrorCase{std::string("a\0", 2), "unknown start of token: \\u{0}", 1},
        ErrorCase{"a \xff", "stream did not contain valid UTF-8", 2},
        // Identifiers.
        ErrorCase{"x r#crate", "`crate` cannot be a raw identifier", 2},
        ErrorCase{"r#self", "`self` cannot be a raw identifier", 0},
        ErrorCase{"r#super", "`super` cannot be a raw identifier", 0},
        ErrorCase{"r#Self", "`Self` cannot be a raw identifier", 0},
        ErrorCase{"r#_", "`_` cannot be a raw identifier", 0},
        ErrorCase{"foo\"bar\"", "prefix `foo` is unknown", 0},
        ErrorCase{"a rb\"x\"", "prefix `rb` is unknown", 2},
        ErrorCase{"r#1", "found invalid character; only `#` is allowed in raw string delimitation: 1", 2},
        ErrorCase{
            "r" + std::string(256, '#') + "\"\"",
            "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, but found 256", 0},
        ErrorCase{"'0a", "lifetimes cannot start with a number", 0},
        // Char and byte contents.
        ErrorCase{"''", "empty character literal", 0}, ErrorCase{"b''", "empty byte literal", 0},
        ErrorCase{"'ab'", "character literal may only contain one codepoint", 0},
        ErrorCase{"b'ab'", "byte literal may only contain one byte", 0},
        ErrorCase{"'\t'", "character constant must be escaped: `\\t`", 1},
        ErrorCase{"'''", "character constant must be escaped: `'`", 1},
        ErrorCase{"b'é'", "non-ASCII character in byte literal", 2},
        // Escapes.
        ErrorCase{"'\\q'", "unknown character escape: `q`", 1},
        ErrorCase{"b\"\\q\"", "unknown byte escape: `q`", 2},
        ErrorCase{"\"\\x80\"", "out of range hex escape", 1},
        ErrorCase{"\"\\x4\"", "numeric character escape is too short", 1},
        ErrorCase{"\"\\xg0\"", "invalid character in numeric character escape: `g`", 3},
        ErrorCase{"\"\\u{D800}\"", "invalid unicode character escape", 1},
        ErrorCase{"\"\\u{110000}\"", "invalid unicode character escape", 1},
        ErrorCase{"\"\\u{1234567}\"", "overlong unicode escape", 1},
        ErrorCase{"\"\\u{}\"", "empty unicode escape", 1},
        ErrorCase{"\"\\u12\"", "incorrect unicode escape sequence", 1},
        ErrorCase{"\"\\u{_1}\"", "invalid start of unicode escape: `_`", 4},
        ErrorCase{"\"\\u{12\"", "unterminated unicode escape", 1},
        ErrorCase{"\"\\u{z}\"", "invalid character in unicode escape: `z`", 4},
        ErrorCase{"b\"\\u{41}\"", "unicode escape in byte string", 2},
        ErrorCase{"b\"é\"", "non-ASCII character in byte string literal", 2},
        ErrorCase{"br\"é\"", "non-ASCII character in raw byte string literal", 3},
        ErrorCase{"c\"a\\0\"", "null characters in C string literals are not supported", 3},
        ErrorCase{"c\"\\x00\"", "null characters in C string literals are not supported", 2},
        ErrorCase{"\"a\rb\"", "bare CR not allowed in string, use `\\r` instead", 2},
        ErrorCase{"r\"a\rb\"", "bare CR not allowed in raw string", 3},
        // Numbers.
        ErrorCase{"0x", "no valid digits found for number", 0},
        ErrorCase{"0b_", "no valid digits found for number", 0},
        ErrorCase{"x 0b102", "invalid digit for a base 2 literal", 6},
        ErrorCase{"0o78", "invalid digit for a base 8 literal", 3},
        ErrorCase{"1e", "expected at least one digit in exponent", 0},
        ErrorCase{"1.5e+f32", "expected at least one digit in exponent", 0},
        ErrorCase{"0x1.5", "hexadecimal float literal is not supported", 0},
        ErrorCase{"0b1.0", "binary float literal is not supported", 0}));

// Indexes are handed out in reading order, a group before its contents, even though the end of the
// group is known only after them. The source holds eight tokens: three at the top, four inside the
// parentheses and one inside the brackets.
TEST(Lexer, InputIndexSpansRunInPreOrderWithRanges) {
    const std::string src = "a (b [c] 'd) \"e\"";
    auto r = lex(src, SpanMode::InputIndex);
    ASSERT_TRUE(std::holds_alternative<Lexed>(r));
    const Lexed& l = std::get<Lexed>(r);
    ASSERT_EQ(l.ranges.size(), 8u);
    // Looks up the range by the span's index and cuts out that piece of source; `end` is
    // exclusive. The checked `at` throws on an index outside the table instead of reading past it.
    const auto text_of = [&](const TokenTree& t) {
        const SourceRange sr = l.ranges.at(t.span.index);
        return src.substr(sr.begin, sr.end - sr.begin);
    };
    ASSERT_EQ(l.tokens.size(), 3u);
    const TokenTree& paren = l.tokens[1];
    ASSERT_EQ(paren.stream.size(), 4u);
    const TokenTree& bracket = paren.stream[1];
    // Pointers into the tree, listed by hand in the expected order, so that position i must carry
    // span index i. They stay valid because `r` owns the tokens until the test ends.
    const std::vector<const TokenTree*> preorder = {
        &l.tokens[0],       &paren,           &paren.stream[0], &bracket,
        &bracket.stream[0], &paren.stream[2], &paren.stream[3], &l.tokens[2]};
    // A group's range takes in both delimiters, and the lifetime `'d` has two ranges, one for the
    // quote and one for the name.
    const std::vector<std::string> texts = {"a", "(b [c] 'd)", "b", "[c]", "c", "'", "d", "\"e\""};
    for (std::size_t i = 0; i < preorder.size(); ++i) {
        EXPECT_EQ(preorder[i]->span, Span::input(static_cast<std::uint32_t>(i))) << i;
        EXPECT_EQ(text_of(*preorder[i]), texts[i]) << i;
    }
}

TEST(Lexer, CallSiteSpansEverywhereAndNoRanges) {
    auto r = lex("a (b [c]) 'd", SpanMode::CallSite);
    ASSERT_TRUE(std::holds_alternative<Lexed>(r));
    const Lexed& l = std::get<Lexed>(r);
    EXPECT_TRUE(l.ranges.empty());
    // Streams still to be visited. The order of the visit does not matter here, since each token
    // is checked for the same property.
    std::vector<const TokenStream*> todo = {&l.tokens};
    std::size_t seen = 0;
    while (!todo.empty()) {
        const TokenStream* s = todo.back();
        todo.pop_back();
        for (const TokenTree& t : *s) {
            ++seen;
            EXPECT_TRUE(t.span.is_call_site());
            if (t.is_group()) todo.push_back(&t.stream);
        }
    }
    // Proves that the walk reached the nested tokens too: `a`, the parentheses, `b`, the brackets,
    // `c`, the quote and `d`.
    EXPECT_EQ(seen, 7u);
}

// A source without tokens is a success with an empty stream, not an error. lex_ok also returns an
// empty stream on failure, but it has then already failed the test.
TEST(Lexer, EmptyAndBlankSourcesGiveNoTokens) {
    for (const char* src : {"", "   \n\t", "// only a comment", "/* a */ /* b */"}) {
        EXPECT_TRUE(lex_ok(src).empty()) << src;
    }
}

// The result is destroyed when the test ends, so tearing down the nested streams has to cope with
// this depth as well as building them.
TEST(Lexer, DeepNestingDoesNotOverflowTheStack) {
    constexpr std::size_t kDepth = 10000;
    const std::string src = std::string(kDepth, '(') + "x" + std::string(kDepth, ')');
    auto r = lex(src, SpanMode::InputIndex);
    ASSERT_TRUE(std::holds_alternative<Lexed>(r));
    const Lexed& l = std::get<Lexed>(r);
    // One range for each group and one for the `x` in the middle.
    EXPECT_EQ(l.ranges.size(), kDepth + 1);
    const TokenStream* s = &l.tokens;
    std::size_t depth = 0;
    // Walks down in a loop, where a recursive helper such as show would use a stack frame per
    // level. It stops at the innermost stream, whose single token is not a group.
    while (s->size() == 1 && s->front().is_group()) {
        // Pre-order numbering makes the nesting level equal to the index. The source has 20001
        // bytes, so the outermost group spans 0 to 20001, the next 1 to 20000, and the innermost
        // 9999 to 10002, which is `(x)`.
        EXPECT_EQ(l.ranges[depth].begin, depth);
        EXPECT_EQ(l.ranges[depth].end, src.size() - depth);
        s = &s->front().stream;
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ(s->front().text, "x");

    // With 10000 openers and no closer, the innermost one is reported, at offset 9999.
    auto unclosed = lex(std::string(kDepth, '['));
    ASSERT_TRUE(std::holds_alternative<LexError>(unclosed));
    EXPECT_EQ(std::get<LexError>(unclosed).message, "unclosed delimiter `[`");
    EXPECT_EQ(std::get<LexError>(unclosed).offset, kDepth - 1);
}

// Lines and columns count from 1. In `héllo` the `é` takes two bytes, so `llo` starts at byte 3
// yet in column 3, where counting bytes would give 4. The arrow before `y` is three bytes but one
// column.
TEST(LineColumn, CountsCharactersNotBytes) {
    const std::string src = "héllo\nwörld x\n\n→y";
    struct Case {
        std::string needle;
        std::uint32_t line, column;
    };
    for (const Case& c :
         {Case{"h", 1, 1}, Case{"llo", 1, 3}, Case{"w", 2, 1}, Case{"x", 2, 7}, Case{"y", 4, 2}}) {
        // find returns the byte offset of the first match, so a needle must not occur earlier in
        // the text than the place it is meant to mark.
        const auto offset = static_cast<std::uint32_t>(src.find(c.needle));
        const LineColumn lc = line_column(src, offset);
        EXPECT_EQ(lc.line, c.line) << c.needle;
        EXPECT_EQ(lc.column, c.column) << c.needle;
    }
    const LineColumn end = line_column(src, 1000);  // past the end: the end
    // The last line holds two characters, `→` and `y`, so the position just after them is column
    // 3.
    EXPECT_EQ(end.line, 4u);
    EXPECT_EQ(end.column, 3u);
}

}  // namespace
}  // namespace kem
