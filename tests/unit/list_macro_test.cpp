// The checked list macro of every host function.
#include "generators.hpp"
#include "test_support.hpp"
#include "tokens/literal.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using testing::code_tokens;
using testing::module_json;
using testing::TempDir;

constexpr const char* kExample =
    R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [{"name": "a", "type": "U32Val"}], "return": "Void", "min_supported_protocol": 20}]}]})";

// The list macro around the given module fragments.
std::string list_macro(const std::string& modules) {
    // The frame around the fragments is the same in each test, so a test spells out only the part
    // that depends on its JSON. The result is turned into tokens before it is compared, which
    // makes the spacing in these strings irrelevant.
    return "#[doc(hidden)] #[macro_export] macro_rules! _call_macro_with_all_host_functions { "
           "{$macro_to_call_back:ident} => { $macro_to_call_back! { " +
           modules +
           " } }; } pub use _call_macro_with_all_host_functions as call_macro_with_all_host_functions;";
}

// GoogleTest builds a new fixture for each test, so each one works in its own directory and no
// env.json is carried over.
class ListMacroTest : public ::testing::Test {
protected:
    // Writes the JSON to disk and runs the generator on it, as if a macro call had named the file.
    // The literal holds the bare name and the environment supplies the directory, which is why the
    // expected messages say 'env.json' and not a full path.
    Result<TokenStream> generate_from(const std::string& json) {
        dir_.write("env.json", json);
        const PathLiteral literal{Span::input(0), "env.json"};
        const Environment env{dir_.str()};
        return testing::tokens_of(call_macro_with_all_host_functions::generate(EnvFile(literal, env)));
    }
    std::string error_from(const std::string& json) {
        const Result<TokenStream> r = generate_from(json);
        // Returned as ordinary text so that an unexpected success shows up as a mismatch against
        // the wanted message.
        if (r.ok()) return "(no error)";
        // Errors must point at the path literal, which generate_from gives span index 0; each test
        // that goes through this helper checks that as well.
        EXPECT_EQ(r.error().span, Span::input(0));
        return r.error().message;
    }
    TempDir dir_;
};

TEST_F(ListMacroTest, ExampleFileGivesTheDocumentedMacro) {
    const Result<TokenStream> r = generate_from(kExample);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The two slots after the export name are the lowest and highest protocol. The file sets only
    // the lowest, so the second stays empty but keeps its comma: `20u32, ,`.
    EXPECT_EQ(r.value(),
              code_tokens(list_macro(R"(mod m "x" { { "_", 20u32, , fn f(a: U32Val) -> Void } })")));
}

TEST_F(ListMacroTest, FragmentsFollowTheFileInOrderWithTheirOptionalParts) {
    // Names are out of alphabetical order on purpose of the check: sorting modules, functions or
    // arguments would break the match. An empty `docs` and a null one both give no doc attribute,
    // and a null protocol counts as absent. A protocol of 0 is not absent, though, and must appear
    // as `0u32`; 4294967295 is the largest value that fits a u32.
    const Result<TokenStream> r = generate_from(R"({"modules": [
        {"name": "zeta", "export": "z", "functions": [
            {"export": "_", "name": "last", "args": [{"name": "b", "type": "Val"}, {"name": "a", "type": "i64"}],
             "return": "Bool", "docs": "Second.", "max_supported_protocol": 22},
            {"export": "0", "name": "first", "args": [], "return": "Void", "docs": "",
             "min_supported_protocol": 0, "max_supported_protocol": 4294967295}]},
        {"name": "alpha", "export": "a", "functions": []},
        {"name": "r#mod", "export": "m", "functions": [
            {"export": "_", "name": "r#fn", "args": [], "return": "Void", "docs": null,
             "min_supported_protocol": null}]}]})");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), code_tokens(list_macro(
                             R"(mod zeta "z" {
                                    #[doc = "Second."] { "_", , 22u32, fn last(b: Val, a: i64) -> Bool }
                                    { "0", 0u32, 4294967295u32, fn first() -> Void }
                                }
                                mod alpha "a" { }
                                mod r#mod "m" { { "_", , , fn r#fn() -> Void } })")));
}

