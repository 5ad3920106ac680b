// The input grammars of the five macros and how their answers are composed.
#include <filesystem>
#include <optional>

#include "generators.hpp"
#include "lib.hpp"
#include "test_support.hpp"
#include "tokens/literal.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using testing::input_tokens;

// The span index an error carries when there is no token to point at, as when the input ends too
// early.
constexpr std::uint32_t kCallSite = Span::kCallSite;

// One row stands for one outcome. The test looks at abort first, then at version, and takes the
// row as a compile error when both are unset, so a row fills in just one of abort, version and
// message. The span is compared for compile errors alone.
struct MetaCase {
    const char* input;
    std::optional<std::uint64_t> version;  // accepted
    const char* message;                   // else a compile error ...
    std::uint32_t span;                    // ... at this input token
    const char* abort;                     // or an abort whose message holds this
};

class MetaInputTest : public ::testing::TestWithParam<MetaCase> {};

// Covers the three ways parse_meta_input can end: a value, an Error inside the Result when the
// grammar is broken, and a thrown Abort when the grammar holds but an assertion on the names or
// numbers does not.
TEST_P(MetaInputTest, ParsesOrFailsAsTheUserWouldBeTold) {
    const MetaCase& c = GetParam();
    const TokenStream input = input_tokens(c.input);
    if (c.abort) {
        try {
            (void)parse_meta_input(input);
            // Reached only if the parse returned normally, whatever its Result holds; FAIL also
            // leaves the test function.
            FAIL() << "no abort for " << c.input;
        } catch (const Abort& a) {
            // The rows hold just the telling part of the assertion text, so this is a substring
            // search.
            EXPECT_NE(std::string(a.what()).find(c.abort), std::string::npos) << a.what();
        }
        // The call below has no handler, so going on would let the same Abort escape from the
        // test.
        return;
    }
    const Result<MetaInput> r = parse_meta_input(input);
    if (c.version) {
        // Must stop the test here, because r-> on the next line needs a Result that holds a value.
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->interface_version, *c.version);
    } else {
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().span.index, c.span);
    }
}

// The accepted value packs both numbers into 64 bits, the protocol in the upper half: 21 *
// 4294967296 + 0 = 90194313216, and a pre-release number of 4294967295 fills the lower half to
// give 94489280511. Radix prefixes, underscores and type suffixes do not change a number, so 0x15
// and 0o2_5 are both 21. Spans count tokens from 0: in `ledger_protocol_version: -21` the name is
// 0, the colon 1, the minus 2 and the digits 3, which is where the invalid digit is reported.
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

// Wraps tokens in a group without visible delimiters. The group gets a span index of its own, so a
// position taken from the group can be told from one taken from a token inside it.
TokenTree none_group(TokenStream inner, std::uint32_t index) {
    return group(Delimiter::None, std::move(inner), Span::input(index));
}

TEST(MetaInputTest, NoneDelimitedGroupsAreTransparent) {
    // What `$p:literal` fragments of macro_rules! hand over.
    TokenStream input = input_tokens("ledger_protocol_version: 21, pre_release_version: 0,");
    // Rebuilds the input with the first name in one group and the number 21 in two nested ones.
    // The colon between them and all that follows the number are copied bare, so grouped and plain
    // tokens alternate.
    TokenStream wrapped;
    wrapped.push_back(none_group({input[0]}, 100));
    wrapped.insert(wrapped.end(), input.begin() + 1, input.begin() + 2);
    wrapped.push_back(none_group({none_group({input[2]}, 101)}, 102));
    wrapped.insert(wrapped.end(), input.begin() + 3, input.end());
    const Result<MetaInput> r = parse_meta_input(wrapped);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The same 21 * 4294967296 that the bare tokens give, so the groups added nothing and hid
    // nothing.
    EXPECT_EQ(r->interface_version, 90194313216u);
}

// A non-null value marks an accepted input; otherwise message and span describe the compile error.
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
        // The span of the literal is kept with its value, because later errors about the file are
        // reported at that token.
        EXPECT_EQ(r->span.index, 0u);
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().span.index, c.span);
    }
}

// The value is the decoded text and not the token: raw strings keep their inner quotes and
// backslashes, while the `\t` of an ordinary string becomes a tab. Byte strings, C strings and
// characters are refused although they are literals too, and so is a string in real parentheses,
// with the error at the group, token 0. Anything after one good literal is an error at the first
// extra token, index 1, and that includes a lone trailing comma.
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
    // The comma is token 1 of the input and the group has index 7, so the expected span proves
    // that the position comes from the leftover token itself.
    EXPECT_EQ(leftover.error(), (Error{"unexpected token", Span::input(1)}));
}

TEST(ExpandTest, ParseFailureIsTheWholeAnswer) {
    for (Macro m : kAllMacros) {
        const Expansion e = expand(m, input_tokens("\"a\" ,"), Environment{});
        ASSERT_EQ(e.segments.size(), 1u) << macro_name(m);
        // The input is a string and then a comma. The macro that starts with a name already fails
        // at the string, while the four that take a path accept the string and fail at the comma.
        const std::string expected = m == Macro::EnvMetaConsts ? "expected identifier" : "unexpected token";
        EXPECT_EQ(std::get<Error>(e.segments[0]).message, expected);
    }
}

