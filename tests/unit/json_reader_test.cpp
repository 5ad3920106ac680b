/*
 * Holds several JSON readers to the same answers: the reference reader, the macros' faster reader
 * with its common form, and the linter's reader that records positions. The tables pair documents
 * with the records or the exact message they must give, and nearly all of them go through
 * read_every_way, which reads a document whole and in pieces and returns the reference reading for
 * the caller to judge. Accepted and rejected documents are then given to the linter's reader as
 * well. The tests at the end cover depth limits, large documents, reused storage, long numbers and
 * long strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "json/cursor.hpp"
#include "json/document.hpp"
#include "json/located.hpp"
#include "json/reader.hpp"

namespace {

using kem::Arg;
using kem::Function;
using kem::Module;
using kem::Root;
using namespace std::string_literals;

// A readable form of a Root, so that a mismatch shows where it is.
std::string dump(const Root& root) {
    std::ostringstream out;
    // An absent bound prints as a word, so it cannot be confused with a bound of 0.
    const auto bound = [](const std::optional<std::uint32_t>& b) { return b ? std::to_string(*b) : "none"s; };
    for (const Module& m : root.modules) {
        out << "module " << m.name << " export " << m.export_name << "\n";
        for (const Function& f : m.functions) {
            out << "  fn " << f.export_name << " " << f.name << " -> " << f.return_type << " docs "
                << (f.docs ? "[" + *f.docs + "]" : "none"s) << " protocols "
                << bound(f.min_supported_protocol) << ".." << bound(f.max_supported_protocol) << "\n";
            for (const Arg& a : f.args) out << "    arg " << a.name << ": " << a.type << "\n";
        }
    }
    return out.str();
}

// The document positions below count columns on line 2 of these wrappers.
std::string in_module_list(const std::string& line) { return "{\"modules\": [\n" + line + "\n]}"; }
const std::string kFunctionListHead =
    "{\"modules\": [{\"name\": \"m\", \"export\": \"x\", \"functions\": [\n";
std::string in_function_list(const std::string& line) { return kFunctionListHead + line + "\n]}]}"; }

// The document handed over a few bytes at a time, as a file is read.
class Chunked final : public kem::json::Input {
public:
    // Keeps a view and no copy, so the document must outlive this object. A chunk of 0 would look
    // like the end of the input at the first read.
    Chunked(std::string_view document, std::size_t chunk) : rest_(document), chunk_(chunk) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // Gives the smallest of what is asked for, the chunk size and what is left. Once nothing
        // is left this is 0, which tells the reader that the input has ended.
        const std::size_t n = std::min({size, chunk_, rest_.size()});
        std::copy_n(rest_.data(), n, buffer);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t chunk_;
};

// Turns a reading into one comparable string. The prefix keeps an error apart from a dump, whose
// lines start with a module.
std::string outcome(const std::variant<Root, kem::json::ParseError>& r) {
    if (const auto* e = std::get_if<kem::json::ParseError>(&r)) return "error: " + e->message;
    return dump(std::get<Root>(r));
}

// Reads the document whole and in chunks of several sizes, which must agree
// on every record, message and position; returns the whole reading.
std::variant<Root, kem::json::ParseError> read_every_way(std::string_view document) {
    // The yardstick for all that follows: every other reading is compared with this one, and the
    // caller compares this one with the expected result.
    auto whole = kem::json::read_root(document);
    // The small sizes make the edges fall inside escapes, numbers and characters of several bytes;
    // the largest hands over most of the test documents in one piece.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{4096}, std::size_t{1} << 20}) {
        Chunked input(document, chunk);
        const auto chunked = kem::json::read_root(input);
        // Compares the text first and then, for accepted documents, the records themselves, which
        // also catches a difference that the dump does not show.
        if (outcome(chunked) != outcome(whole) ||
            (std::holds_alternative<Root>(whole) && !(std::get<Root>(chunked) == std::get<Root>(whole)))) {
            // Shows the first 300 characters of each side, as some documents run to thousands of
            // records. The loop then stops, since the other sizes would mostly repeat the same
            // failure.
            ADD_FAILURE() << "read in chunks of " << chunk << " bytes: " << outcome(chunked).substr(0, 300)
                          << "\nread whole: " << outcome(whole).substr(0, 300);
            break;
        }
    }
    // The macros' reader, which takes most files by a faster road, gives the
    // same records and messages whole and from a source, whatever size the
    // source claims (too small a size leaves its rest to the reference).
    const auto as_owned = [](std::variant<kem::doc::Root, kem::json::ParseError> r) {
        if (auto* e = std::get_if<kem::json::ParseError>(&r))
            return std::variant<Root, kem::json::ParseError>(*e);
        return std::variant<Root, kem::json::ParseError>(std::get<kem::doc::Root>(r).to_owned());
    };
    std::vector<std::pair<std::string, std::string>> readings = {
        {"whole", outcome(as_owned(kem::json::read_document(document)))}};
    // No value means that the document is not in the common form, which is no failure by itself.
    // When there is a value, it must match the reference.
    if (std::optional<kem::doc::Root> common = kem::json::read_common(document))
        readings.emplace_back("in the common form", dump(common->to_owned()));
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
        // The claimed size is only a hint. It is tried exact, at half and at 0, so with three
        // chunk sizes the source is read nine times.
        for (const std::size_t claimed : {document.size(), document.size() / 2, std::size_t{0}}) {
            Chunked input(document, chunk);
            readings.emplace_back(
                "from chunks of " + std::to_string(chunk) + ", " + std::to_string(claimed) + " bytes claimed",
                outcome(as_owned(kem::json::read_document(input, claimed))));
        }
    }
    // The label says which way of reading differed, since all of them meet in this one check.
    for (const auto& [how, result] : readings) {
        EXPECT_EQ(result, outcome(whole)) << "the macros' reader, " << how;
    }
    return whole;
}

// Puts the function into the same module, m with export x, that in_function_list writes around a
// line, so the two can be compared.
Root one_function(Function f) { return Root{{Module{"m", "x", {std::move(f)}}}}; }

// The parameters follow the order of the fields when a record is written as an array, and the
// optional ones are absent unless given.
Function function(std::string export_name, std::string name, std::vector<Arg> args, std::string return_type,
                  std::optional<std::string> docs = {}, std::optional<std::uint32_t> min_protocol = {},
                  std::optional<std::uint32_t> max_protocol = {}) {
    Function f;
    f.export_name = std::move(export_name);
    f.name = std::move(name);
    f.args = std::move(args);
    f.return_type = std::move(return_type);
    f.docs = std::move(docs);
    f.min_supported_protocol = min_protocol;
    f.max_supported_protocol = max_protocol;
    return f;
}

// The function meant by the first three accepted documents: one argument, no docs, and a lower
// bound of 20 without an upper one.
Function example_function() { return function("_", "f", {Arg{"a", "U32Val"}}, "Void", {}, 20); }

struct Accepted {
    const char* name;
    std::string document;
    Root expected;
};

// Found by the test library through the type of its argument; without it a failing case would be
// shown as raw bytes.
void PrintTo(const Accepted& c, std::ostream* out) { *out << c.name; }

class AcceptedDocument : public testing::TestWithParam<Accepted> {};

// The dumps are compared first because their difference can be read; the comparison of the records
// then covers anything the dump leaves out.
TEST_P(AcceptedDocument, ReadsTheRecords) {
    const auto result = read_every_way(GetParam().document);
    if (const auto* error = std::get_if<kem::json::ParseError>(&result)) FAIL() << error->message;
    const Root& root = std::get<Root>(result);
    EXPECT_EQ(dump(root), dump(GetParam().expected));
    EXPECT_TRUE(root == GetParam().expected);
}

// The linter's reader takes what the macros take, without a fault.
TEST_P(AcceptedDocument, LinterReaderFindsNoFault) {
    const kem::json::LocatedDocument located = kem::json::read_located(GetParam().document);
    EXPECT_FALSE(located.syntax_error) << located.syntax_error->message;
    for (const kem::json::Finding& f : located.findings) {
        // An unknown key is worth a note to the linter but is no fault, so the documents with
        // extra keys still pass here.
        EXPECT_EQ(f.kind, kem::json::Finding::Kind::UnknownKey) << f.text;
    }
    EXPECT_TRUE(located.root.complete);
}

// The text that the escapes must decode to. A pair of surrogates joins into one character: D83D
// and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, written as four bytes, and DBFF with
// DFFF gives 0x10FFFF, the highest code point. The `s` suffix keeps the zero byte and the full
// stop after it, which a plain C string would lose.
const Function kEscapedDocs =
    function("_", "f", {}, "Void",
             "q: \"x\", bs: \\, nl: \n, tab: \t, slash: /, ctl: \b\f\r, e: \xc3\xa9 \xc3\xa9, "
             "pair: \xf0\x9f\x98\x80 \xf0\x9f\x98\x80, top: \xf4\x8f\xbf\xbf, nul: \0."s);

// A record may be an object with its keys in any order or an array with its fields in a fixed
// order. The array form has no way to leave a field out, so a function needs all seven values,
// with null for the absent ones. In the array example the first bracket is the Root, the second
// its list of modules and the third a Module. Values under unknown keys are checked for syntax and
// dropped: 1e999 passes there though no double can hold it, and an unknown key may even repeat.
INSTANTIATE_TEST_SUITE_P(
    Json, AcceptedDocument,
    testing::Values(
        Accepted{
            "ExampleModule",
            R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [{"name": "a", "type": "U32Val"}], "return": "Void", "min_supported_protocol": 20}]}]})",
            one_function(example_function())},
        Accepted{
            "KeysInAnyOrder",
            R"({"modules": [{"functions": [{"min_supported_protocol": 20, "return": "Void", "args": [{"type": "U32Val", "name": "a"}], "name": "f", "export": "_"}], "export": "x", "name": "m"}]})",
            one_function(example_function())},
        Accepted{
            "ExtraKeyInEveryRecord",
            R"({"comment": {"a": [1, 2]}, "modules": [{"comment": {"a": [1, 2]}, "name": "m", "export": "x", "functions": [{"export": "_", "comment": {"a": [1, 2]}, "name": "f", "args": [{"name": "a", "comment": {"a": [1, 2]}, "type": "U32Val"}], "return": "Void", "min_supported_protocol": 20, "comment": {"a": [1, 2]}}]}]})",
            one_function(example_function())},
        Accepted{"NoModules", R"({"modules": []})", Root{}},
        Accepted{
            "EmptyModuleAndNoArgs",
            R"({"modules": [{"name": "a", "export": "0", "functions": []}, {"name": "b", "export": "1", "functions": [{"export": "_", "name": "f", "args": [], "return": "Void"}]}]})",
            Root{{Module{"a", "0", {}}, Module{"b", "1", {function("_", "f", {}, "Void")}}}}},
        Accepted{
            "OptionalsNull",
            in_function_list(
                R"({"export": "_", "name": "f", "args": [], "return": "Void", "docs": null, "min_supported_protocol": null, "max_supported_protocol": null})"),
            one_function(function("_", "f", {}, "Void"))},
        Accepted{
            "BoundsAtTheEndsOfU32",
            in_function_list(
                R"({"export": "_", "name": "f", "args": [], "return": "Void", "min_supported_protocol": 0, "max_supported_protocol": 4294967295})"),
            one_function(function("_", "f", {}, "Void", {}, 0, 4294967295u))},
        Accepted{"FunctionAsSevenValueArray", in_function_list(R"(["_", "f", [], "Void", null, null, null])"),
                 one_function(function("_", "f", {}, "Void"))},
        Accepted{"EveryRecordAsArray",
                 R"([[["m", "x", [["_", "f", [["a", "U32Val"]], "Void", "d", 20, 21]]]]])",
                 one_function(function("_", "f", {Arg{"a", "U32Val"}}, "Void", "d", 20, 21))},
        Accepted{"EscapesInDocs",
                 in_function_list(
                     "{\"export\": \"_\", \"name\": \"f\", \"args\": [], \"return\": \"Void\", \"docs\": "
                     R"("q: \"x\", bs: \\, nl: \n, tab: \t, slash: \/, ctl: \b\f\r, e: \u00E9 )"
                     "\xc3\xa9"
                     R"(, pair: \ud83d\uDE00 )"
                     "\xf0\x9f\x98\x80"
                     R"(, top: \uDBFF\uDFFF, nul: \u0000."})"),
                 one_function(kEscapedDocs)},
        Accepted{"EscapedKeys",
                 R"({"modul\u0065s": [{"n\u0061me": "m", "\u0065xport": "x", "functions": []}]})",
                 Root{{Module{"m", "x", {}}}}},
        Accepted{
            "UnknownValuesOfEveryKind",
            R"({"c": [1e999, -0, 0.5E-3, 10, 2e+2, true, false, null, "s\n\u00e9", {"k": {}, "k": [[]]}, [], {}], "c": "again", "modules": []})",
            Root{}},
        Accepted{"WhitespaceOfEveryKind", "\t\r\n {\r\n\t\"modules\"\n:\r[ ] \t}\n\r\t ", Root{}},
        Accepted{"RootAsArray", R"([[]])", Root{}}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

// The message includes the position, so a reader that finds the right fault in the wrong place
// fails as well.
struct Rejected {
    const char* name;
    std::string document;
    std::string message;
};

// Prints the document rather than the name, with its bytes escaped, since some of these documents
// are not valid UTF-8.
void PrintTo(const Rejected& c, std::ostream* out) { *out << testing::PrintToString(c.document); }

class RejectedDocument : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedDocument, GivesTheMessageAndPosition) {
    const auto result = read_every_way(GetParam().document);
    // Stops here if the document was accepted, because the next line takes the error out of the
    // variant.
    ASSERT_TRUE(std::holds_alternative<kem::json::ParseError>(result)) << "the document was accepted";
    EXPECT_EQ(std::get<kem::json::ParseError>(result).message, GetParam().message);
}

// The linter's reader refuses what the macros refuse, with the same reason
// among the faults it reports where they are; a syntax error, which ends its
// reading too, at the same position.
TEST_P(RejectedDocument, LinterReaderGivesTheSameReason) {
    const std::string& message = GetParam().message;
    const std::string reason = message.substr(0, message.rfind(" at line "));
    const kem::json::LocatedDocument located = kem::json::read_located(GetParam().document);
    std::vector<std::string> reasons;
    for (const kem::json::Finding& f : located.findings) {
        // Unknown keys are reported in the same list but are no reason to refuse a document.
        if (f.kind == kem::json::Finding::Kind::Fault) reasons.push_back(f.text);
    }
    if (located.syntax_error) {
        const kem::json::SyntaxError& e = *located.syntax_error;
        // With no fault before it, the syntax error is also what stopped the macros' reader, so
        // the positions must agree. After an earlier fault they need not, because the macros'
        // reader stops at that first fault while this one reads on.
        if (reasons.empty()) {
            EXPECT_EQ(
                e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column),
                message);
        }
        reasons.push_back(e.message);
    }
    // The reason has to be among those found and need not be the first or the only one.
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), reason), reasons.end())
        << "reported instead: " << testing::PrintToString(reasons);
}

// The name becomes part of the test's own name, so it must be unique within its table and made of
// letters and digits.
std::string name_param(const testing::TestParamInfo<Rejected>& info) { return info.param.name; }

// Missing and duplicate fields, and records written as arrays of the wrong length.
INSTANTIATE_TEST_SUITE_P(
    Records, RejectedDocument,
    testing::Values(
        Rejected{"RootWithoutModules", "{}", "missing field `modules` at line 1 column 2"},
        Rejected{"MissingExport", in_function_list(R"({"name": "f", "args": [], "return": "Void"})"),
                 "missing field `export` at line 2 column 43"},
        Rejected{"MissingFieldsNamedInTableOrder", in_function_list(R"({"return": "Void", "args": []})"),
                 "missing field `export` at line 2 column 30"},
        Rejected{
            "ArgWithoutType",
            in_function_list(R"({"export": "_", "name": "f", "args": [{"name": "a"} ], "return": "Void"})"),
            "missing field `type` at line 2 column 51"},
        Rejected{"TwoNamesInAModule",
                 in_module_list(R"({"name": "m", "name": "n", "export": "x", "functions": []})"),
                 "duplicate field `name` at line 2 column 21"},
        Rejected{"DuplicateSeenWhereTheKeyEnds", R"({"modules": [], "modules"  : []})",
                 "duplicate field `modules` at line 1 column 28"},
        Rejected{"DuplicateAfterNull", in_function_list(R"({"docs": null, "export": "_", "docs": "d"})"),
                 "duplicate field `docs` at line 2 column 37"},
        Rejected{"DuplicateRightBeforeTheBrace", R"({"modules": [], "modules"})",
                 "duplicate field `modules` at line 1 column 26"},
        Rejected{"RootArrayEmpty", "[]",
                 "invalid length 0, expected struct Root with 1 element at line 1 column 2"},
        Rejected{"TwoValueModule", R"({"modules": [["m", "x"]]})",
                 "invalid length 2, expected struct Module with 3 elements at line 1 column 23"},
        Rejected{"FourValueFunction", in_function_list(R"(["_", "f", [], "Void"])"),
                 "invalid length 4, expected struct Function with 7 elements at line 2 column 22"},
        Rejected{"OneValueArg", in_function_list(R"(["_", "f", [["a" ]], "Void", null, null, null])"),
                 "invalid length 1, expected struct Arg with 2 elements at line 2 column 18"},
        Rejected{"EightValueFunction", in_function_list(R"(["_", "f", [], "Void", null, null, null, 1])"),
                 "trailing characters at line 2 column 42"},
        Rejected{"SevenValuesAndTrailingComma",
                 in_function_list(R"(["_", "f", [], "Void", null, null, null, ])"),
                 "trailing comma at line 2 column 42"},
        Rejected{"SevenValuesAndNoComma", in_function_list(R"(["_", "f", [], "Void", null, null, null "x"])"),
                 "trailing characters at line 2 column 41"}),
    name_param);

// A value of the wrong kind, and protocol bounds out of u32.
INSTANTIATE_TEST_SUITE_P(
    Types, RejectedDocument,
    testing::Values(
        Rejected{"StringForFunction", in_function_list(R"("x")"),
                 "invalid type: string \"x\", expected struct Function at line 2 column 3"},
        Rejected{
            "EscapedStringShownAsRustDebug", in_function_list(R"("t\t \"q\" \\ \u00e9 \u0001 \u00a0")"),
            "invalid type: string \"t\\t \\\"q\\\" \\\\ \xc3\xa9 \\u{1} \\u{a0}\", expected struct Function "
            "at line 2 column 35"},
        Rejected{"IntegerForString", in_module_list(R"({"name": 5, "export": "x", "functions": []})"),
                 "invalid type: integer `5`, expected a string at line 2 column 11"},
        Rejected{"MapForSequence", R"({"modules": {}})",
                 "invalid type: map, expected a sequence at line 1 column 13"},
        Rejected{"SequenceForString", in_module_list(R"({"name": [], "export": "x", "functions": []})"),
                 "invalid type: sequence, expected a string at line 2 column 10"},
        Rejected{"NullForString", in_module_list(R"({"name": null, "export": "x", "functions": []})"),
                 "invalid type: null, expected a string at line 2 column 13"},
        Rejected{"NullForRecord", in_module_list("null"),
                 "invalid type: null, expected struct Module at line 2 column 4"},
        Rejected{"IntegerForDocs", in_function_list(R"(["_", "f", [], "Void", 5, null, null])"),
                 "invalid type: integer `5`, expected a string at line 2 column 25"},
        Rejected{"MapForArgs", in_function_list(R"(["_", "f", {}, "Void", null, null, null])"),
                 "invalid type: map, expected a sequence at line 2 column 12"},
        Rejected{"StringForArg", in_function_list(R"(["_", "f", ["x"], "Void", null, null, null])"),
                 "invalid type: string \"x\", expected struct Arg at line 2 column 15"},
        Rejected{"BooleanForBound", in_function_list(R"(["_", "f", [], "Void", null, true, null])"),
                 "invalid type: boolean `true`, expected u32 at line 2 column 33"},
        Rejected{"FloatForBound", in_function_list(R"(["_", "f", [], "Void", null, 1.5, null])"),
                 "invalid type: floating point `1.5`, expected u32 at line 2 column 33"},
        Rejected{"WholeFloatForBound", in_function_list(R"(["_", "f", [], "Void", null, 1e2, null])"),
                 "invalid type: floating point `100.0`, expected u32 at line 2 column 33"},
        Rejected{"StringForBound", in_function_list(R"(["_", "f", [], "Void", null, "20", null])"),
                 "invalid type: string \"20\", expected u32 at line 2 column 33"},
        Rejected{"MinusOne", in_function_list(R"({"min_supported_protocol": -1})"),
                 "invalid value: integer `-1`, expected u32 at line 2 column 30"},
        Rejected{"TwoToThe32", in_function_list(R"({"max_supported_protocol": 4294967296})"),
                 "invalid value: integer `4294967296`, expected u32 at line 2 column 38"},
        Rejected{"MinusZeroIsAFloat", in_function_list(R"({"min_supported_protocol": -0})"),
                 "invalid type: floating point `-0.0`, expected u32 at line 2 column 30"},
        Rejected{"I64Min", in_function_list(R"({"min_supported_protocol": -9223372036854775808})"),
                 "invalid value: integer `-9223372036854775808`, expected u32 at line 2 column 48"},
        Rejected{"BelowI64Min", in_function_list(R"({"min_supported_protocol": -9223372036854775809})"),
                 "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 2 column 48"},
        Rejected{"AboveU64", in_function_list(R"({"min_supported_protocol": 18446744073709551616})"),
                 "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 2 column 48"},
        Rejected{"SmallFloatForSequence", R"({"modules": 0.00055})",
                 "invalid type: floating point `0.00055`, expected a sequence at line 1 column 20"},
        Rejected{"IntegerForRoot", "5", "invalid type: integer `5`, expected struct Root at line 1 column 1"},
        Rejected{"StringForRoot", R"("x")",
                 "invalid type: string \"x\", expected struct Root at line 1 column 3"}),
    name_param);

// JSON syntax, in the typed path and in skipped values.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RejectedDocument,
    testing::Values(
        Rejected{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        Rejected{"OnlyWhitespace", " \n ", "EOF while parsing a value at line 2 column 1"},
        Rejected{"TextAfterRoot", R"({"modules": []} x)", "trailing characters at line 1 column 17"},
        Rejected{"SecondValueAfterRoot", R"({"modules": []}{})", "trailing characters at line 1 column 16"},
        Rejected{"ByteOrderMark", "\xef\xbb\xbf{\"modules\": []}", "expected value at line 1 column 1"},
        Rejected{"NoColon", R"({"modules" []})", "expected `:` at line 1 column 12"},
        Rejected{"NoCommaInObject", R"({"modules": [] "c": 1})", "expected `,` or `}` at line 1 column 16"},
        Rejected{"NoCommaInList", R"({"modules": [{"name": "m", "export": "x", "functions": []} {}]})",
                 "expected `,` or `]` at line 1 column 60"},
        Rejected{"BareKey", R"({modules: []})", "key must be a string at line 1 column 2"},
        Rejected{"TrailingCommaInRecord", R"({"modules": [],})", "trailing comma at line 1 column 16"},
        Rejected{"TrailingCommaInList", R"({"modules": [{"name": "m", "export": "x", "functions": []},]})",
                 "trailing comma at line 1 column 60"},
        Rejected{"LeadingComma", R"({"modules": [,]})", "expected value at line 1 column 14"},
        Rejected{"EndInsideList", R"({"modules": [)", "EOF while parsing a list at line 1 column 13"},
        Rejected{"EndBeforeValue", R"({"modules": )", "EOF while parsing a value at line 1 column 12"},
        Rejected{"EndBeforeColon", R"({"modules")", "EOF while parsing an object at line 1 column 10"},
        Rejected{"EndInsideObject", R"({"modules": [])", "EOF while parsing an object at line 1 column 14"},
        Rejected{"EndAfterComma", R"({"modules": [],)", "EOF while parsing a value at line 1 column 15"},
        Rejected{"EndInsideString", R"({"modules": [{"name": "m)",
                 "EOF while parsing a string at line 1 column 24"},
        Rejected{"BadTrue", R"({"c": tru})", "expected ident at line 1 column 10"},
        Rejected{"BadNullInDocs", in_function_list(R"(["_", "f", [], "Void", nulL, null, null])"),
                 "expected ident at line 2 column 27"},
        Rejected{"EndInsideNull", R"({"c": nul)", "EOF while parsing a value at line 1 column 9"},
        Rejected{"LeadingZero", R"({"c": 01})", "invalid number at line 1 column 8"},
        Rejected{"LeadingZeroInBound", in_function_list(R"({"min_supported_protocol": 01})"),
                 "invalid number at line 2 column 29"},
        Rejected{"NoDigitAfterPoint", R"({"c": 1.})", "invalid number at line 1 column 9"},
        Rejected{"NoDigitAfterMinus", R"({"c": -})", "invalid number at line 1 column 8"},
        Rejected{"NoDigitInExponent", R"({"c": 1e+})", "invalid number at line 1 column 10"},
        Rejected{"PlusSign", R"({"c": +1})", "expected value at line 1 column 7"},
        Rejected{"NoLeadingDigit", R"({"c": .5})", "expected value at line 1 column 7"},
        // A skipped number ends in "invalid number", a read one in "EOF".
        Rejected{"SkippedMinusAtEnd", R"({"c": -)", "invalid number at line 1 column 7"},
        Rejected{"BoundMinusAtEnd", kFunctionListHead + R"({"min_supported_protocol": -)",
                 "EOF while parsing a value at line 2 column 28"},
        Rejected{"BoundPointAtEnd", kFunctionListHead + R"({"min_supported_protocol": 1.)",
                 "EOF while parsing a value at line 2 column 29"},
        Rejected{"BoundOutOfRange", in_function_list(R"({"min_supported_protocol": 1e400})"),
                 "number out of range at line 2 column 33"},
        Rejected{"BoundExponentBeyondI32", in_function_list(R"({"min_supported_protocol": 1e9999999999})"),
                 "number out of range at line 2 column 39"},
        Rejected{"HugeExponentOfZeroIsZero", in_function_list(R"({"min_supported_protocol": 0e9999999999})"),
                 "invalid type: floating point `0.0`, expected u32 at line 2 column 40"},
        Rejected{"BadValueInSkippedList", R"({"c": [1, x]})", "expected value at line 1 column 11"},
        Rejected{"TrailingCommaInSkippedList", R"({"c": [1,]})", "expected value at line 1 column 10"},
        Rejected{"NoCommaInSkippedList", R"({"c": [1 2]})", "expected `,` or `]` at line 1 column 10"},
        Rejected{"NoColonInSkippedObject", R"({"c": {"a" 1}})", "expected `:` at line 1 column 12"},
        Rejected{"BareKeyInSkippedObject", R"({"c": {1: 2}})", "key must be a string at line 1 column 8"},
        Rejected{"TrailingCommaInSkippedObject", R"({"c": {"a": 1,}})",
                 "key must be a string at line 1 column 15"},
        Rejected{"NoCommaInSkippedObject", R"({"c": {"a": 1 "b": 2}})",
                 "expected `,` or `}` at line 1 column 15"},
        Rejected{"EndInsideSkippedList", R"({"c": [1)", "EOF while parsing a list at line 1 column 8"},
        Rejected{"EndInsideSkippedObject", R"({"c": {)", "EOF while parsing an object at line 1 column 7"}),
    name_param);

// Escapes and UTF-8, in read strings, keys and skipped strings.
INSTANTIATE_TEST_SUITE_P(
    Strings, RejectedDocument,
    testing::Values(
        Rejected{"UnknownEscape", R"({"c": "a\qb"})", "invalid escape at line 1 column 10"},
        Rejected{"BadHexDigit", R"({"modules": [{"name": "\u12G4"}]})", "invalid escape at line 1 column 29"},
        Rejected{"HexCutByQuote", R"({"c": "\u12"})", "invalid escape at line 1 column 13"},
        Rejected{"EndInsideHex", R"({"c": "\u12)", "EOF while parsing a string at line 1 column 11"},
        Rejected{"TabInString", "{\"c\": \"a\tb\"}",
                 "control character (\\u0000-\\u001F) found while parsing a "
                 "string at line 1 column 9"},
        Rejected{"NewlineInString", "{\"modules\": [{\"name\": \"a\nb\"}]}",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Rejected{"LoneLeadingSurrogate", R"({"modules": [{"name": "\uD800"}]})",
                 "unexpected end of hex escape at line 1 column 30"},
        Rejected{"LoneTrailingSurrogate", R"({"c": "\uDC00"})",
                 "lone leading surrogate in hex escape at line 1 column 13"},
        Rejected{"LeadingThenNonSurrogate", R"({"c": "\uD800\u0041"})",
                 "lone leading surrogate in hex escape at line 1 column 19"},
        Rejected{"LeadingThenLeading", R"({"c": "\uD800\uD800"})",
                 "lone leading surrogate in hex escape at line 1 column 19"},
        Rejected{"LeadingThenOtherEscape", R"({"c": "\uD800\n"})",
                 "unexpected end of hex escape at line 1 column 15"},
        Rejected{"LeadingThenEnd", R"({"c": "\uD800)", "EOF while parsing a string at line 1 column 13"},
        Rejected{"InvalidByteInReadString", "{\"modules\": [{\"name\": \"a\xff\"}]}",
                 "invalid unicode code point at line 1 column 26"},
        Rejected{"InvalidByteInSkippedString", "{\"c\": \"\xff\", \"modules\": []}",
                 "invalid unicode code point at line 1 column 9"},
        Rejected{"InvalidByteInUnknownKey", "{\"\xc3\": 1, \"modules\": []}",
                 "invalid unicode code point at line 1 column 4"},
        Rejected{"OverlongSlash", "{\"c\": \"\xc0\xaf\"}", "invalid unicode code point at line 1 column 10"},
        Rejected{"EncodedSurrogate", "{\"c\": \"\xed\xa0\x80\"}",
                 "invalid unicode code point at line 1 column 11"},
        Rejected{"TruncatedSequence", "{\"c\": \"\xe2\x82\"}",
                 "invalid unicode code point at line 1 column 10"},
        Rejected{"AboveU10FFFF", "{\"c\": \"\xf4\x90\x80\x80\"}",
                 "invalid unicode code point at line 1 column 12"},
        Rejected{"InvalidByteAsValue", "{\"modules\": [\xff]}", "expected value at line 1 column 14"},
        Rejected{"InvalidByteAsKey", "{\xff", "key must be a string at line 1 column 2"},
        Rejected{"InvalidByteAfterRoot", "{\"modules\": []}\xff", "trailing characters at line 1 column 16"}),
    name_param);

// Lines and columns: a column counts bytes from the last newline, and a
// peeked newline already counts, as in serde_json reading a file.
INSTANTIATE_TEST_SUITE_P(
    Positions, RejectedDocument,
    testing::Values(Rejected{"CrLfLines", "{\r\n\"modules\": [\r\n  5\r\n]}",
                             "invalid type: integer `5`, expected struct Module at line 3 column 4"},
                    Rejected{"PeekedNewline", "{\"modules\": [\n5\n]}",
                             "invalid type: integer `5`, expected struct Module at line 3 column 0"},
                    Rejected{"ColumnsCountBytes", "{\"c\": \"\xc3\xa9\xc3\xa9\", \"modules\": [] x}",
                             "expected `,` or `}` at line 1 column 29"},
                    Rejected{"MissingFieldOnLaterLine",
                             in_module_list("{\"name\": \"m\",\n \"export\": \"x\"\n}"),
                             "missing field `functions` at line 4 column 1"}),
    name_param);

// Repeats the opening text and then the closing one: "[" and "]" at depth 3 give "[[[]]]". An
// empty closing text leaves everything open, which makes a document that is deep and also
// unfinished.
std::string nested(const std::string& open, const std::string& close, std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    for (std::size_t i = 0; i < depth && !close.empty(); ++i) s += close;
    return s;
}

// Gives the message, or the word "accepted", so that each depth case is a single comparison.
std::string read_error(const std::string& document) {
    const auto result = read_every_way(document);
    const auto* error = std::get_if<kem::json::ParseError>(&result);
    return error ? error->message : "accepted";
}

TEST(JsonDepth, HundredThousandOpenArraysUnderAnUnknownKey) {
    // The root object spends one level, so the 127th bracket of the value is refused.
    EXPECT_EQ(read_error(R"({"modules": [], "x": )" + nested("[", "", 100000)),
              "recursion limit exceeded at line 1 column 148");
    // Each level is five bytes long here, `{"a":`. After the 21 bytes in front and 126 whole
    // levels, which take 630, the 127th brace stands at column 652.
    EXPECT_EQ(read_error(R"({"modules": [], "x": )" + nested("{\"a\":", "", 100000)),
              "recursion limit exceeded at line 1 column 652");
}

// Pins both sides of the limit: 126 levels below the root object pass and 127 do not. The text
// before the value is 21 bytes long, so the refused bracket stands at 21 + 127 = 148.
TEST(JsonDepth, SkippedValuesMayUseTheLevelsLeft) {
    EXPECT_EQ(read_error(R"({"modules": [], "x": )" + nested("[", "]", 126) + "}"), "accepted");
    EXPECT_EQ(read_error(R"({"modules": [], "x": )" + nested("[", "]", 127) + "}"),
              "recursion limit exceeded at line 1 column 148");
    // Objects spend levels in the same way as arrays; the 0 in the middle gives the innermost key
    // its value.
    EXPECT_EQ(read_error(R"({"modules": [], "x": )" + nested("{\"a\":", "", 126) + "0" +
                         nested("}", "", 126) + "}"),
              "accepted");
}

TEST(JsonDepth, RecordLevelsCountToo) {
    // Root, modules, Module, functions, Function, args and Arg leave 120 levels.
    const auto with_comment = [](std::size_t depth) {
        // Puts the nested value under an unknown key of an argument, the deepest place where a
        // record can hold one.
        return in_function_list(
            R"({"export": "_", "name": "f", "return": "Void", "args": [{"name": "a", "type": "T", "c": )" +
            nested("[", "]", depth) + "}]}");
    };
    EXPECT_EQ(read_error(with_comment(120)), "accepted");
    // 88 bytes stand before the value, so its 121st bracket is at column 209. With the seven
    // levels around it, that bracket would open level 128.
    EXPECT_EQ(read_error(with_comment(121)), "recursion limit exceeded at line 2 column 209");
}

TEST(JsonDepth, DeepArraysInRecordPlacesStopAtTheFirstWrongType) {
    // The first bracket, at column 13, is the list of modules. The second is a Module written as
    // an array and the third stands where its name belongs, so the type error at column 15 comes
    // long before the depth limit.
    EXPECT_EQ(read_error(R"({"modules": )" + nested("[", "", 100000)),
              "invalid type: sequence, expected a string at line 1 column 15");
}

// Builds the document and the expected records side by side, four modules with 2500 functions
// each, so that growing storage and many chunk edges are part of the reading.
TEST(JsonReader, ManyFunctionsKeepTheirOrder) {
    Root expected;
    std::string document = "{\"modules\": [";
    for (int m = 0; m < 4; ++m) {
        // The reference holds only until the next module is appended, so it is taken anew in each
        // round.
        Module& module =
            expected.modules.emplace_back(Module{"m" + std::to_string(m), std::to_string(m), {}});
        document += (m ? ",\n" : "") + "{\"name\": \"m"s + std::to_string(m) + "\", \"export\": \"" +
                    std::to_string(m) + "\", \"functions\": [";
        for (int i = 0; i < 2500; ++i) {
            // The docs contain quotes, which puts an escape into every function; the bound counts
            // up with i, so two swapped functions would show.
            Function f =
                function(std::to_string(i), "f_" + std::to_string(i), {Arg{"a", "U32Val"}, Arg{"b", "Val"}},
                         "Void", "Doc of \"f_" + std::to_string(i) + "\".", static_cast<std::uint32_t>(i));
            document +=
                (i ? ",\n  " : "\n  ") + "{\"export\": \""s + f.export_name + "\", \"name\": \"" + f.name +
                R"(", "args": [{"name": "a", "type": "U32Val"}, {"name": "b", "type": "Val"}], "return": "Void", "docs": "Doc of \")" +
                f.name + R"(\".", "min_supported_protocol": )" + std::to_string(i) + "}";
            // Moved only after the text above has been built, because that text still reads the
            // function's names.
            module.functions.push_back(std::move(f));
        }
        document += "]}";
    }
    document += "]}\n";
    const auto result = read_every_way(document);
    if (const auto* error = std::get_if<kem::json::ParseError>(&result)) FAIL() << error->message;
    // Compares without printing the records, as ten thousand of them would drown the message.
    EXPECT_TRUE(std::get<Root>(result) == expected);
}

// The storage of a document read before is used again for the next one on
// the thread: whichever is larger, and with the earlier one still alive,
// each reading holds its own records and nothing of the other's.
TEST(JsonReader, StorageOfAnEarlierDocumentHoldsNothingOfItForTheNext) {
    // Returns a document together with the records it must give. The tag goes into the module
    // names, the function names and the argument types, so a record left over from the other
    // document would stand out.
    const auto document_of = [](int modules, int functions, const std::string& tag) {
        Root expected;
        std::string text = "{\"modules\": [";
        for (int m = 0; m < modules; ++m) {
            Module& module =
                expected.modules.emplace_back(Module{tag + std::to_string(m), std::to_string(m), {}});
            text += (m ? ", " : "") + "{\"name\": \""s + module.name + "\", \"export\": \"" +
                    module.export_name + "\", \"functions\": [";
            for (int i = 0; i < functions; ++i) {
                Function f = function(std::to_string(i), tag + "_" + std::to_string(i), {Arg{"a", tag}},
                                      "Void", std::nullopt, std::nullopt);
                text += (i ? ", " : "") + "{\"export\": \""s + f.export_name + "\", \"name\": \"" + f.name +
                        "\", \"args\": [{\"name\": \"a\", \"type\": \"" + tag + "\"}], \"return\": \"Void\"}";
                module.functions.push_back(std::move(f));
            }
            text += "]}";
        }
        return std::pair{text + "]}", expected};
    };
    // Reads through a source with its true size claimed. The source is gone when the function
    // returns, so the records given back must not depend on it.
    const auto read = [](const std::string& text) {
        Chunked input(text, std::size_t{1} << 16);
        auto r = kem::json::read_document(input, text.size());
        // Reports the message first; taking the Root out of the variant on the next line then
        // throws and ends the test.
        if (auto* e = std::get_if<kem::json::ParseError>(&r)) ADD_FAILURE() << e->message;
        return std::get<kem::doc::Root>(std::move(r));
    };
    // 18000 functions against 80, so storage sized for one document is far too large or far too
    // small for the other.
    const auto [large, large_records] = document_of(6, 3000, "Large");
    const auto [small, small_records] = document_of(2, 40, "Small");
    // Each round reads large, small, large, so storage shrinks and grows in use, and the second
    // round adds a large document right after a large one. Each Root is a temporary that dies at
    // the end of its line, before the next reading starts.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(read(large).to_owned() == large_records) << "round " << round;
        EXPECT_TRUE(read(small).to_owned() == small_records) << "round " << round;
        EXPECT_TRUE(read(large).to_owned() == large_records) << "round " << round;
    }
    // Kept alive over the next reading, which therefore must not take over the storage that these
    // records still use.
    const kem::doc::Root kept = read(large);
    EXPECT_TRUE(read(small).to_owned() == small_records);
    // Checked after the small document has been read, since that is when an overwritten record
    // would show.
    EXPECT_TRUE(kept.to_owned() == large_records);
}

// Numbers of any length are read to the nearest double (as from their whole
// text) without being held whole.
TEST(JsonNumbers, LongNumbersReadAsTheirWholeText) {
    // Makes each number far longer than a double can use, so the digits that decide the rounding
    // may come thousands of places late.
    const std::string zeros(5000, '0');
    // The doubles on either side are 9007199254740992 and 9007199254740994. An exact tie goes to
    // the even one, which is the lower, while a single 1 after 5000 zeros must tip the result to
    // the upper.
    const std::string halfway = "9007199254740993";  // 2^53 + 1: halfway between two doubles
    // The exponents bring the long texts back into range: a 1 with 5000 zeros and e-5000 is 1, and
    // 0. with 5000 zeros, then 123e5010, is 1230000000. The last row is 1e-330, too small for the
    // smallest subnormal, and must become 0.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"integer beyond u64", "123456789012345678901234567890"},
        {"long integer", "7" + std::string(300, '1')},
        {"long integer scaled back", "1" + zeros + "e-5000"},
        {"long fraction", "0." + zeros + "123e5010"},
        {"halfway rounds to even", halfway + ".0" + zeros},
        {"just above halfway", halfway + "." + zeros + "1"},
        {"just above halfway, as an integer", halfway + zeros + "1e-5001"},
        {"just below halfway", "9007199254740992." + std::string(5000, '9')},
        {"negative and long", "-2." + std::string(3000, '5') + "e-300"},
        {"near the largest double", "17976931348623157" + std::string(292, '0')},
        {"smallest subnormal, long", "4.9406564584124654" + std::string(1000, '4') + "e-324"},
        {"below the smallest subnormal", "1" + zeros + "e-5330"},
    };
    for (const auto& c : cases) {
        kem::json::detail::Cursor cursor(c.text);
        const bool negative = c.text[0] == '-';
        // read_number starts at the first digit and learns the sign from its argument, so the
        // minus has to be consumed before the call.
        if (negative) cursor.next();
        kem::json::detail::Number n;
        try {
            n = cursor.read_number(negative);
        } catch (const kem::json::detail::Failure& f) {
            // Notes the failure and goes on with the next number, as there is nothing to compare
            // for this one.
            ADD_FAILURE() << c.name << ": " << f.message;
            continue;
        }
        // The starting 0 matters. For a value too small for a double, from_chars reports an error
        // and leaves its target alone, so this 0 is the expected result of the last row.
        double expected = 0;
        std::from_chars(c.text.data(), c.text.data() + c.text.size(), expected);
        // None of these texts fits an integer kind, not even the ones made of digits alone.
        ASSERT_EQ(n.kind, kem::json::detail::Number::Kind::Float) << c.name;
        EXPECT_EQ(n.float_value, expected) << c.name;
        // Needed beside the comparison above, because 0.0 and -0.0 compare equal.
        EXPECT_EQ(std::signbit(n.float_value), std::signbit(expected)) << c.name;
    }
    // Beyond the largest double, however it is written.
    for (const std::string& big : {"18" + std::string(308, '0'), "0." + zeros + "1e5400", "1" + zeros}) {
        // Cuts the message to the 19 characters of its reason, since the position moves with the
        // length of the number.
        EXPECT_EQ(read_error(in_function_list("{\"min_supported_protocol\": " + big + "}")).substr(0, 19),
                  "number out of range")
            << big.size();
    }
}

TEST(JsonStrings, LongSkippedStringsAreCheckedAcrossChunks) {
    // Two, three and four byte characters, so every chunk edge falls inside one somewhere.
    std::string text;
    while (text.size() < 300000) text += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const auto document = [](const std::string& value) {
        return "{\"skipped\": \"" + value + "\", \"modules\": []}";
    };
    EXPECT_EQ(read_error(document(text)), "accepted");
    // The document puts 13 bytes before the text, so its closing quote is at column 300014.
    // Invalid bytes are reported there, at the end of the string, wherever in the text they stand.
    const std::string column = std::to_string(text.size() + 14);
    std::string broken = text;
    // Byte 150001 is the second of its group of ten and so the first byte of a two-byte character;
    // the new value cannot occur in UTF-8 at all.
    broken[150001] = '\xff';
    EXPECT_EQ(read_error(document(broken)), "invalid unicode code point at line 1 column " + column);
    std::string cut = text;
    // Overwrites the byte instead of removing it, so the length and the expected column stay the
    // same.
    cut.back() = 'x';  // the last character loses its final byte
    EXPECT_EQ(read_error(document(cut)), "invalid unicode code point at line 1 column " + column);
}

// The macros read most files by the common form, straight from their bytes;
// whatever it does not take, the reference reader reads (read_every_way holds
// both to the same answers). Which documents take which road:
TEST(JsonCommonForm, OrdinaryFilesAreReadStraightAndTheRestByTheReference) {
    // Left without its closing brace, so a row can either close the function at once or add more
    // fields first.
    const std::string fn =
        R"({"export": "_", "name": "f", "args": [{"name": "a", "type": "U32Val"}], "return": "Void")";
    // The flag says whether read_common takes the document, not whether the document is valid: the
    // array form `[[]]` is accepted by the reference and still marked false.
    const struct {
        std::string document;
        bool common;
    } cases[] = {
        {in_function_list(fn + "}"), true},
        {in_function_list(fn + R"(, "docs": "a \"b\"\n\u00e9 \ud83d\ude00 \/ \t", "min_supported_protocol": 0,
                                    "max_supported_protocol": 4294967295})"),
         true},
        {in_function_list(fn + R"(, "docs": null, "min_supported_protocol": null})"), true},
        {"\t\r\n {\r\n\t\"modules\"\n:\r[ ] \t}\n\r\t ", true},
        {"{\"modules\": [{\"functions\": [], \"export\": \"x\", \"name\": \"caf\xc3\xa9\"}]}", true},
        // Texts whose first stop lies a block or more in: a character of two
        // bytes, an escape, and the end of the document right after.
        {"{\"modules\": [{\"name\": \"a_rather_long_module_name_caf\xc3\xa9\", \"export\": \"x\", \"functions\": []}]}",
         true},
        {in_function_list(fn + R"(, "docs": "Seventeen or more plain bytes\nthen a line"})"), true},
        {R"({"modules": [{"name": "sixteen_bytes_ab", "export": "x", "functions": []}]})", true},
        // Keys written otherwise than `"key": ` after `, `: each byte looked at.
        {R"({"modules":[{"name":"m","export":"x","functions":[]}]})", true},
        {R"({"modules" : [ {"name" : "m" , "export" : "x" ,"functions" :[ ] } ] })", true},
        {in_function_list(R"({"name": "f", "export": "_", "return": "Void", "args": []})"), true},
        {in_function_list(R"({"export": "_", "name": "f", "args": [{"type": "T", "name": "a"}], "return": "Void"})"),
         true},
        // The rest: records as arrays, unknown or repeated keys, other numbers,
        // escaped keys, and every error.
        {R"([[]])", false},
        {R"({"modules": [], "extra": 1})", false},
        {in_function_list(fn + R"(, "min_supported_protocol": 20.0})"), false},
        {in_function_list(fn + R"(, "min_supported_protocol": 020})"), false},
        {in_function_list(fn + R"(, "min_supported_protocol": 4294967296})"), false},
        {in_function_list(fn + R"(, "name": "g"})"), false},
        {in_function_list(R"({"export": "_", "name": "f", "args": [{"name": "a", "type": "T", "name": "b"}], "return": "Void"})"),
         false},
        {in_function_list(R"({"export": "_", "export": "_", "name": "f", "args": [], "return": "Void"})"), false},
        {R"({"modul\u0065s": []})", false},
        {R"({"modules": [{"name": "a\ud800", "export": "x", "functions": []}]})", false},
        {"{\"modules\": [{\"name\": \"\xff\", \"export\": \"x\", \"functions\": []}]}", false},
        {"{\"modules\": [{\"name\": \"seventeen_or_more_\xff\", \"export\": \"x\", \"functions\": []}]}", false},
        {"{\"modules\": [{\"name\": \"seventeen_or_more_\x01\", \"export\": \"x\", \"functions\": []}]}", false},
        {R"({"modules": []} x)", false},
        {R"({"modules": [)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // Pins which way a document is read. The call after it checks that the answers agree,
        // which alone would not notice if read_common began to turn ordinary files away.
        EXPECT_EQ(kem::json::read_common(c.document).has_value(), c.common);
        (void)read_every_way(c.document);
    }
}

}  // namespace