TEST_F(ListMacroTest, NamesOfNewerUnicodeLettersAreIdentifiers) {
    // Letters that rustc takes in identifiers since Unicode 16.0 (Garay) and 17.0 (Sidetic).
    const std::string garay_a = "\xf0\x90\xb5\x90";  // U+10D50
    // A hex escape takes in each hex digit that follows it, so an `f` typed straight after `\x91`
    // would change the byte. The name's `f` therefore comes from a separate literal below.
    const std::string garay_b = "\xf0\x90\xb5\x91";  // U+10D51
    const std::string sidetic = "\xf0\x90\xa5\x80";  // U+10940
    // The letters are tried both at the start of a name, as in the function, argument and return
    // type, and after an ASCII letter, as in the module and argument type. Unicode treats these
    // two positions as separate properties.
    const Result<TokenStream> r =
        generate_from(R"({"modules": [{"name": "m)" + garay_a +
                      R"(", "export": "x", "functions": [{"export": "_", "name": ")" + garay_b +
                      R"(f", "args": [{"name": ")" + sidetic + R"(", "type": "T)" + garay_a +
                      R"("}], "return": ")" + garay_a + R"("}]}]})");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(),
              code_tokens(list_macro("mod m" + garay_a + R"( "x" { { "_", , , fn )" + garay_b + "f(" +
                                     sidetic + ": T" + garay_a + ") -> " + garay_a + " } }")));
}

// An empty list is valid input: the macro is still produced, and it calls back with nothing
// between the braces.
TEST_F(ListMacroTest, NoModulesCallsBackWithAnEmptyGroup) {
    const Result<TokenStream> r = generate_from(R"({"modules": []})");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), code_tokens(list_macro("")));
}

TEST_F(ListMacroTest, DocsArriveAsAStringLiteralOfTheExactText) {
    // This is the decoded text; the JSON below spells the same characters with JSON escapes or as
    // plain UTF-8. The two must be changed together.
    const std::string docs = "Says \"hi\" \\ C:\\path\nnext line\ttab\r\x01 Grüße, 日本語, ünïcödé \u2066 ok";
    std::string json =
        R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f",)"
        R"( "args": [], "return": "Void", "docs": "Says \"hi\" \\ C:\\path\nnext line\ttab\r\u0001)"
        " Grüße, 日本語, ünïcödé \\u2066 ok\"}]}]}";
    const Result<TokenStream> r = generate_from(json);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Read the literal back out of the printed text, as rustc would.
    const TokenStream reread = code_tokens(to_string(r.value()));
    std::optional<std::string> found;
    // Groups waiting to be searched; the doc attribute sits several levels down inside the macro
    // body.
    std::vector<const TokenStream*> todo{&reread};
    while (!todo.empty() && !found) {
        const TokenStream* ts = todo.back();
        todo.pop_back();
        // Written as `i + 2 < size` because `size - 2` would wrap around for streams shorter than
        // two tokens. The search wants `doc`, `=` and a literal in a row, so the `#[doc(hidden)]`
        // on the macro itself does not match.
        for (std::size_t i = 0; i + 2 < ts->size(); ++i) {
            const TokenTree& t = (*ts)[i];
            if (t.is_ident() && t.text == "doc" && (*ts)[i + 1].is_punct('=')) {
                found = string_literal_value((*ts)[i + 2].text);
            }
        }
        for (const TokenTree& t : *ts) {
            if (t.is_group()) todo.push_back(&t.stream);
        }
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, docs);
}

// Tests both sides of the limit: 4032 functions pass, and one more is refused with the actual
// count in the message.
TEST_F(ListMacroTest, ModuleSizeLimit) {
    const Result<TokenStream> full = generate_from("{\"modules\": [" + module_json("m", "x", 4032) + "]}");
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_EQ(error_from("{\"modules\": [" + module_json("big", "x", 4033) + "]}"),
              "too many functions in module 'big' in 'env.json': have 4033, limit is 4032");
}

