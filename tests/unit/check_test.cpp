// The linter of interface description files: every problem, once, at its place.
#include <fcntl.h>

#include <string>
#include <vector>

#include "generators.hpp"
#include "lint.hpp"
#include "test_support.hpp"

namespace kem {
namespace {

using lint::check_document;
using lint::Diagnostic;
using lint::Severity;

// Renders the diagnostics in the order the linter returns them. The file name goes in twice:
// check_document uses it inside messages (`in 'env.json'`), format in front of the position.
std::vector<std::string> lines_of(std::string_view document) {
    std::vector<std::string> out;
    for (const Diagnostic& d : check_document(document, "env.json"))
        out.push_back(lint::format(d, "env.json"));
    return out;
}

// One document and the complete list of lines expected for it, in order; an empty list means the
// linter must stay silent. The name becomes part of the test's name, so it has to be unique in its
// suite and made of letters, digits and underscores.
struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the name instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state; the suites Files, Names, Warnings and Positions all feed their cases to the one
// test below.
class CheckTest : public ::testing::TestWithParam<Case> {};

// Whole lists are compared, so a missing, extra, repeated or reordered diagnostic fails as much as
// a wrong column. The document is printed on failure to let the columns be counted.
TEST_P(CheckTest, ReportsEveryProblemAtItsPlace) {
    EXPECT_EQ(lines_of(GetParam().document), GetParam().expected) << GetParam().document;
}

// Replaces GoogleTest's default numbering, so a case can be picked with a filter by its name.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// One function per line, inside one module; line 1 holds the module.
std::string module_of(const std::vector<std::string>& functions, std::string_view module = "m",
                      std::string_view export_name = "x") {
    std::string out = "{\"modules\": [{\"name\": \"" + std::string(module) + "\", \"export\": \"" +
                      std::string(export_name) + "\", \"functions\": [";
    // The comma ends the previous line, so each record starts at column 1 and functions[i] stands
    // on line i + 2.
    for (std::size_t i = 0; i < functions.size(); ++i) out += (i ? ",\n" : "\n") + functions[i];
    return out + "\n]}]}";
}

// With a one-character export name, the export value is at column 12 and the name at column 25.
// With a one-character name as well, the first key in rest is at column 60; `get ledger` is nine
// longer and moves it to 69. rest is pasted in after the return type and must bring its own
// leading comma.
std::string fn(std::string_view export_name, std::string_view name, std::string_view rest = "") {
    return "{\"export\": \"" + std::string(export_name) + "\", \"name\": \"" + std::string(name) +
           "\", \"args\": [], \"return\": \"Void\"" + std::string(rest) + "}";
}

// Exports are expected to run `_`, `0`, `1` and so on by position, not by what the previous record
// used: for `0`, `0`, `2`, `9` the second is right and the other three are reported. A record that
// cannot be read still takes its position but is not checked for numbering. In
// RecordFaultsAreReportedAndSkipped, `m` and `n` therefore get no numbering error, while `o` at
// the ninth place is right with `7` and `p` at the tenth should have `8`. After a syntax error the
// misnumbered `0` goes unmentioned.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckTest,
    ::testing::Values(
        Case{"CleanFileSaysNothing",
             module_of({fn("_", "f", ", \"docs\": \"d\", \"min_supported_protocol\": 20"), fn("0", "g")}),
             {}},
        Case{"MisnumberedSpacedAndMisspelled",
             module_of({fn("_", "obj_cmp"), fn("1", "get ledger", ", \"min_suported_protocol\": 20")}),
             {"env.json:3:12: error: unexpected host function export-name in 'env.json': m.get ledger uses "
              "'1' "
              "but expected '0'",
              "env.json:3:25: error: `\"get ledger\"` is not a valid identifier",
              "env.json:3:69: warning: unknown field `min_suported_protocol` is ignored; did you mean "
              "`min_supported_protocol`?"}},
        Case{"EveryMisnumberedExportAndNoCascade",
             module_of({fn("0", "a"), fn("0", "b"), fn("2", "c"), fn("9", "d")}),
             {"env.json:2:12: error: unexpected host function export-name in 'env.json': m.a uses '0' but "
              "expected '_'",
              "env.json:4:12: error: unexpected host function export-name in 'env.json': m.c uses '2' but "
              "expected '1'",
              "env.json:5:12: error: unexpected host function export-name in 'env.json': m.d uses '9' but "
              "expected '2'"}},
        Case{"EveryDuplicateExportAcrossModules",
             "{\"modules\": [\n"
             "{\"name\": \"a\", \"export\": \"x\", \"functions\": [" +
                 fn("_", "f") + ", " + fn("0", "g") + "]},\n" +
                 "{\"name\": \"b\", \"export\": \"y\", \"functions\": [" + fn("_", "h") + "]},\n" +
                 "{\"name\": \"c\", \"export\": \"x\", \"functions\": [" + fn("_", "i") + ", " +
                 fn("0", "j") + "]}\n]}",
             {"env.json:4:55: error: duplicate host function export-name in 'env.json': 'x._' used by both "
              "'c.i' "
              "and 'a.f'",
              "env.json:4:115: error: duplicate host function export-name in 'env.json': 'x.0' used by both "
              "'c.j' and 'a.g'"}},
        Case{"RecordFaultsAreReportedAndSkipped",
             module_of(
                 {"{\"export\": \"_\", \"name\": 5, \"args\": [], \"return\": \"Void\"}",
                  "{\"export\": \"0\", \"name\": \"g\", \"args\": []}",
                  "{\"export\": \"1\", \"name\": \"h\", \"name\": \"i\", \"args\": [], \"return\": \"Void\"}",
                  "[\"2\", \"k\", [[\"a\"]], \"Void\"]",
                  "[\"3\", \"l\", [], \"Void\", null, null, null, 7, 8]", "\"5\"",
                  fn("4", "m", ", \"max_supported_protocol\": 4294967296"),
                  fn("7", "n", ", \"min_supported_protocol\": 1.5, \"docs\": {\"a\": []}"),
                  // Each record above still holds its position.
                  fn("7", "o"), fn("9", "p")}),
             {"env.json:2:25: error: invalid type: integer `5`, expected a string",
              "env.json:3:1: error: missing field `return`", "env.json:4:30: error: duplicate field `name`",
              "env.json:5:1: error: invalid length 4, expected struct Function with 7 elements",
              "env.json:5:13: error: invalid length 1, expected struct Arg with 2 elements",
              "env.json:6:42: error: trailing characters",
              "env.json:7:1: error: invalid type: string \"5\", expected struct Function",
              "env.json:8:86: error: invalid value: integer `4294967296`, expected u32",
              "env.json:9:86: error: invalid type: floating point `1.5`, expected u32",
              "env.json:9:99: error: invalid type: map, expected a string",
              "env.json:11:12: error: unexpected host function export-name in 'env.json': m.p uses '9' but "
              "expected '8'"}},
        Case{"SyntaxErrorEndsTheReading",
             "{\"modules\": [{\"name\": 5, \"export\": \"x\", \"functions\": [\n" + fn("0", "f") +
                 "\n]}\n{}]}",
             {"env.json:1:23: error: invalid type: integer `5`, expected a string",
              "env.json:4:1: error: expected `,` or `]`"}},
        Case{"WrongTypeBeforeASyntaxError",
             "{\"modules\": [{\"name\": [1 2]}]}",
             {"env.json:1:23: error: invalid type: sequence, expected a string",
              "env.json:1:26: error: expected `,` or `]`"}},
        Case{"EmptyDocument", "", {"env.json:1:1: error: EOF while parsing a value"}},
        Case{"WrongRoot",
             "[{\"modules\": []}]\n",
             {"env.json:1:2: error: invalid type: map, expected a sequence"}}),
    case_name);

// Counted from the opening brace, the name value is 9 bytes on and the type value 21 bytes plus
// the length of the name. In NotIdentifiersAnywhere the brace is at column 38, so `x y` is
// reported at 47 and its type at 62.
std::string arg(std::string_view name, std::string_view type) {
    return "{\"name\": \"" + std::string(name) + "\", \"type\": \"" + std::string(type) + "\"}";
}

// Every name of the file becomes an identifier in some macro's output, some
// also after a prefix; the macros take `_` and keywords, callbacks stumble.
INSTANTIATE_TEST_SUITE_P(
    Names, CheckTest,
    ::testing::Values(
        Case{"NotIdentifiersAnywhere",
             module_of({"{\"export\": \"_\", \"name\": \"\", \"args\": [" + arg("x y", "Vec<u8>") +
                        "], \"return\": \"a::B\"}"},
                       "my-module"),
             {"env.json:1:23: error: `\"my-module\"` is not a valid identifier",
              "env.json:2:25: error: `\"\"` is not a valid identifier",
              "env.json:2:47: error: `\"x y\"` is not a valid identifier",
              "env.json:2:62: error: `\"Vec<u8>\"` is not a valid identifier",
              "env.json:2:85: error: `\"a::B\"` is not a valid identifier"}},
        Case{"RawNamesThatNoPrefixTakes",
             module_of({"{\"export\": \"_\", \"name\": \"r#fn\", \"args\": [" + arg("r#type", "r#T") +
                        "], \"return\": \"Void\"}"},
                       "r#mod"),
             {"env.json:2:25: error: `\"wasm_module_calling_r#fn\"` is not a valid identifier "
              "(generate_synth_dispatch_host_fn_tests makes it from this function name)",
              "env.json:2:69: error: `\"Exprr#T\"` is not a valid identifier (generate_synth_wasm_expr_type "
              "makes it from this type name)"}},
        Case{"UnderscoreAndKeywords",
             module_of({"{\"export\": \"_\", \"name\": \"_\", \"args\": [" + arg("type", "Self") + ", " +
                            arg("_", "U32Val") + "], \"return\": \"Void\"}",
                        fn("0", "match")},
                       "self"),
             {"env.json:1:23: warning: `self` is a keyword: the macros take it, but code that uses it as a "
              "name "
              "does not compile",
              "env.json:2:25: warning: `_` as a name: the macros take it, but a callback's `$x:ident` does "
              "not "
              "match it",
              "env.json:2:48: warning: `type` is a keyword: the macros take it, but code that uses it as a "
              "name "
              "does not compile (write `r#type`)",
              "env.json:2:64: warning: `Self` is a keyword: the macros take it, but code that uses it as a "
              "name "
              "does not compile",
              "env.json:2:82: warning: `_` as a name: the macros take it, but a callback's `$x:ident` does "
              "not "
              "match it",
              "env.json:3:25: warning: `match` is a keyword: the macros take it, but code that uses it as a "
              "name "
              "does not compile"}},
        Case{"NonAsciiIdentifiersAreFine",
             module_of({"{\"export\": \"_\", \"name\": \"größe\", \"args\": [" + arg("日本", "U32Val") +
                        "], \"return\": \"Void\"}"}),
             {}}),
    case_name);

// What the macros take but is most likely a slip.
INSTANTIATE_TEST_SUITE_P(
    Warnings, CheckTest,
    ::testing::Values(
        Case{"UnknownKeysInEveryRecord",
             "{\"module\": 1, \"modules\": [{\"nmae\": \"m\", \"name\": \"m\", \"export\": \"x\", "
             "\"functions\": [\n" +
                 fn("_", "f", ", \"argz\": [], \"comment\": \"why\", \"max_supported_protocl\": 3") +
                 ",\n{\"export\": \"0\", \"name\": \"g\", \"args\": [{\"name\": \"a\", \"typ\": 1, "
                 "\"type\": \"T\"}], \"return\": \"Void\", \"Docs\": \"\"}\n]}]}",
             {"env.json:1:2: warning: unknown field `module` is ignored; did you mean `modules`?",
              "env.json:1:28: warning: unknown field `nmae` is ignored; did you mean `name`?",
              "env.json:2:60: warning: unknown field `argz` is ignored; did you mean `args`?",
              "env.json:2:72: warning: unknown field `comment` is ignored",
              "env.json:2:90: warning: unknown field `max_supported_protocl` is ignored; did you mean "
              "`max_supported_protocol`?",
              "env.json:3:53: warning: unknown field `typ` is ignored; did you mean `type`?",
              "env.json:3:96: warning: unknown field `Docs` is ignored; did you mean `docs`?"}},
        Case{
            "DuplicateNames",
            "{\"modules\": [\n{\"name\": \"a\", \"export\": \"x\", \"functions\": [" + fn("_", "f") + ", " +
                fn("0", "f") + "]},\n{\"name\": \"a\", \"export\": \"y\", \"functions\": [" +
                "{\"export\": \"_\", \"name\": \"f\", \"args\": [" + arg("p", "T") + ", " + arg("p", "T") +
                "], \"return\": \"Void\"}]}\n]}",
            {"env.json:2:128: warning: duplicate function name `f` (first in module `a` at line 2 column 68)",
             "env.json:3:10: warning: duplicate module name `a` (first at line 2 column 10)",
             "env.json:3:68: warning: duplicate function name `f` (first in module `a` at line 2 column 68)",
             "env.json:3:119: warning: duplicate argument name `p` in function `f` (first at line 3 column "
             "91)"}},
        Case{"ProtocolBoundsTheWrongWayRound",
             module_of({fn("_", "f", ", \"min_supported_protocol\": 22, \"max_supported_protocol\": 21"),
                        fn("0", "g", ", \"min_supported_protocol\": 21, \"max_supported_protocol\": 21")}),
             {"env.json:2:86: warning: min_supported_protocol 22 is above max_supported_protocol 21: the "
              "function is in no protocol"}}),
    case_name);

// Positions count bytes from the last newline, whatever the line ending and
// the characters before; a message stays on one line whatever the file holds.
INSTANTIATE_TEST_SUITE_P(
    Positions, CheckTest,
    ::testing::Values(
        Case{"CrLfAndNonAscii",
             "{\"modules\": [\r\n{\"name\": \"m\", \"export\": \"\xc3\xa9\", \"functions\": [\r\n"
             "{\"docs\": \"\xe6\x97\xa5\xe6\x9c\xac\", \"export\": \"0\", \"name\": \"f\", \"args\": [], "
             "\"return\": \"Void\"}]}]}",
             {"env.json:3:30: error: unexpected host function export-name in 'env.json': m.f uses '0' but "
              "expected '_'"}},
        Case{
            "ControlCharactersEscaped",
            module_of({fn("\\n\\u0007", "f")}, "m", "\\t"),
            {"env.json:2:12: error: unexpected host function export-name in 'env.json': m.f uses '\\n\\u{7}' "
             "but expected '_'"}}),
    case_name);

// What the list macro refuses a file for, the linter reports in the same words.
TEST(CheckAgreement, ListMacroFailuresAreAmongTheErrors) {
    // Each document must be one that the list macro refuses: wrong numbering, a shared export, one
    // function over the limit, a negative protocol, a short or incomplete record, a bad
    // identifier, and text after the end.
    const std::string documents[] = {
        module_of({fn("0", "f")}),
        module_of({fn("_", "f"), fn("1", "g")}),
        "{\"modules\": [" + testing::module_json("a", "x", 2) + ", " + testing::module_json("b", "x", 1) +
            "]}",
        "{\"modules\": [" + testing::module_json("a", "x", 4033) + "]}",
        module_of({fn("_", "f", ", \"min_supported_protocol\": -1")}),
        module_of({"[\"_\", \"f\", [], \"Void\"]"}),
        module_of({fn("_", "f"), "{\"export\": \"0\"}"}),
        module_of({fn("_", "not valid")}),
        module_of({fn("_", "f")}, "m", "x") + " x",
    };
    // The generator reads its input from a file while the linter takes the text itself, so the
    // same bytes are given to both.
    testing::TempDir dir;
    for (const std::string& document : documents) {
        // The name stays the same for every document, because it appears in the messages that are
        // compared.
        dir.write("env.json", document);
        std::string refusal;
        // A refusal can arrive as a failed Result or as a thrown Abort; both ways end with the
        // bare message in refusal.
        try {
            const PathLiteral literal{Span::call_site(), "env.json"};
            const Environment env{dir.str()};
            const Result<Code> r = call_macro_with_all_host_functions::generate(EnvFile(literal, env));
            // An accepted document has no error to read, so the test stops here instead of going
            // on to r.error().
            ASSERT_FALSE(r.ok()) << document;
            refusal = r.error().message;
        } catch (const Abort& a) {
            refusal = a.what();
        }
        // A reader's message carries its position; the linter puts it in front.
        static constexpr std::string_view kParsing = "error parsing file 'env.json': ";
        if (refusal.rfind(kParsing, 0) == 0)
            refusal = refusal.substr(kParsing.size(), refusal.rfind(" at line ") - kParsing.size());
        std::vector<std::string> errors;
        for (const Diagnostic& d : check_document(document, "env.json")) {
            // Warnings are left out, so a refusal that the linter merely warns about fails the
            // test.
            if (d.severity == Severity::Error) errors.push_back(d.message);
        }
        // The check goes one way: the linter may report further errors, since it does not have to
        // stop at the first.
        EXPECT_NE(std::find(errors.begin(), errors.end(), refusal), errors.end())
            << refusal << "\nnot among " << ::testing::PrintToString(errors);
    }
}

// One function over the limit must not hide other faults: module `a` is both too long and
// misnumbered, and module `b` after it is still checked.
TEST(CheckLimits, EveryModuleOverTheLimitAndTheExportsBelowIt) {
    std::string big = testing::module_json("a", "x", 4033);
    // Both texts are 13 characters long, so no later column moves. Only the first match is
    // replaced, which gives the second function, f1, the export `1` where `0` is due. The search
    // relies on module_json writing exactly this spacing.
    big.replace(big.find("\"export\": \"0\""), 13, "\"export\": \"1\"");
    const std::string document =
        "{\"modules\": [" + big + ",\n" + testing::module_json("b", "y", 4040) + "]}";
    std::vector<Diagnostic> found = check_document(document, "env.json");
    // (Both modules name their functions f0, f1, ...: warnings.)
    std::erase_if(found, [](const Diagnostic& d) { return d.severity == Severity::Warning; });
    // Two limit errors and one misnumbered export. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(found.size(), 3u);
    // The error points at the bracket that opens the function list, the 43rd character of the
    // module record. Module `a` starts at column 14, after `{"modules": [`, which makes 56; module
    // `b` starts its line, which makes 43.
    EXPECT_EQ(found[0],
              (Diagnostic{Severity::Error, 1, 56,
                          "too many functions in module 'a' in 'env.json': have 4033, limit is 4032"}));
    // Only the message is compared here; it stands between the two limit errors because the list
    // follows the order of the file.
    EXPECT_EQ(found[1].message,
              "unexpected host function export-name in 'env.json': a.f1 uses '1' but expected '0'");
    EXPECT_EQ(found[2],
              (Diagnostic{Severity::Error, 2, 43,
                          "too many functions in module 'b' in 'env.json': have 4040, limit is 4032"}));
    // At the limit there is nothing to say.
    EXPECT_TRUE(check_document("{\"modules\": [" + testing::module_json("a", "x", 4032) + "]}", "f").empty());
}

}  // namespace
}  // namespace kem
