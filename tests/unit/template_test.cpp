#include "emit/template.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "test_support.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"
#include "tokens/tokens.hpp"

namespace kem {
namespace {

using testing::code_tokens;
using testing::tokens_of;

std::string logic_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no logic_error)";
}

TEST(Template, FillsHolesAtAnyDepthWithTokensPiecesAndWriters) {
    static const Template t(R"rs(
        #[doc = #doc]
        pub fn #name(x: #ty) -> Vec<#ty> {
            let v = vec![#(#items)];
            match x { #arms }
        }
    )rs");
    const Code items = Template("1, 2").fill({});
    const auto arms = [](Code& out) {
        for (int i = 0; i < 3; ++i) {
            out.write(emit::unsuffixed(static_cast<std::uint64_t>(i)));
            out.punct('=', true);
            out.punct('>');
            out.write(emit::ident("f", std::to_string(i)));
            out.punct(',');
        }
    };
    const Code filled = t.fill({{"doc", emit::string_lit("Calls f.")},
                                {"name", emit::ident("wasm_module")},
                                {"ty", emit::ident("u32")},
                                {"items", items},
                                {"arms", arms}});
    EXPECT_EQ(tokens_of(filled), code_tokens(R"rs(
        #[doc = "Calls f."]
        pub fn wasm_module(x: u32) -> Vec<u32> {
            let v = vec![#(1, 2)];
            match x { 0 => f0, 1 => f1, 2 => f2, }
        }
    )rs"));
}

TEST(Template, AttributesAndInnerAttributesStayPlainTokens) {
    const Template t("#![no_std] #[derive(Debug)] struct S; #r#type ## x");
    EXPECT_EQ(tokens_of(t.fill({{"r#type", emit::ident("T")}})),
              code_tokens("#![no_std] #[derive(Debug)] struct S; T ## x"));
}

// The text at each hole is what the compact printer writes for the filled
// tokens: spaces where it puts them, none where it does not, `{}` for a brace
// group that its holes leave empty.
TEST(Template, TextAtTheHolesIsTheCompactPrinting) {
    const Code slash = [] {
        Code c;
        c.punct('/', true);
        return c;
    }();
    const Code empty;
    const std::string bytes("\0\xff", 2);
    const struct {
        const char* source;
        emit::Value value;
        const char* text;
    } cases[] = {
        {"{ #a }", emit::nothing(), "{}"},
        {"{ #a }", emit::ident("x"), "{ x }"},
        {"{ #a #a }", emit::nothing(), "{}"},
        {"{ #a x }", emit::nothing(), "{ x }"},
        {"f(#a)", emit::nothing(), "f ()"},
        {"f(#a)", emit::ident("x"), "f (x)"},
        {"[#a]", emit::u32_suffixed(7), "[7u32]"},
        {"x #a y", emit::nothing(), "x y"},
        {"x #a = y", emit::punct(':', true), "x := y"},
        {"x #a, y", emit::punct('>'), "x > , y"},
        // A joint `/` before a `*` or `/` would open a comment.
        {"#a *b", slash, "/ * b"},
        {"#a /b", slash, "/ / b"},
        {"#a -b", slash, "/- b"},
        {"#a { b }", empty, "{ b }"},
        {"#a", emit::string_lit("q\"\n"), "\"q\\\"\\n\""},
        {"b #a", emit::byte_string_lit(bytes), "b b\"\\x00\\xFF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Code filled = Template(c.source).fill({{"a", c.value}});
        EXPECT_EQ(filled.text(), c.text);
        (void)tokens_of(filled);
    }
}

// The `&` before a hole was joint only because `#` followed it; once the hole
// holds another punct, the text must not glue the two into `&&`.
TEST(Template, PunctBeforeAHoleIsAloneSoTheOutputLexesBack) {
    const Template t("f(&#r, -#n)");
    const Code r = Template("&x").fill({});
    const Code n = Template("-1").fill({});
    const Code filled = t.fill({{"r", r}, {"n", n}});
    EXPECT_EQ(filled.text(), "f (& & x , - - 1)");
    EXPECT_EQ(tokens_of(filled), code_tokens("f(& &x, - -1)"));
}

TEST(Template, SameHoleTwiceAndEmptyPieces) {
    const Template t("#a + #a #rest");
    EXPECT_EQ(t.fill({{"a", emit::ident("x")}, {"rest", emit::nothing()}}).text(), "x + x");
}

TEST(Template, FillAppendsAndIsReusable) {
    static const Template t("#name,");
    Code out = Template("start").fill({});
    for (const char* n : {"a", "b", "c"}) t.fill(out, {{"name", emit::ident(n)}});
    EXPECT_EQ(out.text(), "start a , b , c ,");
}

// A list writes `Box<T>,`: the punctuation that ends an item touches the comma.
TEST(Template, TheLastPunctuationCanBeMadeJoint) {
    Code out = Template("Box<T>").fill({});
    ASSERT_TRUE(out.ends_with_punct());
    out.glue_last_punct();
    out.punct(',');
    out.write(emit::ident("x"));
    EXPECT_FALSE(out.ends_with_punct());
    EXPECT_EQ(out.text(), "Box < T >, x");
    EXPECT_EQ(tokens_of(out), code_tokens("Box<T>, x"));
}

// Large buffers are kept when their code is dropped and taken by the next
// code to grow large: what each holds is its own text, whether the buffer
// kept was larger or smaller, a copy, or released to the C ABI.
TEST(Code, BuffersKeptForLaterCodeHoldOnlyItsOwnText) {
    const auto words = [](const std::string& word, std::size_t count) {
        Code out;
        std::string expected;
        for (std::size_t i = 0; i < count; ++i) {
            out.word(word);
            expected += (i ? " " : "") + word;
        }
        EXPECT_EQ(out.text(), expected) << word << " x " << count;
        return out;
    };
    for (int round = 0; round < 2; ++round) {
        (void)words("large_buffer", std::size_t{3} << 18);
        (void)words("small", std::size_t{1} << 18);
        const Code kept = words("kept", std::size_t{1} << 19);
        const Code copy = kept;  // NOLINT: the copy is the point
        (void)words("other", std::size_t{1} << 19);
        EXPECT_EQ(copy.text(), kept.text());
        Code released = words("released", std::size_t{1} << 18);
        std::size_t size = 0;
        char* bytes = released.release(size);
        EXPECT_EQ(std::string_view(bytes, 8), "released");
        std::free(bytes);
    }
}

TEST(Template, ProgrammingErrorsNameTheHole) {
    const Template t("fn #name() { #body }");
    EXPECT_EQ(logic_error_of([&] {
                  (void)t.fill({{"name", emit::ident("f")}});
              }),
              "template hole `#body` has no value");
    EXPECT_EQ(logic_error_of([&] {
                  (void)t.fill(
                      {{"name", emit::ident("f")}, {"body", emit::nothing()}, {"extra", emit::ident("x")}});
              }),
              "template has no hole `#extra`");
    EXPECT_EQ(
        logic_error_of([&] {
            (void)t.fill({{"name", emit::ident("f")}, {"name", emit::ident("g")}, {"body", emit::nothing()}});
        }),
        "template hole `#name` given twice");
    // In whatever order the values come, names alike in their first eight bytes too.
    EXPECT_EQ(t.fill({{"body", emit::nothing()}, {"name", emit::ident("f")}}).text(), "fn f () {}");
    EXPECT_EQ(Template("#long_name_a #long_name_b")
                  .fill({{"long_name_b", emit::ident("b")}, {"long_name_a", emit::ident("a")}})
                  .text(),
              "a b");

    Code out = Template("kept").fill({});
    EXPECT_THROW(t.fill(out, {{"name", emit::ident("f")}}), std::logic_error);
    EXPECT_EQ(out.text(), "kept");  // nothing half-filled is left behind
}

TEST(Template, ATemplateThatDoesNotLexIsALogicError) {
    EXPECT_EQ(logic_error_of([] { Template t("fn f() {\n    (x]\n}"); }),
              "template does not lex: mismatched closing delimiter `]` at line 2 column 7");
    EXPECT_EQ(logic_error_of([] { Template t("\"open"); }),
              "template does not lex: unterminated double quote string at line 1 column 1");
}

TEST(Template, AnInvalidIdentifierAbortsNamingAllOfIt) {
    EXPECT_THROW((void)emit::ident("wasm_module_calling_", "r#type"), Abort);
    try {
        (void)emit::ident("a", "-", "b");
        ADD_FAILURE() << "no abort";
    } catch (const Abort& a) {
        EXPECT_STREQ(a.what(), "`\"a-b\"` is not a valid identifier");
    }
    EXPECT_EQ(Template("#x").fill({{"x", emit::ident("r#type")}}).text(), "r#type");
    EXPECT_EQ(Template("#x").fill({{"x", emit::ident("caf\xC3\xA9", "_", "1")}}).text(), "caf\xC3\xA9_1");
}

}  // namespace
}  // namespace kem