TEST(ExpandTest, TestMacrosRunEveryGeneratorInOrder) {
    // The directory does not exist, so opening the file fails with error 2 and the order of the
    // generators can be seen without a real file.
    const Environment env{std::string("/nonexistent")};
    const Expansion dispatch = expand(Macro::SynthDispatchHostFnTests, input_tokens("\"env.json\""), env);
    const Expansion memory = expand(Macro::LinearMemoryHostFnTests, input_tokens("\"env.json\""), env);
    // Only the first linear-memory generator reads the file; the families follow it.
    const std::vector<std::string> memory_order = {
        "error reading file 'env.json': No such file or directory (os error 2)",
        "test_calling_map_new_from_linear_memory_with_good_slices_ok",
        "test_calling_map_new_from_linear_memory_with_good_val_data_ok",
        "test_calling_bytes_new_from_linear_memory_with_good_inputs_ok"};
    // The file is read once, and each of the three answers with its error.
    ASSERT_EQ(dispatch.segments.size(), 3u);
    for (const Segment& s : dispatch.segments) {
        EXPECT_EQ(
            std::get<Error>(s),
            (Error{"error reading file 'env.json': No such file or directory (os error 2)", Span::input(0)}));
    }
    // Reduces each segment to one string: the message of an error, or the token at index 3 of
    // generated code, where the name of the first test function stands. Code with fewer than four
    // tokens gives an empty string, which matches none of the expected entries.
    std::vector<std::string> memory_firsts;
    for (const Segment& s : memory.segments) {
        const Code* c = std::get_if<Code>(&s);
        const TokenStream t = c ? testing::tokens_of(*c) : TokenStream{};
        memory_firsts.push_back(!c ? std::get<Error>(s).message : t.size() > 3 ? t[3].text : "");
    }
    EXPECT_EQ(memory_firsts, memory_order);
}

// The path literal that names `path` exactly, as rustc reads it back.
std::optional<std::string> tracked_path(const Expansion& e) {
    if (e.segments.empty()) return std::nullopt;
    // Only the last segment is looked at, so an include that stands anywhere else gives no path.
    const Code* code = std::get_if<Code>(&e.segments.back());
    if (!code) return std::nullopt;
    const TokenStream last = testing::tokens_of(*code);
    // The sample has ten tokens, of which the group around the path is the ninth and the semicolon
    // the tenth. The loop compares the first eight one by one; the group is then opened
    // separately, since its path differs from one expansion to the next.
    const TokenStream shape = testing::code_tokens("const _: &[u8] = include_bytes!(\"x\");");
    if (last.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i + 2 < shape.size(); ++i) {
        if (!(last[i] == shape[i])) return std::nullopt;
    }
    const TokenTree& group = last[shape.size() - 2];
    if (!group.is_group() || group.stream.size() != 1) return std::nullopt;
    // Decodes the literal, so the caller compares the path itself and not one way of escaping it.
    return string_literal_value(group.stream[0].text);
}

TEST(ExpandTest, EveryExpansionThatLoadedTheFileTracksItOnceAtTheEnd) {
    testing::TempDir dir;
    // A name with a space, quotes, a backslash, a two-byte character and a tab, which survives
    // only if the path is escaped properly when it is written into the generated literal.
    const std::string odd = "sp ace \"quoted\" back\\slash \xC3\xA9\tt.json";
    dir.write("env.json", R"({"modules": [{"name": "m", "export": "x", "functions": [
        {"export": "_", "name": "bytes_new_from_linear_memory", "args": [], "return": "BytesObject"}]}]})");
    dir.write(odd, R"({"modules": []})");
    // Valid JSON whose records load, but the generator refuses the function afterwards, so loading
    // and generating part ways here.
    dir.write("bad-export.json", R"({"modules": [{"name": "m", "export": "x", "functions": [
        {"export": "0", "name": "f", "args": [], "return": "Void"}]}]})");
    // Cut off inside the list, so the file can be opened but not loaded.
    dir.write("syntax.json", "{\"modules\": [");
    const Environment env{dir.str()};
    const std::string env_json = dir.str() + "/env.json";
    // An empty tracked means that no segment may include a file at all.
    struct Case {
        Macro macro;
        std::string input;
        std::optional<std::string> tracked;
    } cases[] = {
        {Macro::CallMacroWithAllHostFunctions, "\"env.json\"", env_json},
        {Macro::SynthWasmExprType, "\"env.json\"", env_json},
        {Macro::SynthDispatchHostFnTests, "\"env.json\"", env_json},
        {Macro::LinearMemoryHostFnTests, "\"env.json\"", env_json},
        // Absolute paths are named as written, relative ones after the manifest directory.
        {Macro::CallMacroWithAllHostFunctions, "\"" + env_json + "\"", env_json},
        {Macro::CallMacroWithAllHostFunctions, "r#\"" + odd + "\"#", dir.str() + "/" + odd},
        // A file that the generator refuses after loading it is still tracked.
        {Macro::CallMacroWithAllHostFunctions, "\"bad-export.json\"", dir.str() + "/bad-export.json"},
        // Nothing loaded, nothing tracked: the build fails on the error anyway.
        {Macro::CallMacroWithAllHostFunctions, "\"missing.json\"", std::nullopt},
        {Macro::SynthDispatchHostFnTests, "\"syntax.json\"", std::nullopt},
        {Macro::LinearMemoryHostFnTests, "\"missing.json\"", std::nullopt},
        {Macro::EnvMetaConsts, "ledger_protocol_version: 21, pre_release_version: 0,", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(macro_name(c.macro)) + " " + c.input);
        const Expansion e = expand(c.macro, input_tokens(c.input), env);
        EXPECT_EQ(tracked_path(e), c.tracked);
        // Counts over all segments, because tracked_path sees just the last one and would miss a
        // second include further up. The dispatch macro is the telling case: three generators use
        // the file, yet one item is expected.
        std::size_t items = 0;
        for (const Segment& s : e.segments) {
            const Code* code = std::get_if<Code>(&s);
            if (code && code->text().find("include_bytes") != std::string::npos) ++items;
        }
        EXPECT_EQ(items, c.tracked ? 1u : 0u);
    }
}

