/*
 * Prints token streams as flat text and as laid-out text, and checks that neither changes the
 * tokens. Exact-text cases pin the spacing and line breaks. Round trips lex the printed text again
 * and compare it with the stream it came from, which shows that a dropped space did not merge two
 * tokens. Some streams are built by hand, to hold groups without delimiters or slashes glued
 * together.
 */
#include "tokens/printer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tokens/lexer.hpp"
#include "tokens/tokens.hpp"

namespace kem {
namespace {

// A lexing error is recorded as a non-fatal failure and yields an empty stream, since gtest's
// fatal checks cannot be used in a function that returns a value. The test then goes on with no
// tokens.
TokenStream lex_ok(std::string_view src) {
    auto r = lex(src);
    if (const auto* e = std::get_if<LexError>(&r)) {
        ADD_FAILURE() << "lexing failed: " << e->message << " at " << e->offset << " in:\n" << src;
        return {};
    }
    // The tokens are a member inside a local variant, so without the move the return would copy
    // them.
    return std::move(std::get<Lexed>(r).tokens);
}

// A host-environment flavoured snippet that exercises every token form.
constexpr std::string_view kSnippet = R"rs(
#![allow(clippy::all)]
//! Inner docs.
use crate::{budget::Budget, xdr::{ScVal, ScErrorType}};

/// A module builder.
#[derive(Debug, Clone, PartialEq)]
pub struct Frame<'a, T: ?Sized + 'a> where T: Iterator<Item = &'a u8> {
    name: &'a str,
    data: r#"raw "text""#,
    bytes: [u8; 0x_20],
}

macro_rules! call {
    ($m:ident, $($arg:expr),* $(,)?) => { $m!($($arg),*) };
    () => {};
}

impl<'a, T> Frame<'a, T> {
    pub const LIMIT: u64 = 1_000u64 << 3;
    pub fn run(&mut self, x: i32) -> Result<u32, HostError> {
        let a = 1..2; let b = x.0.1; let c = 1.max(2); let d = 1.;
        let s = "esc\"aped\n\u{1F600}"; let bs = b"\x00\xff"; let ch = '\''; let by = b'\\';
        let cs = c"nul-free"; let rb = br##"r"#b"##;
        'outer: for i in 0..=9 { if i % 2 == 0 { continue 'outer; } else if let Some(v) = f(i)? { break; } }
        match x { 0 => Ok(0), n if n < 0 => Err(HostError::from(n)), _ => { return Ok(x as u32 >> 1); } }
        let closure = |a: &u8, b| -> bool { *a != b && !(a <= &b) || a >= &b };
        unsafe { core::ptr::read(&x as *const i32) }.await?;
        x += 1; x -= 1; x *= 2; x /= 2; x %= 3; x ^= 1; x &= 1; x |= 1; x <<= 1; x >>= 1;
        ::core::compile_error!{"message"}
    }
}
)rs";

