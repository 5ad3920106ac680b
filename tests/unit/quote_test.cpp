/*
 * Checks templates, which lex their source when they are constructed and put token values in place
 * of #name holes when they are filled. Filling either returns a new stream or appends to an
 * existing one, and the template can be filled again with other values. Most results are compared
 * with the stream that the lexer gives for the expected source. A template that does not lex, or
 * values that do not match its holes, raises std::logic_error, and the message is part of what is
 * tested.
 */
#include "tokens/quote.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"
#include "tokens/tokens.hpp"

namespace kem {
namespace {

// Reports source that does not lex and returns an empty stream, so the calling test goes on.
TokenStream code(std::string_view src) {
    auto r = lex(src);
    if (const auto* e = std::get_if<LexError>(&r)) {
        ADD_FAILURE() << "lexing failed: " << e->message;
        return {};
    }
    return std::move(std::get<Lexed>(r).tokens);
}

std::string logic_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so a missing error shows up as a readable mismatch.
    // Exceptions of other types pass through.
    return "(no logic_error)";
}

// Holes are found inside nested groups, and one value may serve several holes, as #ty does. A # in
// front of a parenthesis is no hole and stays in the output, while #items inside the parentheses
// is filled.
TEST(Template, FillsHolesAtAnyDepthWithTreesAndStreams) {
    static const Template t(R"rs(
        #[doc = #doc]
        pub fn #name(x: #ty) -> Vec<#ty> {
            let v = vec![#(#items)];
            match x { #arms }
        }
    )rs");
    TokenStream arms;
    for (int i = 0; i < 3; ++i) {
        append(arms, unsuffixed(static_cast<std::uint64_t>(i)));
        append(arms, puncts("=>"));
        append(arms, ident("f" + std::to_string(i)));
        append(arms, punct(','));
    }
    const TokenStream filled = t.fill({{"doc", string_lit("Calls f.")},
                                       {"name", ident("wasm_module")},
                                       {"ty", ident("u32")},
                                       {"items", code("1, 2")},
                                       {"arms", arms}});
    EXPECT_EQ(filled, code(R"rs(
        #[doc = "Calls f."]
        pub fn wasm_module(x: u32) -> Vec<u32> {
            let v = vec![#(1, 2)];
            match x { 0 => f0, 1 => f1, 2 => f2, }
        }
    )rs"));
}

TEST(Template, AttributesAndInnerAttributesStayPlainTokens) {
    const Template t("#![no_std] #[derive(Debug)] struct S; #r#type ## x");
    // The key carries the raw prefix, r#type, just as the hole spells it. The ## before x is kept
    // as written and asks for no value.
    EXPECT_EQ(t.fill({{"r#type", ident("T")}}), code("#![no_std] #[derive(Debug)] struct S; T ## x"));
}

TEST(Template, ValuesKeepTheirSpans) {
    const Template t("let #name = (#value);");
    const TokenStream filled = t.fill({{"name", ident("a", Span::input(7))}, {"value", code("1 + 2")}});
    // The parenthesised group counts as one token, which gives five: let, the name, the equals
    // sign, the group and the semicolon.
    ASSERT_EQ(filled.size(), 5u);
    EXPECT_EQ(filled[1].span, Span::input(7));
    EXPECT_TRUE(filled[0].span.is_call_site());
}

// The `&` before a hole was joint only because `#` followed it; once the hole
// holds another punct, printing must not glue the two into `&&`.
TEST(Template, PunctBeforeAHoleIsAloneSoTheOutputLexesBack) {
    const Template t("f(&#r, -#n)");
    const TokenStream filled = t.fill({{"r", code("&x")}, {"n", code("-1")}});
    const std::string text = to_string(filled);
    EXPECT_EQ(text, "f (& & x , - - 1)");
    EXPECT_EQ(code(text), filled);
}

TEST(Template, SameHoleTwiceAndEmptyStreams) {
    const Template t("#a + #a #rest");
    // An empty stream is a valid value and leaves nothing behind; only a name that is not given at
    // all is an error.
    EXPECT_EQ(t.fill({{"a", ident("x")}, {"rest", TokenStream{}}}), code("x + x"));
}

TEST(Template, FillIntoAppendsAndIsReusable) {
    static const Template t("#name,");
    TokenStream out = code("start");
    for (const char* n : {"a", "b", "c"}) t.fill_into(out, {{"name", ident(n)}});
    EXPECT_EQ(out, code("start a, b, c,"));
}

TEST(Template, ProgrammingErrorsNameTheHole) {
    const Template t("fn #name() { #body }");
    // The values have to match the holes exactly: a hole without a value, a value without a hole
    // and a name given twice are each refused, and the message names the hole.
    EXPECT_EQ(logic_error_of([&] { t.fill({{"name", ident("f")}}); }), "template hole `#body` has no value");
    EXPECT_EQ(logic_error_of([&] {
                  t.fill({{"name", ident("f")}, {"body", TokenStream{}}, {"extra", ident("x")}});
              }),
              "template has no hole `#extra`");
    EXPECT_EQ(logic_error_of([&] {
                  t.fill({{"name", ident("f")}, {"name", ident("g")}, {"body", TokenStream{}}});
              }),
              "template hole `#name` given twice");

    TokenStream out = code("kept");
    // The value for #body is missing although #name could be filled, so the error has to leave the
    // stream as it was.
    EXPECT_THROW(t.fill_into(out, {{"name", ident("f")}}), std::logic_error);
    EXPECT_EQ(out, code("kept"));  // nothing half-filled is left behind
}

TEST(Template, ATemplateThatDoesNotLexIsALogicError) {
    // Line and column count from 1: after four spaces, the parenthesis and x, the bracket is at
    // column 7.
    EXPECT_EQ(logic_error_of([] { Template t("fn f() {\n    (x]\n}"); }),
              "template does not lex: mismatched closing delimiter `]` at line 2 column 7");
    // An unterminated string is reported where it opens, not where the text ends.
    EXPECT_EQ(logic_error_of([] { Template t("\"open"); }),
              "template does not lex: unterminated double quote string at line 1 column 1");
}

}  // namespace
}  // namespace kem
