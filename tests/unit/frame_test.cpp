// The input grammars of the five macros and how their answers are composed.
#include <optional>

#include "generators.hpp"
#include "lib.hpp"
#include "test_support.hpp"

namespace kem {
namespace {

using testing::input_tokens;

constexpr std::uint32_t kCallSite = Span::kCallSite;

struct MetaCase {
    const char* input;
    std::optional<std::uint64_t> version;  // accepted
    const char* message;                   // else a compile error ...
    std::uint32_t span;                    // ... at this input token
    const char* abort;                     // or an abort whose message holds this
};

class MetaInputTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaInputTest, ParsesOrFailsAsTheUserWouldBeTold) {
    const MetaCase& c = GetParam();
    const TokenStream input = input_tokens(c.input);
    if (c.abort) {
        try {
            (void)parse_meta_input(input);
            FAIL() << "no abort for " << c.input;
        } catch (const Abort& a) {
            EXPECT_NE(std::string(a.what()).find(c.abort), std::string::npos) << a.what();
        }
        return;
    }
    const Result<MetaInput> r = parse_meta_input(input);
    if (c.version) {
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->interface_version, *c.version);
    } else {
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().span.index, c.span);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetaInputTest,
    ::testing::Values(
        MetaCase{"ledger_protocol_version: 21, pre_release_version: 0,", 90194313216u, nullptr, 0, nullptr},
        MetaCase{"ledger_protocol_version: 21, pre_release_version: 4294967295,", 94489280511u, nullptr, 0,
                 nullptr},
        MetaCase{"ledger_protocol_version: 0x15, pre_release_version: 0,", 90194313216u, nullptr, 0, nullptr},
        MetaCase{"ledger_protocol_version: 21u32, pre_release_version: 0_0u64,", 90194313216u, nullptr, 0,
                 nullptr},
        MetaCase{"ledger_protocol_version: 0o2_5, pre_release_version: 0b1,", 90194313217u, nullptr, 0,
                 nullptr},
        // Compile errors, at the token or the invocation.
        MetaCase{"ledger_protocol_version: 21, pre_release_version: 0", std::nullopt,
                 "unexpected end of input, expected `,`", kCallSite, nullptr},
        MetaCase{"", std::nullopt, "unexpected end of input, expected identifier", kCallSite, nullptr},
        MetaCase{"ledger_protocol_version", std::nullopt, "unexpected end of input, expected `:`", kCallSite,
                 nullptr},
        MetaCase{"ledger_protocol_version:", std::nullopt,
                 "unexpected end of input, expected integer literal", kCallSite, nullptr},
        MetaCase{"fn: 21, pre_release_version: 0,", std::nullopt, "expected identifier, found keyword `fn`",
                 0, nullptr},
        MetaCase{"_: 21,", std::nullopt, "expected identifier, found keyword `_`", 0, nullptr},
        MetaCase{"\"x\": 21,", std::nullopt, "expected identifier", 0, nullptr},
        MetaCase{"ledger_protocol_version = 21,", std::nullopt, "expected `:`", 1, nullptr},
        MetaCase{"ledger_protocol_version: x,", std::nullopt, "expected integer literal", 2, nullptr},
        MetaCase{"ledger_protocol_version: 21.0,", std::nullopt, "expected integer literal", 2, nullptr},
        MetaCase{"ledger_protocol_version: \"21\",", std::nullopt, "expected integer literal", 2, nullptr},
        MetaCase{"ledger_protocol_version: 21; pre_release_version: 0,", std::nullopt, "expected `,`", 3,
                 nullptr},
        MetaCase{"ledger_protocol_version: -21, pre_release_version: 0,", std::nullopt,
                 "invalid digit found in string", 3, nullptr},
        MetaCase{"ledger_protocol_version: - x,", std::nullopt, "expected integer literal", 2, nullptr},
        // The value is read before the next token is looked at.
        MetaCase{"ledger_protocol_version: 18446744073709551616 !", std::nullopt,
                 "number too large to fit in target type", 2, nullptr},
        MetaCase{"ledger_protocol_version: 21, pre_release_version: 0, extra", std::nullopt,
                 "unexpected token", 8, nullptr},
        MetaCase{"ledger_protocol_version: 21, pre_release_version: 0,,", std::nullopt, "unexpected token", 8,
                 nullptr},
        // Aborts: the names and the numbers are assertions.
        MetaCase{"ledger_protocol_version: 22, pre_release_version: 0,", std::nullopt, nullptr, 0,
                 "left: 22\n right: 21"},
        MetaCase{"pre_release_version: 0, ledger_protocol_version: 21,", std::nullopt, nullptr, 0,
                 "left: \"pre_release_version\"\n right: \"ledger_protocol_version\""},
        MetaCase{"ledger_protocol_version: 21, pre_release: 0,", std::nullopt, nullptr, 0,
                 "left: \"pre_release\"\n right: \"pre_release_version\""},
        MetaCase{"ledger_protocol_version: 21, pre_release_version: 4294967296,", std::nullopt, nullptr, 0,
                 "assertion failed: pre <= 0xffff_ffff"},
        MetaCase{"ledger_protocol_version: 4294967296, pre_release_version: 0,", std::nullopt, nullptr, 0,
                 "assertion failed: proto <= 0xffff_ffff"},
        // Both out of range: the pre-release number is checked first.
        MetaCase{"ledger_protocol_version: 4294967296, pre_release_version: 4294967296,", std::nullopt,
                 nullptr, 0, "assertion failed: pre <= 0xffff_ffff"}));

TokenTree none_group(TokenStream inner, std::uint32_t index) {
    return group(Delimiter::None, std::move(inner), Span::input(index));
}