struct Exact {
    std::string source;
    std::string printed;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Exact.
// Without it a parameter would be shown as raw bytes.
void PrintTo(const Exact& c, std::ostream* os) { *os << c.source; }

class ToString : public ::testing::TestWithParam<Exact> {};

// Flat text puts one space between tokens, except after punctuation marked as joint: the puncts in
// ::< stay together, and a space follows. Parentheses and brackets hug their content, while
// non-empty braces are padded.
TEST_P(ToString, ExactText) { EXPECT_EQ(to_string(lex_ok(GetParam().source)), GetParam().printed); }

INSTANTIATE_TEST_SUITE_P(Cases, ToString,
                         ::testing::Values(Exact{"fn foo() -> u32 { 1 }", "fn foo () -> u32 { 1 }"},
                                           Exact{"a::b::<T>", "a :: b ::< T >"}, Exact{"&'a str", "&'a str"},
                                           Exact{"x = 'c'", "x = 'c'"}, Exact{"{}", "{}"},
                                           Exact{"f(a,b)[0]", "f (a , b) [0]"},
                                           Exact{"#[derive(Debug)]", "# [derive (Debug)]"},
                                           Exact{"1..2", "1 .. 2"}, Exact{"x.0.1", "x . 0.1"},
                                           Exact{"a /* c */ +=b", "a += b"},
                                           Exact{"r#\"q\"# br\"x\"", "r#\"q\"# br\"x\""}, Exact{"", ""}));

// The empty group leaves no trace, not even a second space between c and d.
TEST(Printer, NoneGroupsPrintTheirContentsOnly) {
    TokenStream ts = {ident("a"), group(Delimiter::None, {ident("b"), punct('+'), ident("c")}),
                      group(Delimiter::None, {}), ident("d")};
    EXPECT_EQ(to_string(ts), "a b + c d");
}

// Built streams may glue a `/` to a `/` or `*`; printing them together would open a comment.
TEST(Printer, JointSlashNeverOpensAComment) {
    TokenStream ts = puncts("//");
    append(ts, puncts("/*"));
    append(ts, ident("x"));
    const std::string text = to_string(ts);
    EXPECT_EQ(text, "/ / / * x");
    // Only counts are compared, because slashes printed apart can no longer lex as joint. Had a
    // comment opened, the tokens after it would be gone and the count would drop.
    EXPECT_EQ(lex_ok(text).size(), 5u);
    EXPECT_EQ(lex_ok(to_pretty_string(ts)).size(), 5u);
}

TEST(Printer, RoundTripsARealisticSnippet) {
    const TokenStream ts = lex_ok(kSnippet);
    // If lexing failed, the stream would be empty and the round trips below would hold trivially.
    ASSERT_FALSE(ts.empty());
    const std::string flat = to_string(ts);
    // No literal in the snippet spans lines, so a line break here could come only from the
    // printer.
    EXPECT_EQ(flat.find('\n'), std::string::npos);
    EXPECT_EQ(lex_ok(flat), ts) << flat;
    const std::string pretty = to_pretty_string(ts);
    EXPECT_EQ(lex_ok(pretty), ts) << pretty;
}

// Braces that hold statements or items are broken over lines, while short ones such as { self.0 }
// and S { a: 1 } stay on one line. An else follows on the line of the closing brace.
TEST(Printer, PrettyLaysItemsAndStatementsOverLines) {
    const TokenStream ts = lex_ok(R"rs(
        #[test] fn a() {} pub mod m { use x::y; impl A { fn f(&self) -> u8 { self.0 } } }
        fn g(v: u8) { let s = S { a: 1 }; if v > 0 { h(); } else { k(|| { z(); }); } }
    )rs");
    EXPECT_EQ(to_pretty_string(ts),
              "#[test]\n"
              "fn a() {}\n"
              "pub mod m {\n"
              "    use x::y;\n"
              "    impl A {\n"
              "        fn f(& self) -> u8 { self.0 }\n"
              "    }\n"
              "}\n"
              "fn g(v: u8) {\n"
              "    let s = S { a: 1 };\n"
              "    if v > 0 {\n"
              "        h();\n"
              "    } else {\n"
              "        k(|| {\n"
              "            z();\n"
              "        });\n"
              "    }\n"
              "}\n");
}

// Spaces go where people leave them out, but never where that would change the tokens.
TEST(Printer, PrettyDropsOnlySpacesThatDoNotMatter) {
    struct Case {
        const char* source;
        // Some odd spaces carry meaning. Without its space, x.0 .1 would contain the float 0.1, b
        // "s" would become a byte string and a 'b' would lose its separation. In f()? ; the space
        // keeps the question mark from becoming joint with the semicolon.
        const char* pretty;
    } cases[] = {
        {"::core::compile_error!{\"m\"}", "::core::compile_error! { \"m\" }\n"},
        {"{$m:ident} => { $m! { x } };", "{ $m: ident } => {\n    $m! { x }\n};\n"},
        {"vec![1, 2].len()?;", "vec![1, 2].len()?;\n"},
        {"f()? ;", "f()? ;\n"},
        {"let (a, b) = if (c) { 0..10 } else { x.0 .1 };",
         "let (a, b) = if (c) { 0 ..10 } else { x.0 .1 };\n"},
        {"r #x; b \"s\"; a 'b'; 1 . max(2); a = -1; x ?;",
         "r # x;\nb \"s\";\na 'b';\n1 .max(2);\na = - 1;\nx?;\n"},
        {"#[doc = \"d\"] #![allow(x)]", "#[doc = \"d\"]\n#![allow(x)]\n"},
    };
    for (const Case& c : cases) {
        const TokenStream ts = lex_ok(c.source);
        const std::string pretty = to_pretty_string(ts);
        EXPECT_EQ(pretty, c.pretty) << c.source;
        // Guards against an expected text in the table that is itself wrong about the tokens.
        EXPECT_EQ(lex_ok(pretty), ts) << pretty;
    }
}

TEST(Printer, PrettyBreaksLongListsAfterCommas) {
    std::string src = "const X: [u32; 40] = [";
    for (int i = 0; i < 40; ++i) src += std::to_string(i * 1000) + "u32, ";
    src += "];";
    const TokenStream ts = lex_ok(src);
    const std::string pretty = to_pretty_string(ts);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(pretty.rfind("const X: [u32; 40] = [\n    0u32,\n    1000u32,\n", 0), 0u) << pretty;
    EXPECT_NE(pretty.find("\n    39000u32,\n];\n"), std::string::npos) << pretty;
    EXPECT_EQ(lex_ok(pretty), ts);
}

// Token equality without recursion, for trees too deep to compare recursively under sanitizers.
bool same_deep(const TokenStream& a, const TokenStream& b) {
    // The stack holds pointers into both trees, which stay valid because neither tree is changed
    // during the walk.
    std::vector<std::pair<const TokenStream*, const TokenStream*>> todo = {{&a, &b}};
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        // Has to come before the loop, which indexes both streams by the size of the first.
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            const TokenTree& s = (*x)[i];
            const TokenTree& t = (*y)[i];
            // Spacing and spans count as well, so this is stricter than comparing text. The
            // literal kind is compared for literals only.
            if (s.kind != t.kind || s.text != t.text || s.spacing != t.spacing ||
                s.delimiter != t.delimiter || s.span != t.span ||
                (s.is_literal() && s.literal_kind != t.literal_kind)) {
                return false;
            }
            // The kinds already matched, so t is a group too. Its content is queued instead of
            // visited by a call, which keeps the call stack flat however deep the tree is.
            if (s.is_group()) todo.emplace_back(&s.stream, &t.stream);
        }
    }
    return true;
}

