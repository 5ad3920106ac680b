// The C ABI as the Rust adapter drives it.
#include "ffi.h"

#include <cstring>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kem {
namespace {

// Null text, as used for groups, gets length 0 without a call to strlen. The record only borrows
// the text. Note that delimiter comes before spacing here but after it in kem_token; both are
// bytes, so a mix-up would still compile.
kem_token rec(std::uint8_t kind, const char* text, std::uint32_t len = 0, std::uint8_t delimiter = KEM_NONE,
              std::uint8_t spacing = KEM_ALONE) {
    return kem_token{text, text ? std::strlen(text) : 0, len, kind, spacing, delimiter};
}

// Holds copies, so it stays valid after the expansion is freed. spans[i] belongs to segments[i].
struct Answer {
    bool aborted = false;
    std::string abort_message;
    std::vector<std::pair<int, std::string>> segments;  // kind, text
    std::vector<std::uint32_t> spans;
};

Answer call(std::uint32_t macro, const std::vector<kem_token>& tokens) {
    kem_expansion* e = kem_expand(macro, tokens.data(), tokens.size());
    Answer a;
    const char* message = nullptr;
    std::size_t len = 0;
    a.aborted = kem_expansion_aborted(e, &message, &len) != 0;
    if (a.aborted) a.abort_message.assign(message, len);
    // This also runs after an abort, which lets a test check that an aborted expansion has no
    // segments.
    for (std::size_t i = 0; i < kem_expansion_segment_count(e); ++i) {
        const kem_segment s = kem_expansion_segment(e, i);
        a.segments.emplace_back(s.kind, std::string(s.text, s.text_len));
        a.spans.push_back(s.span);
    }
    kem_expansion_free(e);
    return a;
}

TEST(FfiTest, ErrorsNameTheInputRecordTheyBelongTo) {
    // ( "a" ) , inside a None group: records 0..4, the comma is record 3.
    const std::vector<kem_token> input = {
        rec(KEM_GROUP, nullptr, 4, KEM_NONE), rec(KEM_GROUP, nullptr, 0, KEM_BRACKET),
        rec(KEM_LITERAL, "\"env.json\""), rec(KEM_PUNCT, ","), rec(KEM_IDENT, "x")};
    // Record 0 covers the four records after it. The grammar looks inside it and meets record 1, a
    // bracket group of length 0, where it wants a string.
    const Answer bracket_first = call(1, input);
    ASSERT_FALSE(bracket_first.aborted);
    ASSERT_EQ(bracket_first.segments.size(), 1u);
    EXPECT_EQ(bracket_first.segments[0],
              (std::pair<int, std::string>{KEM_COMPILE_ERROR, "expected string literal"}));
    EXPECT_EQ(bracket_first.spans[0], 1u);  // the empty bracket group, looked through the None group

    const std::vector<kem_token> leftover = {rec(KEM_GROUP, nullptr, 2, KEM_NONE),
                                             rec(KEM_LITERAL, "\"env.json\""), rec(KEM_PUNCT, ","),
                                             rec(KEM_IDENT, "x")};
    // The literal, record 1, is accepted. The error names the comma, the first token left over,
    // and not the x after it.
    const Answer a = call(1, leftover);
    ASSERT_EQ(a.segments.size(), 1u);
    EXPECT_EQ(a.segments[0].second, "unexpected token");
    EXPECT_EQ(a.spans[0], 2u);

    // With no records there is no token to blame, so the error falls back to the call site.
    const Answer empty = call(3, {});
    ASSERT_EQ(empty.segments.size(), 1u);
    EXPECT_EQ(empty.segments[0].second, "unexpected end of input, expected string literal");
    EXPECT_EQ(empty.spans[0], KEM_CALL_SITE);
}

TEST(FfiTest, CodeComesBackAsTextAndAbortsAsMessages) {
    testing::TempDir dir;
    // An empty module list is valid input, so the macro is still generated, only with an empty
    // body.
    const std::string path = dir.write("env.json", R"({"modules": []})");
    const std::string lit = "\"" + path + "\"";
    const Answer ok = call(1, {rec(KEM_LITERAL, lit.c_str())});
    ASSERT_FALSE(ok.aborted) << ok.abort_message;
    ASSERT_EQ(ok.segments.size(), 2u);
    EXPECT_EQ(ok.segments[0].first, KEM_CODE);
    EXPECT_EQ(ok.spans[0], KEM_CALL_SITE);
    // Both sides go through code_tokens, so the test does not depend on how the generated text is
    // laid out.
    EXPECT_EQ(testing::code_tokens(ok.segments[0].second),
              testing::code_tokens(
                  "#[doc(hidden)] #[macro_export] macro_rules! _call_macro_with_all_host_functions "
                  "{ {$macro_to_call_back:ident} => { $macro_to_call_back! { } }; } pub use "
                  "_call_macro_with_all_host_functions as call_macro_with_all_host_functions;"));
    EXPECT_EQ(ok.segments[1].first, KEM_CODE);
    // include_bytes! makes the compiler treat the JSON file as a dependency, so a change to it
    // leads to a rebuild.
    EXPECT_EQ(testing::code_tokens(ok.segments[1].second),
              testing::code_tokens("const _: &[u8] = include_bytes!(" + lit + ");"));

    const Answer wrong_name =
        call(0, {rec(KEM_IDENT, "protocol"), rec(KEM_PUNCT, ":"), rec(KEM_LITERAL, "21")});
    // A wrong field name aborts with a message in the style of Rust's assert_eq, unlike the syntax
    // errors above, which come back as compile error segments.
    EXPECT_TRUE(wrong_name.aborted);
    EXPECT_NE(wrong_name.abort_message.find("left: \"protocol\""), std::string::npos)
        << wrong_name.abort_message;
    EXPECT_TRUE(wrong_name.segments.empty());

    // The macros tested here are numbered 0 to 4, so 9 matches none of them.
    const Answer unknown = call(9, {});
    EXPECT_TRUE(unknown.aborted);
    EXPECT_NE(unknown.abort_message.find("internal error"), std::string::npos);
}

TEST(FfiTest, IdentifiersFromTheCompilerAreTrusted) {
    // Text our Unicode table would refuse (as it would a letter of a newer
    // Unicode) still reaches the grammar, which refuses it as a token.
    const Answer a = call(1, {rec(KEM_IDENT, "\xF0\x9E\x80\x80x")});
    // Checked before segments[0] is read, since an aborted answer may have no segments.
    ASSERT_FALSE(a.aborted) << a.abort_message;
    EXPECT_EQ(a.segments[0].second, "expected string literal");
}

TEST(FfiTest, LiteralsOfUnknownFormReachTheGrammar) {
    const Answer a = call(1, {rec(KEM_LITERAL, "#\"guarded\"#")});
    ASSERT_FALSE(a.aborted) << a.abort_message;
    EXPECT_EQ(a.segments[0].second, "expected string literal");
    // The same literal form where macro 0 wants a number: the digits inside the quotes must not
    // make it count as an integer.
    const Answer meta = call(
        0, {rec(KEM_IDENT, "ledger_protocol_version"), rec(KEM_PUNCT, ":"), rec(KEM_LITERAL, "#\"21\"#")});
    EXPECT_EQ(meta.segments[0].second, "expected integer literal");
}

TEST(FfiTest, MalformedGroupRecordsAbortInsteadOfReadingPastTheEnd) {
    // The group claims five records but only one follows it.
    const Answer a = call(1, {rec(KEM_GROUP, nullptr, 5, KEM_PARENTHESIS), rec(KEM_IDENT, "x")});
    EXPECT_TRUE(a.aborted);
    EXPECT_NE(a.abort_message.find("internal error"), std::string::npos);
}

TEST(FfiTest, DeeplyNestedInputIsAnsweredByEveryMacro) {
    // 200,000 groups inside each other, each holding the next: pre-order
    // records whose lengths count everything after them.
    constexpr std::uint32_t kDepth = 200000;
    // Parentheses are themselves the misplaced token, so the error is at record 0. None groups are
    // looked through down to the comma, which has index 200000, equal to kDepth.
    const struct {
        std::uint8_t delimiter;
        std::uint32_t error_span;  // where the first misplaced token is
    } shapes[] = {{KEM_PARENTHESIS, 0}, {KEM_NONE, kDepth}};
    for (const auto& shape : shapes) {
        std::vector<kem_token> input;
        // Record 0 covers the other 199999 groups and the comma, 200000 in all; the innermost
        // group, record 199999, covers just the comma.
        for (std::uint32_t i = 0; i < kDepth; ++i)
            input.push_back(rec(KEM_GROUP, nullptr, kDepth - i, shape.delimiter));
        input.push_back(rec(KEM_PUNCT, ","));
        for (std::uint32_t m = 0; m < 5; ++m) {
            const Answer a = call(m, input);
            ASSERT_FALSE(a.aborted) << m << ": " << a.abort_message;
            ASSERT_EQ(a.segments.size(), 1u) << m;
            EXPECT_EQ(a.segments[0].first, KEM_COMPILE_ERROR) << m;
            // Macro 0 starts with a field name, while the other four start with the path of the
            // file.
            EXPECT_EQ(a.segments[0].second, m == 0 ? "expected identifier" : "expected string literal") << m;
            EXPECT_EQ(a.spans[0], shape.error_span) << m;
        }
    }
}

}  // namespace
}  // namespace kem