TEST(ExpandTest, TrackedPathsAreAbsoluteAndUtf8) {
    testing::TempDir dir;
    dir.write("env.json", R"({"modules": []})");
    // The byte E9 alone is not valid UTF-8, although a directory may carry it in its name.
    dir.write("caf\xE9/env.json", R"({"modules": []})");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Expands with the manifest directory given as `.`, so the result depends on the working
    // directory of the process. That directory is changed before the call and put back after it,
    // since other tests share it.
    const auto relative_to = [&](const std::filesystem::path& where) {
        std::filesystem::current_path(where);
        Expansion e = expand(Macro::CallMacroWithAllHostFunctions, input_tokens("\"env.json\""),
                             Environment{std::string(".")});
        std::filesystem::current_path(cwd);
        return e;
    };
    const Expansion relative = relative_to(dir.path());
    // The working directory, the `.` and the file name are joined as they are, without folding the
    // `/./` away.
    EXPECT_EQ(tracked_path(relative), dir.str() + "/./env.json");
    // A path that no string literal can hold is not tracked; the code still stands.
    const Expansion latin1 = relative_to(dir.path() / "caf\xE9");
    ASSERT_EQ(latin1.segments.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Code>(latin1.segments[0]));
}

TEST(ExpandTest, AnUnusableListFileLeavesAStandInListMacro) {
    testing::TempDir dir;
    dir.write("bad-export.json", R"({"modules": [{"name": "m", "export": "x", "functions": [
        {"export": "0", "name": "f", "args": [], "return": "Void"}]}]})");
    const TokenStream stand_in = testing::code_tokens(R"(
        #[doc(hidden)]
        #[macro_export]
        macro_rules! _call_macro_with_all_host_functions { ($($_:tt)*) => {}; }
        pub use _call_macro_with_all_host_functions as call_macro_with_all_host_functions;)");
    for (const char* input : {"\"missing.json\"", "\"bad-export.json\""}) {
        SCOPED_TRACE(input);
        const Expansion e =
            expand(Macro::CallMacroWithAllHostFunctions, input_tokens(input), Environment{dir.str()});
        ASSERT_GE(e.segments.size(), 2u);
        // The error points at the path literal, the only token of the invocation.
        EXPECT_EQ(std::get<Error>(e.segments[0]).span, Span::input(0));
        EXPECT_EQ(testing::tokens_of(std::get<Code>(e.segments[1])), stand_in);
    }
    // A grammar error is about the invocation, not the file: the error alone.
    EXPECT_EQ(expand(Macro::CallMacroWithAllHostFunctions, input_tokens("b\"env.json\""), Environment{})
                  .segments.size(),
              1u);
}

TEST(ExpandTest, CompileErrorTokensCarryTheErrorSpan) {
    const Error e{"no \"such\" file", Span::input(3)};
    const TokenStream t = e.to_tokens();
    // The message holds quotes, so the expected literal shows them escaped once more.
    TokenStream expected = testing::code_tokens("::core::compile_error!{\"no \\\"such\\\" file\"}");
    // Sets the span on the outer tokens and on those one group down. That reaches every token,
    // because the braces hold just the string literal.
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
    // Checks both directions for each macro, so a name that is changed in one lookup but not in
    // the other is caught here.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(macro_name(kAllMacros[i]), names[i]);
        EXPECT_EQ(macro_by_name(names[i]), kAllMacros[i]);
    }
    // An unknown name gives an empty result rather than an abort.
    EXPECT_EQ(macro_by_name("generate_everything"), std::nullopt);
}

}  // namespace
}  // namespace kem