TEST(Printer, DeepNestingPrintsAndLexesBack) {
    constexpr std::size_t kDepth = 10000;
    // The source nests 10000 braces around one statement, followed by 10000 empty nested brackets,
    // 40002 bytes in all.
    const std::string src = std::string(kDepth, '{') + "x;" + std::string(kDepth, '}') +
                            std::string(kDepth, '[') + std::string(kDepth, ']');
    const TokenStream ts = lex_ok(src);
    std::string expected;
    for (std::size_t i = 0; i < kDepth; ++i) expected += "{ ";
    expected += "x ;";
    for (std::size_t i = 0; i < kDepth; ++i) expected += " }";
    // Nested brackets print without inner spaces, so that part is the same as in the source.
    expected += " " + std::string(kDepth, '[') + std::string(kDepth, ']');
    EXPECT_TRUE(to_string(ts) == expected);  // not EXPECT_EQ: the texts are too long to show
    EXPECT_TRUE(same_deep(lex_ok(to_string(ts)), ts));
    // The bound below allows about 6 MB for this source.
    const std::string pretty = to_pretty_string(ts);
    // Indentation stops growing at some depth; unbounded it would take hundreds of megabytes here.
    EXPECT_LT(pretty.size(), 150 * src.size());
    EXPECT_TRUE(same_deep(lex_ok(pretty), ts));
}

}  // namespace
}  // namespace kem