TEST(MetaInputTest, NoneDelimitedGroupsAreTransparent) {
    // What `$p:literal` fragments of macro_rules! hand over.
    TokenStream input = input_tokens("ledger_protocol_version: 21, pre_release_version: 0,");
    TokenStream wrapped;
    wrapped.push_back(none_group({input[0]}, 100));
    wrapped.insert(wrapped.end(), input.begin() + 1, input.begin() + 2);
    wrapped.push_back(none_group({none_group({input[2]}, 101)}, 102));
    wrapped.insert(wrapped.end(), input.begin() + 3, input.end());
    const Result<MetaInput> r = parse_meta_input(wrapped);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->interface_version, 90194313216u);
}

struct PathCase {
    const char* input;
    const char* value;    // accepted with this value
    const char* message;  // else this compile error
    std::uint32_t span;
};

class PathLiteralTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathLiteralTest, AcceptsExactlyOneStringLiteral) {
    const PathCase& c = GetParam();
    const Result<PathLiteral> r = parse_path_literal(input_tokens(c.input));
    if (c.value) {
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->token.span.index, 0u);
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().span.index, c.span);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathLiteralTest,
    ::testing::Values(PathCase{"\"env.json\"", "env.json", nullptr, 0},
                      PathCase{"r#\"dir/\"env\".json\"#", "dir/\"env\".json", nullptr, 0},
                      PathCase{"r\"C:\\env.json\"", "C:\\env.json", nullptr, 0},
                      PathCase{"\"tab\\there\"", "tab\there", nullptr, 0},
                      PathCase{"", nullptr, "unexpected end of input, expected string literal", kCallSite},
                      PathCase{"b\"env.json\"", nullptr, "expected string literal", 0},
                      PathCase{"br\"env.json\"", nullptr, "expected string literal", 0},
                      PathCase{"c\"env.json\"", nullptr, "expected string literal", 0},
                      PathCase{"'e'", nullptr, "expected string literal", 0},
                      PathCase{"env", nullptr, "expected string literal", 0},
                      PathCase{"(\"env.json\")", nullptr, "expected string literal", 0},
                      PathCase{"\"env.json\",", nullptr, "unexpected token", 1},
                      PathCase{"\"env.json\" \"other.json\"", nullptr, "unexpected token", 1}));

TEST(PathLiteralTest, LooksThroughNoneGroups) {
    TokenStream input = input_tokens("\"env.json\" ,");
    const Result<PathLiteral> ok = parse_path_literal({none_group({input[0]}, 7)});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->value, "env.json");
    // A leftover inside the group is found where it stands.
    const Result<PathLiteral> leftover = parse_path_literal({none_group(input, 7)});
    ASSERT_FALSE(leftover.ok());
    EXPECT_EQ(leftover.error(), (Error{"unexpected token", Span::input(1)}));
}

TEST(ExpandTest, ParseFailureIsTheWholeAnswer) {
    for (Macro m : kAllMacros) {
        const Expansion e = expand(m, input_tokens("\"a\" ,"), Environment{});
        ASSERT_EQ(e.segments.size(), 1u) << macro_name(m);
        const std::string expected = m == Macro::EnvMetaConsts ? "expected identifier" : "unexpected token";
        EXPECT_EQ(std::get<Error>(e.segments[0]).message, expected);
    }
}

TEST(ExpandTest, TestMacrosRunEveryGeneratorInOrder) {
    const Environment env{std::string("/nonexistent")};
    const Expansion dispatch = expand(Macro::SynthDispatchHostFnTests, input_tokens("\"env.json\""), env);
    const Expansion memory = expand(Macro::LinearMemoryHostFnTests, input_tokens("\"env.json\""), env);
    // Only the first linear-memory generator reads the file; the families follow it.
    const std::vector<std::string> memory_order = {
        "error reading file 'env.json': No such file or directory (os error 2)",
        "test_calling_map_new_from_linear_memory_with_good_slices_ok",
        "test_calling_map_new_from_linear_memory_with_good_val_data_ok",
        "test_calling_bytes_new_from_linear_memory_with_good_inputs_ok"};
    // Each of the three reads the file itself and fails on its own.
    ASSERT_EQ(dispatch.segments.size(), 3u);
    for (const Segment& s : dispatch.segments) {
        EXPECT_EQ(
            std::get<Error>(s),
            (Error{"error reading file 'env.json': No such file or directory (os error 2)", Span::input(0)}));
    }
    std::vector<std::string> memory_firsts;
    for (const Segment& s : memory.segments) {
        const TokenStream* t = std::get_if<TokenStream>(&s);
        memory_firsts.push_back(!t ? std::get<Error>(s).message : t->size() > 3 ? (*t)[3].text : "");
    }
    EXPECT_EQ(memory_firsts, memory_order);
}

TEST(ExpandTest, CompileErrorTokensCarryTheErrorSpan) {
    const Error e{"no \"such\" file", Span::input(3)};
    const TokenStream t = e.to_tokens();
    TokenStream expected = testing::code_tokens("::core::compile_error!{\"no \\\"such\\\" file\"}");
    for (auto& tt : expected) {
        tt.span = Span::input(3);
        for (auto& inner : tt.stream) inner.span = Span::input(3);
    }
    EXPECT_EQ(t, expected);
}

TEST(MacroNamesTest, AllFiveInOrder) {
    const char* names[] = {"generate_env_meta_consts", "generate_call_macro_with_all_host_functions",
                           "generate_synth_wasm_expr_type", "generate_synth_dispatch_host_fn_tests",
                           "generate_linear_memory_host_fn_tests"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(macro_name(kAllMacros[i]), names[i]);
        EXPECT_EQ(macro_by_name(names[i]), kAllMacros[i]);
    }
    EXPECT_EQ(macro_by_name("generate_everything"), std::nullopt);
}

}  // namespace
}  // namespace kem