TEST_F(ListMacroTest, ExportNamesFollowThePositionInTheModule) {
    // Builds a module that ends at `pos`, so the functions before it are correct and the wrong
    // name is the first fault met. The needle includes the function name, which ties the match to
    // that one entry. If module_json changed its spacing, find would fail and replace would throw
    // std::out_of_range.
    auto with_export_at = [](std::size_t pos, const std::string& wrong) {
        std::string m = module_json("m", "x", pos + 1);
        const std::string needle =
            "\"export\": \"" + testing::export_at(pos) + "\", \"name\": \"f" + std::to_string(pos) + "\"";
        m.replace(m.find(needle), needle.size(),
                  "\"export\": \"" + wrong + "\", \"name\": \"f" + std::to_string(pos) + "\"");
        return "{\"modules\": [" + m + "]}";
    };
    EXPECT_EQ(error_from(with_export_at(0, "0")),
              "unexpected host function export-name in 'env.json': m.f0 uses '0' but expected '_'");
    // Names depend on position: 63 is the first with two characters, `__`, and 126 is where the
    // first character moves on, giving `0_`.
    EXPECT_EQ(error_from(with_export_at(63, "_0")),
              "unexpected host function export-name in 'env.json': m.f63 uses '_0' but expected '__'");
    EXPECT_EQ(error_from(with_export_at(126, "__")),
              "unexpected host function export-name in 'env.json': m.f126 uses '__' but expected '0_'");
    const Result<TokenStream> ok = generate_from("{\"modules\": [" + module_json("m", "x", 127) + "]}");
    EXPECT_TRUE(ok.ok());
}

TEST_F(ListMacroTest, FullExportNamesAreUniqueAcrossModules) {
    // The compared name is the module's export, a dot and the function's export. Both modules use
    // `x`, so `x._` occurs twice; the message names the later user first. With `x` and `y` the
    // same function exports may repeat.
    EXPECT_EQ(
        error_from("{\"modules\": [" + module_json("one", "x", 1) + ", " + module_json("two", "x", 1) + "]}"),
        "duplicate host function export-name in 'env.json': 'x._' used by both 'two.f0' and 'one.f0'");
    const Result<TokenStream> ok = generate_from("{\"modules\": [" + module_json("one", "x", 3) + ", " +
                                                 module_json("two", "y", 3) + "]}");
    EXPECT_TRUE(ok.ok()) << ok.error().message;
}

TEST_F(ListMacroTest, ChecksComeFirstAndStopAtTheFirstFailure) {
    // Modules are checked in file order: the first module's fault wins.
    std::string bad_first = module_json("a", "x", 1);
    // Swaps the first `"_"`, the export of the first function, for a wrong name of equal length.
    // The second module is too large, but that must not be reported.
    bad_first.replace(bad_first.find("\"_\""), 3, "\"0\"");
    EXPECT_EQ(error_from("{\"modules\": [" + bad_first + ", " + module_json("b", "y", 4033) + "]}"),
              "unexpected host function export-name in 'env.json': a.f0 uses '0' but expected '_'");
    // The size check comes before any function of the module is looked at.
    std::string big = module_json("b", "y", 4033);
    // Here one module has both faults, and the size message must win over the wrong export name.
    big.replace(big.find("\"_\""), 3, "\"0\"");
    EXPECT_EQ(error_from("{\"modules\": [" + big + "]}"),
              "too many functions in module 'b' in 'env.json': have 4033, limit is 4032");
}

TEST_F(ListMacroTest, LoadErrorsPassThroughUnchanged) {
    // Column 34, counted from 1, is the colon right after the second `"name"`. The loader's
    // message arrives with nothing added by the generator.
    EXPECT_EQ(error_from("{\"modules\": [{\"name\": \"m\", \"name\": \"n\"}]}"),
              "error parsing file 'env.json': duplicate field `name` at line 1 column 34");
}

TEST_F(ListMacroTest, InvalidIdentifierFromTheFileAborts) {
    // A bad identifier leaves through an Abort exception and not through the Result, so error_from
    // cannot be used here. If nothing is thrown, FAIL ends the test with a failure.
    try {
        (void)generate_from(R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_",
            "name": "not valid", "args": [], "return": "Void"}]}]})");
        FAIL() << "no abort";
    } catch (const Abort& a) {
        EXPECT_EQ(std::string(a.what()), "`\"not valid\"` is not a valid identifier");
    }
}

TEST_F(ListMacroTest, OutputIsTheSameOnEveryRun) {
    const std::string json =
        "{\"modules\": [" + module_json("m", "x", 300) + ", " + module_json("n", "y", 5) + "]}";
    const Result<TokenStream> a = generate_from(json);
    const Result<TokenStream> b = generate_from(json);
    ASSERT_TRUE(a.ok() && b.ok());
    // Compares printed text, so a difference in order or spelling between the two runs would show.
    EXPECT_EQ(to_string(a.value()), to_string(b.value()));
}

}  // namespace
}  // namespace kem
