// The linear-memory tests: module builders that preload memory, and the
// key-slice, value-data and byte-range test families.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "generators.hpp"
#include "test_support.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using testing::code_tokens;
using testing::input_tokens;
using testing::TempDir;

// `text` with every "{key}" replaced.
std::string subst(std::string text, const std::map<std::string, std::string>& values) {
    // Keys are handled in map order and a hole without a key stays as it is, which lets
    // debug_wrapper fill one hole and leave the others for a later call. A hole inside an inserted
    // value is replaced if its key comes later in that order.
    for (const auto& [key, value] : values) {
        const std::string hole = "{" + key + "}";
        // The search resumes after the inserted value and not at its start, so a value that
        // contains its own hole cannot make the loop run forever.
        for (std::size_t at = text.find(hole); at != std::string::npos;
             at = text.find(hole, at + value.size()))
            text.replace(at, hole.size(), value);
    }
    return text;
}

// Top-level items: each ends with the brace group of its body.
std::vector<TokenStream> items(const TokenStream& ts) {
    // The list starts with one empty item that collects tokens, and a closing brace group opens
    // the next. Attributes and parameter lists are bracket or parenthesis groups and so do not end
    // an item.
    std::vector<TokenStream> out(1);
    for (const TokenTree& t : ts) {
        out.back().push_back(t);
        if (t.is_group() && t.delimiter == Delimiter::Brace) out.emplace_back();
    }
    // After a well-formed stream the collecting item is empty. Anything left in it is reported as
    // a failure and then dropped, so the callers see complete items only.
    EXPECT_TRUE(out.back().empty()) << "tokens after the last item: " << to_string(out.back());
    out.pop_back();
    return out;
}

// The statements of a body: each ends with `;`, or with a block that no `else` follows.
std::vector<TokenStream> statements(const TokenStream& body) {
    // Only tokens directly in this body are examined. Semicolons and braces inside nested groups
    // belong to the statement around them, so a for loop with three inner statements counts as
    // one.
    std::vector<TokenStream> out(1);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const TokenTree& t = body[i];
        out.back().push_back(t);
        // Looking ahead for else keeps both halves of an if and else together as one statement.
        // Without it the conditional in "loadmem3" would be split in two and the count would no
        // longer match kBuilderStatements.
        const bool block_ends =
            t.is_group() && t.delimiter == Delimiter::Brace &&
            !(i + 1 < body.size() && body[i + 1].is_ident() && body[i + 1].text == "else");
        if (t.is_punct(';') || block_ends) out.emplace_back();
    }
    // A final expression without a semicolon, such as me.finish(), is kept as the last statement.
    // Only an empty remainder is removed.
    if (out.back().empty()) out.pop_back();
    return out;
}

// The result refers into the item, so the item has to outlive it. The static empty stream gives
// the fallback a lifetime of its own when the item is empty or does not end in a group.
const TokenStream& body_of(const TokenStream& item) {
    static const TokenStream none;
    if (item.empty() || !item.back().is_group()) return none;
    return item.back().stream;
}

// The name after `fn` in an item.
std::string item_name(const TokenStream& item) {
    // The text returned when there is no function is not a valid identifier, so it cannot be
    // mistaken for a real name in a comparison of name lists.
    for (std::size_t i = 0; i + 1 < item.size(); ++i) {
        if (item[i].is_ident() && item[i].text == "fn" && item[i + 1].is_ident()) return item[i + 1].text;
    }
    return "(no fn)";
}

// Goes through items, so tokens left over after the last function are reported here too, even
// though the caller asks for names alone.
std::vector<std::string> item_names(const TokenStream& ts) {
    std::vector<std::string> out;
    for (const TokenStream& item : items(ts)) out.push_back(item_name(item));
    return out;
}

// The text is compared first because it gives a readable difference. The token comparison then
// catches what printing hides, such as spacing marks and spans.
void expect_tokens(const TokenStream& actual, const std::string& expected_text) {
    const TokenStream expected = code_tokens(expected_text);
    EXPECT_EQ(to_string(actual), to_string(expected));
    EXPECT_TRUE(actual == expected) << "same text, other tokens (spacing or spans)";
}

// Records a failure and returns an empty stream on error, so the calling test continues and its
// own checks fail on the missing tokens.
TokenStream value_of(const Result<TokenStream>& r) {
    if (!r.ok()) {
        ADD_FAILURE() << r.error().message;
        return {};
    }
    return r.value();
}

// Turns the code into tokens while keeping it a Result, then uses the overload above, so both
// kinds of generator output report errors in the same way.
TokenStream value_of(const Result<Code>& r) { return value_of(testing::tokens_of(r)); }

// ---- module builders ----

class LinearMemoryModulesTest : public ::testing::Test {
protected:
    // Returns the Result itself and not its value, since some tests inspect the error. An Abort
    // passes straight through to the test. The literal has to name the file just written, and that
    // name also appears in the error messages.
    Result<TokenStream> generate_from(const std::string& json) {
        dir_.write("env.json", json);
        const PathLiteral literal{Span::input(0), "env.json"};
        const Environment env{dir_.str()};
        return testing::tokens_of(generate_wasm_module_with_preloaded_linear_memory(EnvFile(literal, env)));
    }
    TempDir dir_;
};

// Builds a file with one module and one function. The strings are pasted into the JSON without
// escaping, so a quote in an export must arrive as a backslash and a quote. The arguments are all
// "U32Val"; the number of them is what the builder uses.
std::string one_function_file(const std::string& module_export, const std::string& function_export,
                              const std::string& name, std::size_t args) {
    std::string arg_list;
    for (std::size_t i = 0; i < args; ++i) {
        if (i) arg_list += ", ";
        arg_list += "{\"name\": \"a" + std::to_string(i) + "\", \"type\": \"U32Val\"}";
    }
    return "{\"modules\": [{\"name\": \"m\", \"export\": \"" + module_export +
           "\", \"functions\": [{\"export\": \"" + function_export + "\", \"name\": \"" + name +
           "\", \"args\": [" + arg_list + "], \"return\": \"Void\"}]}]}";
}

// The builder's statements in order; {n}, {name}, {module} and {export} stand for the function's.
const std::vector<std::string> kBuilderStatements = {
    "let mut me = ModEmitter::default_with_test_protocol();",
    "let f0 = me.import_func(\"{module}\", \"{export}\", Arity({n}));",
    // "loadmem1"
    "let mut f1 = me.func(Arity({n}), 0);",
    "f1.i32_const(0u64 as i32);",
    "f1.i32_const(0);",
    "f1.i32_const(65536u64 as i32);",
    "f1.memory_fill();",
    "let b: Vec<u8> = ('1'..='6').chain('a'..='z').flat_map(|c| std::iter::repeat(c as "
    "u8).take(8)).collect();",
    "for i in 0..b.len() { f1.i32_const((65280u64 + i as u64) as i32); f1.i64_const(b[i] as i64); "
    "f1.i64_store8(0, 0); }",
    "for i in 0..32u64 { f1.i32_const((65024u64 + i * 8) as i32); "
    "f1.i64_const(U32Val::from(i as u32 + 100).to_val().get_payload() as i64); f1.i64_store(0, 0); }",
    "for i in 0..32u64 { let ptr = 65280u64 + 8 * i; let len = 8u64; let slice = len << 32 | ptr; "
    "f1.i32_const((0u64 + i * 8) as i32); f1.i64_const(slice as i64); f1.i64_store(0, 0); }",
    "{ let ptr = 65536u64; let len = 8u64; let slice = len << 32 | ptr; f1.i32_const(256u64 as i32); "
    "f1.i64_const(slice as i64); f1.i64_store(0, 0); }",
    "{ let ptr = 65536u64 - 8; let len = 9u64; let slice = len << 32 | ptr; f1.i32_const((264u64) as i32); "
    "f1.i64_const(slice as i64); f1.i64_store(0, 0); }",
    "for i in 0..{n} { f1.push(Operand::Local(LocalRef(i))); }",
    "f1.call_func(f0);",
    "me = f1.finish_and_export(\"loadmem1\");",
    // "loadmem2"
    "let mut f2 = me.func(Arity({n}), 0);",
    "f2.i32_const(0u64 as i32);",
    "f2.i32_const(0);",
    "f2.i32_const(65536u64 as i32);",
    "f2.memory_fill();",
    "for i in 0..32u64 { f2.i32_const((65280u64 + i * 8) as i32); "
    "f2.i64_const(U32Val::from(i as u32 + 100).to_val().get_payload() as i64); f2.i64_store(0, 0); }",
    "for i in 0..32u64 { f2.i32_const((65024u64 + i * 8) as i32); f2.i64_const(i64::MAX); "
    "f2.i64_store(0, 0); }",
    "let b: Vec<u8> = ('1'..='6').chain('a'..='z').flat_map(|c| std::iter::repeat(c as "
    "u8).take(8)).collect();",
    "for i in 0..b.len() { f2.i32_const((64768u64 + i as u64) as i32); f2.i64_const(b[i] as i64); "
    "f2.i64_store8(0, 0); }",
    "for i in 0..32u64 { let ptr = 64768u64 + 8 * i; let len = 8u64; let slice = len << 32 | ptr; "
    "f2.i32_const((0u64 + i * 8) as i32); f2.i64_const(slice as i64); f2.i64_store(0, 0); }",
    "for i in 0..{n} { f2.push(Operand::Local(LocalRef(i))); }",
    "f2.call_func(f0);",
    "me = f2.finish_and_export(\"loadmem2\");",
    // "loadmem3"
    "let mut f3 = me.func(Arity({n}), 0);",
    "f3.i32_const(0u64 as i32);",
    "f3.i32_const(0);",
    "f3.i32_const(65536u64 as i32);",
    "f3.memory_fill();",
    "f3.i32_const(65280u64 as i32);",
    "if \"{name}\" == \"symbol_new_from_linear_memory\" { f3.i32_const('D' as i32); } else { "
    "f3.i32_const(7); "
    "}",
    "f3.i32_const(256u64 as i32);",
    "f3.memory_fill();",
    "for i in 0..{n} { f3.push(Operand::Local(LocalRef(i))); }",
    "f3.call_func(f0);",
    "me = f3.finish_and_export(\"loadmem3\");",
    "me.finish()",
};

// One input for the builder and the values that fill the holes in kBuilderStatements.
struct BuilderCase {
    // Exports escaped alike in JSON and in a Rust string literal.
    std::string module_export;
    // Used twice, as JSON text and as the inside of a Rust literal. That works for a quote and a
    // backslash, which both notations escape in the same way.
    std::string function_export;
    std::string name;
    std::size_t args;
    // The literal that the generator emits for args: 3 arguments are spelled "3u32".
    std::string n;
};

TEST_F(LinearMemoryModulesTest, BuilderStatementByStatement) {
    // The conditional in the third export is decided when the emitted Rust code runs, not while
    // generating, so both branches are expected for each name. With no arguments the loops read
    // 0..0u32 and remain in the output.
    const BuilderCase cases[] = {
        {"m", "9", "map_new_from_linear_memory", 3, "3u32"},
        // The `if` is emitted whole; only here do its literals compare equal.
        {"b", "j", "symbol_new_from_linear_memory", 2, "2u32"},
        // No arguments: the loops still stand, over nothing.
        {"x", "_", "no_args_linear_memory", 0, "0u32"},
        // Exports are string literals, quoted as such.
        {"q\\\"x", "a\\\\b", "log_from_linear_memory", 4, "4u32"},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TokenStream out =
            value_of(generate_from(one_function_file(c.module_export, c.function_export, c.name, c.args)));
        const std::vector<TokenStream> all = items(out);
        // This check and the one on the statement count are fatal because the code after them
        // indexes into the lists.
        ASSERT_EQ(all.size(), 1u);
        const std::map<std::string, std::string> values = {
            {"n", c.n}, {"name", c.name}, {"module", c.module_export}, {"export", c.function_export}};
        const std::vector<TokenStream> got = statements(body_of(all[0]));
        ASSERT_EQ(got.size(), kBuilderStatements.size());
        std::string body;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::string expected = subst(kBuilderStatements[i], values);
            // Statements are numbered from 1 in the trace, one more than the index in
            // kBuilderStatements.
            SCOPED_TRACE("statement " + std::to_string(i + 1) + ": " + expected);
            expect_tokens(got[i], expected);
            // The statements are also collected so that the whole function can be compared at the
            // end. That covers the signature and the return type, which the comparison of single
            // statements does not see.
            body += expected + "\n";
        }
        expect_tokens(out, "fn wasm_module_calling_" + c.name + "() -> Vec<u8> {\n" + body + "}");
    }
}

TEST_F(LinearMemoryModulesTest, SelectsEveryNameHoldingTheTextInFileOrder) {
    // The text searched for begins with an underscore and is case-sensitive: linear_memory_size
    // and the name with a capital L are passed over, while x_linear_memoryz is taken. Protocol
    // bounds of 99 and 1 do not matter. The name with a space is not selected, so it never reaches
    // the identifier check and does not abort.
    const TokenStream out = value_of(generate_from(R"({"modules": [
        {"name": "a", "export": "x", "functions": [
            {"export": "_", "name": "bytes_copy_to_linear_memory", "args": [], "return": "Void",
             "min_supported_protocol": 99},
            {"export": "0", "name": "linear_memory_size", "args": [], "return": "Void"},
            {"export": "1", "name": "map_new_from_Linear_memory", "args": [], "return": "Void"},
            {"export": "2", "name": "not valid", "args": [], "return": "Void"},
            {"export": "3", "name": "x_linear_memoryz", "args": [], "return": "Void", "max_supported_protocol": 1}]},
        {"name": "none", "export": "n", "functions": []},
        {"name": "b", "export": "y", "functions": [
            {"export": "_", "name": "map_new_from_linear_memory", "args": [], "return": "Void"},
            {"export": "0", "name": "_linear_memory", "args": [], "return": "Void"}]}]})"));
    EXPECT_EQ(item_names(out),
              (std::vector<std::string>{
                  "wasm_module_calling_bytes_copy_to_linear_memory", "wasm_module_calling_x_linear_memoryz",
                  "wasm_module_calling_map_new_from_linear_memory", "wasm_module_calling__linear_memory"}));
    // Each imports from its own module, by its own export.
    std::vector<std::string> imports;
    // Index 1 is the import, the second statement of a builder. The temporary list from items
    // lives for the whole loop, which keeps the references from body_of valid.
    for (const TokenStream& item : items(out)) imports.push_back(to_string(statements(body_of(item))[1]));
    EXPECT_EQ(imports, (std::vector<std::string>{
                           to_string(code_tokens("let f0 = me.import_func(\"x\", \"_\", Arity(0u32));")),
                           to_string(code_tokens("let f0 = me.import_func(\"x\", \"3\", Arity(0u32));")),
                           to_string(code_tokens("let f0 = me.import_func(\"y\", \"_\", Arity(0u32));")),
                           to_string(code_tokens("let f0 = me.import_func(\"y\", \"0\", Arity(0u32));"))}));
}

TEST_F(LinearMemoryModulesTest, NoSelectedFunctionGivesNothing) {
    // The first text has no modules at all and the second has a function whose name does not
    // match. Both are successes with empty output, not errors.
    for (const char* json : {R"({"modules": []})",
                             R"({"modules": [{"name": "m", "export": "x", "functions": [
              {"export": "_", "name": "obj_cmp", "args": [], "return": "Void"}]}]})"}) {
        const Result<TokenStream> r = generate_from(json);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_TRUE(r.value().empty()) << to_string(r.value());
    }
}

TEST_F(LinearMemoryModulesTest, LoadErrorsPassThroughUnchanged) {
    // The repeated field makes loading fail before any function is looked at. The error names the
    // file as written in the literal and points at the first input token.
    const Result<TokenStream> r = generate_from("{\"modules\": [{\"name\": \"m\", \"name\": \"n\"}]}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (Error{"error parsing file 'env.json': duplicate field `name` at line 1 column 34",
                                Span::input(0)}));
}

TEST_F(LinearMemoryModulesTest, NameThatMakesNoIdentifierAborts) {
    // All three names contain the searched text, so they are selected and then fail when joined to
    // the prefix: one has a space, one a hyphen, and one a raw-identifier mark in the middle of
    // the joined name.
    for (const char* name : {"bad name_linear_memory", "x_linear_memory-y", "r#fn_linear_memory"}) {
        try {
            (void)generate_from(one_function_file("x", "_", name, 1));
            // Reached only when nothing was thrown. This is a try block and not EXPECT_THROW so
            // that the message can be checked as well.
            ADD_FAILURE() << "no abort for " << name;
        } catch (const Abort& a) {
            EXPECT_EQ(std::string(a.what()),
                      "`\"wasm_module_calling_" + std::string(name) + "\"` is not a valid identifier");
        }
    }
}

// ---- the three test families ----

constexpr const char* kOk = "assert!(res.is_ok());";
// Expected when the range in linear memory is wrong: a position at or past 65536, a range that
// ends beyond it, or a key slice that points outside.
constexpr const char* kWasmBounds =
    "assert!(HostError::result_matches_err(res, (ScErrorType::WasmVm, ScErrorCode::IndexBounds)));";
// Expected when the memory range fits but the host object is shorter than the requested length.
constexpr const char* kObjectBounds =
    "assert!(HostError::result_matches_err(res, (ScErrorType::Object, ScErrorCode::IndexBounds)));";
// Expected when the memory can be read but the eight bytes there do not form a valid value.
constexpr const char* kInvalidInput =
    "assert!(HostError::result_matches_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput)));";

// Defines m with the 32 keys that the builder preloads, 6 digits and 26 letters each repeated
// eight times, paired with the values 100 to 131. The keys must agree with those in memory for the
// unpack calls to succeed. The texts that follow it refer to m by name.
constexpr const char* kAllKeysMap =
    "let vv: Vec<(Val, Val)> = ('1'..='6').chain('a'..='z').map(|c| "
    "SymbolSmall::try_from_str(c.to_string().repeat(8).as_str()).unwrap().to_val())"
    ".zip((100..132u32).into_iter().map(|u| U32Val::from(u).to_val())).collect();"
    "let m = HostMap::from_map(vv, &host).unwrap();";

// One expected test. The members are the values for the holes {test}, {host_fn}, {args} and
// {check} of a wrapper.
struct FamilyTest {
    std::string name;  // test_calling_<host function><suffix>
    std::string host_fn;
    std::string args;
    std::string check;
};

// Ties a generator to its expected tests. The order of the tests is part of the expectation, since
// items are matched by index.
struct Family {
    const char* label;
    Result<Code> (*generate)();
    // May be null, in which case wrapper_of builds the text with debug_wrapper, whose result is a
    // std::string and cannot be held in this pointer.
    const char* wrapper;  // {test}, {host_fn}, {args}, {check}
    std::vector<FamilyTest> tests;
};

// Calls "loadmem1", the export whose memory holds good slices at 0 and malformed ones at 256 and
// 264. The {args} text has to define args as a host vector, because the next statement turns it
// into an object.
const char* const kKeySliceWrapper = R"(
    #[test]
    fn {test}() -> Result<(), HostError> {
        let wasm = wasm_module_calling_{host_fn}();
        let host = observe_host!(Host::test_host_with_recording_footprint());
        let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
        {args}
        let args = host.add_host_object(args)?;
        let res = host.call(contract_id_obj, Symbol::try_from_small_str("loadmem1")?, args,);
        {check}
        Ok(())
    })";

// The same with debugging on, calling another export.
std::string debug_wrapper(const char* export_name) {
    // Fills only {export}. The holes for the test name, the function, the arguments and the check
    // survive this call and are filled for each test later.
    return subst(R"(
    #[test]
    fn {test}() -> Result<(), HostError> {
        let wasm = wasm_module_calling_{host_fn}();
        let host = observe_host!(Host::test_host_with_recording_footprint());
        host.enable_debug()?;
        let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
        {args}
        let args = host.add_host_object(args)?;
        let res = host.call(contract_id_obj, Symbol::try_from_small_str("{export}")?, args,);
        {check}
        Ok(())
    })",
                 {{"export", export_name}});
}

// The key length follows the slice it is compared with: 8 characters for the slice at 256 and 9
// for the one at 264. With equal lengths the range in memory is the only thing wrong with the
// call.
std::string one_key_map(int chars) {
    return "let vv: Vec<(Val, Val)> = vec![(SymbolSmall::try_from_str('k'.to_string().repeat(" +
           std::to_string(chars) +
           ").as_str()).unwrap().to_val(), U32Val::from(999).to_val(),)];"
           "let m = HostMap::from_map(vv, &host).unwrap();";
}

// In "loadmem1" the bytes from 0 to 255 hold 32 slices of 8 bytes each, pointing at the key text
// from 65280 on. Values 100 to 131 lie at 65024. The slice at 256 points to 65536, the first byte
// past the page, and the slice at 264 to 65528 with length 9, so it ends at 65537.
std::vector<FamilyTest> key_slice_tests() {
    const std::string map_new = "map_new_from_linear_memory";
    const std::string sym = "symbol_index_in_linear_memory";
    const std::string unpack = "map_unpack_to_linear_memory";
    // Takes the position of the slices and their number. The values are read at 65024 in all
    // cases, which is a good range, so a failure can come only from the keys.
    auto map_new_args = [](const char* a, const char* n) {
        return std::string("let args = HostVec::from_vec(vec![U32Val::from(") + a +
               " as u32).to_val(), U32Val::from(65024u64 as u32).to_val(), U32Val::from(" + n +
               ").to_val()])?;";
    };
    // The comma after the last element is intended: this is the one argument list in the families
    // that ends with one, and the token comparison notices it.
    auto sym_args = [](const char* a, const char* n) {
        return std::string(
                   "let args = "
                   "HostVec::from_vec(vec![SymbolSmall::try_from_str(\"kkkkkkkk\").unwrap().to_val(), "
                   "U32Val::from(") +
               a + " as u32).to_val(), U32Val::from(" + n + ").to_val(),])?;";
    };
    // The map text comes first because the vector uses its variable m. The position 65024 is where
    // the values are written, and it stays valid in all three tests.
    auto unpack_args = [](const std::string& map, const char* a, const char* n) {
        return map +
               "let args = HostVec::from_vec(vec![host.add_host_object(m).unwrap().to_val(), U32Val::from(" +
               a + " as u32).to_val(), U32Val::from(65024u64 as u32).to_val(), U32Val::from(" + n +
               ").to_val()])?;";
    };
    // The searched key is "kkkkkkkk". The six digits take indexes 0 to 5, 'a' is 6 and 'k' is ten
    // letters on, so the function must return 16. This test checks the result and not just
    // success.
    const std::string found_k = "assert_eq!(res?.get_payload(), U32Val::from(16).to_val().get_payload());";
    // Three groups of three: good slices, a bad pointer, a bad length. The failing tests pass a
    // count of 1, so the one malformed slice is all that is read.
    return {
        {"test_calling_map_new_from_linear_memory_with_good_slices_ok", map_new, map_new_args("0u64", "32"),
         kOk},
        {"test_calling_symbol_index_in_linear_memory_with_good_slices_ok", sym, sym_args("0u64", "32"),
         found_k},
        {"test_calling_map_unpack_to_linear_memory_with_good_slices_ok", unpack,
         unpack_args(kAllKeysMap, "0u64", "32"), kOk},
        {"test_calling_map_new_from_linear_memory_with_bad_key_ptr", map_new, map_new_args("256u64", "1"),
         kWasmBounds},
        {"test_calling_symbol_index_in_linear_memory_with_bad_key_ptr", sym, sym_args("256u64", "1"),
         kWasmBounds},
        {"test_calling_map_unpack_to_linear_memory_with_bad_key_ptr", unpack,
         unpack_args(one_key_map(8), "256u64", "1"), kWasmBounds},
        {"test_calling_map_new_from_linear_memory_with_bad_key_length", map_new, map_new_args("264u64", "1"),
         kWasmBounds},
        {"test_calling_symbol_index_in_linear_memory_with_bad_key_length", sym, sym_args("264u64", "1"),
         kWasmBounds},
        {"test_calling_map_unpack_to_linear_memory_with_bad_key_length", unpack,
         unpack_args(one_key_map(9), "264u64", "1"), kWasmBounds},
    };
}

// These tests use "loadmem2", where valid values fill 65280 to 65535, 32 of 8 bytes, and i64::MAX
// is repeated from 65024 on. The key slices at 0 are good throughout, so the outcome depends on
// the value range alone.
std::vector<FamilyTest> val_data_tests() {
    const std::string map_new = "map_new_from_linear_memory";
    const std::string vec_new = "vec_new_from_linear_memory";
    const std::string map_unpack = "map_unpack_to_linear_memory";
    const std::string vec_unpack = "vec_unpack_to_linear_memory";
    auto map_new_args = [](const char* p, const char* n) {
        return std::string(
                   "let args = HostVec::from_vec(vec![U32Val::from(0u64 as u32).to_val(), U32Val::from(") +
               p + " as u32).to_val(), U32Val::from(" + n + ").to_val()])?;";
    };
    auto vec_new_args = [](const char* p, const char* n) {
        return std::string("let args = HostVec::from_vec(vec![U32Val::from(") + p +
               " as u32).to_val(), U32Val::from(" + n + ").to_val()])?;";
    };
    // Takes the complete position expression, including its cast, unlike the helpers around it.
    // The count is fixed at 32 to match the 32 entries of the map, so the range can be made too
    // long only by moving its start.
    auto map_unpack_args = [](const char* pos) {
        return std::string(kAllKeysMap) +
               "let args = HostVec::from_vec(vec![host.add_host_object(m).unwrap().to_val(), "
               "U32Val::from(0u64 as u32).to_val(), U32Val::from(" +
               pos + ").to_val(), U32Val::from(32).to_val()])?;";
    };
    // The end of the range sets the vector's length and has to agree with the count: 100 to 132
    // gives 32 elements and 100 to 133 gives 33. A mismatch would add a second cause of failure to
    // the test.
    auto vec_unpack_args = [](const char* end, const char* p, const char* n) {
        return std::string("let vv: Vec<Val> = (100..") + end +
               ").into_iter().map(|u| U32Val::from(u).to_val()).collect();"
               "let v = HostVec::from_vec(vv).unwrap();"
               "let args = HostVec::from_vec(vec![host.add_host_object(v).unwrap().to_val(), U32Val::from(" +
               p + " as u32).to_val(), U32Val::from(" + n + ").to_val()])?;";
    };
    // Four calls succeed, two meet invalid values, four start at 65536 and four run over the end.
    // The unpack functions write values and do not read them, so they have no invalid-value test.
    // 33 values from 65280 end at 65544, and 32 values from 65281 end at 65537, both beyond 65536.
    return {
        {"test_calling_map_new_from_linear_memory_with_good_val_data_ok", map_new,
         map_new_args("65280u64", "32"), kOk},
        {"test_calling_vec_new_from_linear_memory_with_good_val_data_ok", vec_new,
         vec_new_args("65280u64", "32"), kOk},
        {"test_calling_map_unpack_to_linear_memory_with_good_val_data_ok", map_unpack,
         map_unpack_args("65280u64 as u32"), kOk},
        {"test_calling_vec_unpack_to_linear_memory_with_good_val_data_ok", vec_unpack,
         vec_unpack_args("132u32", "65280u64", "32"), kOk},
        {"test_calling_map_new_from_linear_memory_with_invalid_vals", map_new, map_new_args("65024u64", "32"),
         kInvalidInput},
        {"test_calling_vec_new_from_linear_memory_with_invalid_vals", vec_new, vec_new_args("65024u64", "32"),
         kInvalidInput},
        {"test_calling_map_new_from_linear_memory_with_pos_out_of_range", map_new,
         map_new_args("65536u64", "32"), kWasmBounds},
        {"test_calling_vec_new_from_linear_memory_with_pos_out_of_range", vec_new,
         vec_new_args("65536u64", "32"), kWasmBounds},
        {"test_calling_map_unpack_to_linear_memory_with_pos_out_of_range", map_unpack,
         map_unpack_args("65536u64 as u32"), kWasmBounds},
        {"test_calling_vec_unpack_to_linear_memory_with_pos_out_of_range", vec_unpack,
         vec_unpack_args("132u32", "65536u64", "32"), kWasmBounds},
        {"test_calling_map_new_from_linear_memory_with_length_too_long", map_new,
         map_new_args("65280u64", "33"), kWasmBounds},
        {"test_calling_vec_new_from_linear_memory_with_length_too_long", vec_new,
         vec_new_args("65280u64", "33"), kWasmBounds},
        {"test_calling_map_unpack_to_linear_memory_with_length_too_long", map_unpack,
         map_unpack_args("65280u64 as u32 + 1"), kWasmBounds},
        {"test_calling_vec_unpack_to_linear_memory_with_length_too_long", vec_unpack,
         vec_unpack_args("133u32", "65280u64", "33"), kWasmBounds},
    };
}

std::vector<FamilyTest> byte_range_tests() {
    // Joins the test name from the function and the suffix, so the name cannot disagree with the
    // function that is called.
    auto make = [](const char* suffix, const std::string& host_fn, const std::string& args,
                   const char* check) {
        return FamilyTest{"test_calling_" + host_fn + suffix, host_fn, args, check};
    };
    // Covers the functions that create an object from memory. They take a position and a length,
    // and the length is 32 in all their tests.
    auto constructor = [](const char* pos) {
        return std::string("let args = HostVec::from_vec(vec![U32Val::from(") + pos +
               " as u32).to_val(), U32Val::from(32u64 as u32).to_val()])?;";
    };
    // Covers the functions that copy between an object and memory. The object is made of
    // object_len bytes of value 5 and is used from offset 0, so object_len decides whether the
    // object is long enough and pos whether the memory range fits.
    auto copy = [](const char* v, const char* type, const char* object_len, const char* pos,
                   const char* len) {
        return subst(
            "let {v} = host.add_host_object({type}::try_from(vec![5; {object_len} as "
            "usize]).unwrap()).unwrap();"
            "let args = HostVec::from_vec(vec![{v}.to_val(), U32Val::from(0).to_val(), U32Val::from({pos} as "
            "u32).to_val(), U32Val::from({len} as u32).to_val()])?;",
            {{"v", v}, {"type", type}, {"object_len", object_len}, {"pos", pos}, {"len", len}});
    };
    const char* good = "_with_good_inputs_ok";
    const char* short_object = "_with_not_enough_bytes";
    const char* pos_oob = "_with_bytes_pos_oob";
    const char* len_oob = "_with_bytes_length_oob";
    // The last good start for 32 bytes is 65504, so this is 65505 and the range ends at 65537. The
    // parentheses are tokens of the emitted code and must stay.
    const char* past_last_32 = "(65536u64 - 32u64 + 1)";
    // The same for 256 bytes: 65280 is the last good start, and one more makes the range end at
    // 65537.
    const char* past_last_256 = "(65280u64 + 1)";
    // There are 7 good calls, 3 with a short object, 7 with a bad position and 7 with a bad
    // length, 24 in all. Symbols use 32 bytes where bytes and strings use 256. In the short cases
    // the object has one byte less than requested while the memory range is good, so the error
    // concerns the object.
    return {
        make(good, "bytes_new_from_linear_memory", constructor("65280u64"), kOk),
        make(good, "string_new_from_linear_memory", constructor("65280u64"), kOk),
        make(good, "symbol_new_from_linear_memory", constructor("65280u64"), kOk),
        make(good, "bytes_copy_from_linear_memory", copy("bo", "ScBytes", "256u64", "65280u64", "256u64"),
             kOk),
        make(good, "bytes_copy_to_linear_memory", copy("bo", "ScBytes", "256u64", "65280u64", "256u64"), kOk),
        make(good, "string_copy_to_linear_memory", copy("so", "ScString", "256u64", "65280u64", "256u64"),
             kOk),
        make(good, "symbol_copy_to_linear_memory", copy("syo", "ScSymbol", "32u64", "65280u64", "32u64"),
             kOk),
        make(short_object, "bytes_copy_to_linear_memory",
             copy("bo", "ScBytes", "(256u64 - 1)", "65280u64", "256u64"), kObjectBounds),
        make(short_object, "string_copy_to_linear_memory",
             copy("so", "ScString", "(256u64 - 1)", "65280u64", "256u64"), kObjectBounds),
        make(short_object, "symbol_copy_to_linear_memory",
             copy("syo", "ScSymbol", "(32u64 - 1)", "65280u64", "32u64"), kObjectBounds),
        make(pos_oob, "bytes_new_from_linear_memory", constructor("65536u64"), kWasmBounds),
        make(pos_oob, "string_new_from_linear_memory", constructor("65536u64"), kWasmBounds),
        make(pos_oob, "symbol_new_from_linear_memory", constructor("65536u64"), kWasmBounds),
        make(pos_oob, "bytes_copy_from_linear_memory", copy("bo", "ScBytes", "256u64", "65536u64", "256u64"),
             kWasmBounds),
        make(pos_oob, "bytes_copy_to_linear_memory", copy("bo", "ScBytes", "256u64", "65536u64", "256u64"),
             kWasmBounds),
        make(pos_oob, "string_copy_to_linear_memory", copy("so", "ScString", "256u64", "65536u64", "256u64"),
             kWasmBounds),
        make(pos_oob, "symbol_copy_to_linear_memory", copy("syo", "ScSymbol", "32u64", "65536u64", "32u64"),
             kWasmBounds),
        make(len_oob, "bytes_new_from_linear_memory", constructor(past_last_32), kWasmBounds),
        make(len_oob, "string_new_from_linear_memory", constructor(past_last_32), kWasmBounds),
        make(len_oob, "symbol_new_from_linear_memory", constructor(past_last_32), kWasmBounds),
        make(len_oob, "bytes_copy_from_linear_memory",
             copy("bo", "ScBytes", "256u64", past_last_256, "256u64"), kWasmBounds),
        make(len_oob, "bytes_copy_to_linear_memory", copy("bo", "ScBytes", "256u64", past_last_256, "256u64"),
             kWasmBounds),
        make(len_oob, "string_copy_to_linear_memory",
             copy("so", "ScString", "256u64", past_last_256, "256u64"), kWasmBounds),
        make(len_oob, "symbol_copy_to_linear_memory", copy("syo", "ScSymbol", "32u64", past_last_32, "32u64"),
             kWasmBounds),
    };
}

// The order matters to the macro tests, which expect the families as segments 1, 2 and 3 of the
// expansion.
std::vector<Family> families() {
    return {
        {"key slices", generate_tests_for_malformed_key_slices, kKeySliceWrapper, key_slice_tests()},
        {"value data", generate_tests_for_malformed_val_data, nullptr, val_data_tests()},
        {"byte ranges", generate_tests_for_bytes, nullptr, byte_range_tests()},
    };
}

std::string wrapper_of(const Family& f) {
    if (f.wrapper) return f.wrapper;
    // The generator's address decides which export is called: value data uses "loadmem2", and any
    // other family without a wrapper gets "loadmem3".
    return debug_wrapper(f.generate == generate_tests_for_malformed_val_data ? "loadmem2" : "loadmem3");
}

TEST(LinearMemoryTestsTest, EveryTestInItsOrderWithItsStatements) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.label);
        const TokenStream out = value_of(family.generate());
        const std::vector<TokenStream> got = items(out);
        std::vector<std::string> expected_names;
        for (const FamilyTest& t : family.tests) expected_names.push_back(t.name);
        // The names are compared first and fatally. After that both lists have the same length and
        // order, so the loop can use one index for the two.
        ASSERT_EQ(item_names(out), expected_names);
        std::string all;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const FamilyTest& t = family.tests[i];
            SCOPED_TRACE(t.name);
            // The holes are filled from one set of values in a single call. This works because the
            // argument and check texts contain no holes themselves.
            const std::string expected =
                subst(wrapper_of(family),
                      {{"test", t.name}, {"host_fn", t.host_fn}, {"args", t.args}, {"check", t.check}});
            expect_tokens(got[i], expected);
            all += expected;
        }
        // Nothing before, between or after the tests.
        expect_tokens(out, all);
    }
}

TEST(LinearMemoryTestsTest, WorkedCaseOfTheByteRangeFamily) {
    const std::vector<TokenStream> got = items(value_of(generate_tests_for_bytes()));
    ASSERT_EQ(got.size(), 24u);
    // Index 21 is the fifth test of the last group: 7 + 3 + 7 = 17 come before it, then the three
    // constructors and the copy from memory. The text is written out in full and does not pass
    // through the helpers, so it would show a mistake that they share with the generator.
    expect_tokens(got[21], R"(
        #[test]
        fn test_calling_bytes_copy_to_linear_memory_with_bytes_length_oob() -> Result<(), HostError> {
            let wasm = wasm_module_calling_bytes_copy_to_linear_memory();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.enable_debug()?;
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            let bo = host.add_host_object(ScBytes::try_from(vec![5; 256u64 as usize]).unwrap()).unwrap();
            let args = HostVec::from_vec(vec![bo.to_val(), U32Val::from(0).to_val(), U32Val::from((65280u64 + 1) as u32).to_val(), U32Val::from(256u64 as u32).to_val()])?;
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("loadmem3")?, args,);
            assert!(HostError::result_matches_err(res, (ScErrorType::WasmVm, ScErrorCode::IndexBounds)));
            Ok(())
        })");
}

// Whether the element list of every `vec![…]` in `ts` ends with a comma, in order of appearance.
void vec_trailing_commas(const TokenStream& ts, std::vector<bool>& out) {
    // A match needs three tokens in a row: vec, an exclamation mark and a bracket group. Requiring
    // i + 2 to be inside the stream also covers short and empty streams.
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const TokenTree& t = ts[i];
        if (t.is_ident() && t.text == "vec" && i + 2 < ts.size() && ts[i + 1].is_punct('!') &&
            ts[i + 2].is_group() && ts[i + 2].delimiter == Delimiter::Bracket) {
            const TokenStream& elements = ts[i + 2].stream;
            // Only the last token directly inside the brackets counts. In the map with one key the
            // comma belongs to the tuple, so that list does not end with one.
            out.push_back(!elements.empty() && elements.back().is_punct(','));
        }
        // The bracket group of a matched list is visited here as well on a later step, so lists
        // nested inside it are recorded after the outer one.
        if (t.is_group()) vec_trailing_commas(t.stream, out);
    }
}

TEST(LinearMemoryTestsTest, OnlyTheSymbolIndexListEndsWithAComma) {
    for (const Family& family : families()) {
        const std::vector<TokenStream> got = items(value_of(family.generate()));
        ASSERT_EQ(got.size(), family.tests.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::vector<bool> commas;
            vec_trailing_commas(got[i], commas);
            ASSERT_FALSE(commas.empty()) << family.tests[i].name;
            const bool symbol_index = family.tests[i].host_fn == "symbol_index_in_linear_memory";
            // The last list in a test is the one that builds args. Earlier ones, such as the bytes
            // of an object or the entries of a map, are checked by the loop below and must not end
            // with a comma.
            EXPECT_EQ(commas.back(), symbol_index) << family.tests[i].name;
            for (std::size_t k = 0; k + 1 < commas.size(); ++k)
                EXPECT_FALSE(commas[k]) << family.tests[i].name;
        }
    }
}

// ---- the macro as a whole ----

constexpr const char* kNoLinearMemory =
    R"({"modules": [{"name": "m", "export": "x", "functions": [
        {"export": "_", "name": "obj_cmp", "args": [], "return": "Void"}]}]})";

// Flattens the families in the order of their segments, which gives the list the macro test
// collects from the expansion.
std::vector<std::string> all_family_names() {
    std::vector<std::string> out;
    for (const Family& f : families()) {
        for (const FamilyTest& t : f.tests) out.push_back(t.name);
    }
    return out;
}

TEST(LinearMemoryMacroTest, FamiliesStandWhateverTheFileHolds) {
    TempDir dir;
    dir.write("env.json", kNoLinearMemory);
    // The text stops inside the module list, so this file can be read but not parsed. That is a
    // different failure from the missing file.
    dir.write("syntax.json", "{\"modules\": [");
    struct Case {
        const char* input;
        std::optional<Error> first;  // nullopt: an empty first segment
    } cases[] = {
        {"\"env.json\"", std::nullopt},
        {"\"missing.json\"",
         Error{"error reading file 'missing.json': No such file or directory (os error 2)", Span::input(0)}},
        {"\"syntax.json\"",
         Error{"error parsing file 'syntax.json': EOF while parsing a list at line 1 column 13",
               Span::input(0)}},
    };
    // The families do not depend on the file, so they must appear in all three cases. Only the
    // first segment changes: empty code when the file loads, an error when it does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Expansion e =
            expand(Macro::LinearMemoryHostFnTests, input_tokens(c.input), Environment{dir.str()});
        // A file that was loaded is tracked by one more item at the end.
        ASSERT_EQ(e.segments.size(), c.first ? 4u : 5u);
        if (c.first) {
            ASSERT_TRUE(std::holds_alternative<Error>(e.segments[0]));
            EXPECT_EQ(std::get<Error>(e.segments[0]), *c.first);
        } else {
            ASSERT_TRUE(std::holds_alternative<Code>(e.segments[0]));
            EXPECT_TRUE(std::get<Code>(e.segments[0]).empty());
        }
        std::vector<std::string> names;
        for (std::size_t k = 1; k < 4; ++k) {
            ASSERT_TRUE(std::holds_alternative<Code>(e.segments[k]));
            // The names are in a temporary vector that lasts for the loop, so they can be bound by
            // reference and moved out.
            for (std::string& n : item_names(testing::tokens_of(std::get<Code>(e.segments[k]))))
                names.push_back(std::move(n));
        }
        EXPECT_EQ(names, all_family_names());
        // A compile error comes first in the tokens too.
        if (c.first) {
            const std::string text = e.to_string();
            // Calling rfind with position 0 can match only at the start of the text, so this is a
            // prefix test.
            EXPECT_EQ(text.rfind(to_string(c.first->to_tokens()), 0), 0u) << text;
        }
    }
}

TEST(LinearMemoryMacroTest, DemoFileExpandsToBuildersThenTheFamiliesTheSameOnEveryRun) {
    // KEM_FIXTURES lies two levels below the source root, so two parent steps lead there and the
    // demo directory is found from any working directory.
    const std::string demo =
        (std::filesystem::path(KEM_FIXTURES).parent_path().parent_path() / "examples" / "demo").string();
    const Environment env{demo};
    const Expansion a = expand(Macro::LinearMemoryHostFnTests, input_tokens("\"env.json\""), env);
    const Expansion b = expand(Macro::LinearMemoryHostFnTests, input_tokens("\"env.json\""), env);
    const std::string text = a.to_string();
    // The two expansions are independent, so equal text means the output does not vary with the
    // run. The next check makes sure that printing an expansion and printing its tokens give the
    // same text.
    EXPECT_EQ(text, b.to_string());
    EXPECT_EQ(to_string(a.to_tokens()), text);
    EXPECT_EQ(to_pretty_string(a.to_tokens()), to_pretty_string(b.to_tokens()));
    ASSERT_TRUE(std::holds_alternative<Code>(a.segments[0]));
    const std::vector<std::string> builders = item_names(testing::tokens_of(std::get<Code>(a.segments[0])));
    // Every function the families call has its builder.
    for (const Family& f : families()) {
        for (const FamilyTest& t : f.tests) {
            // The family tests call wasm_module_calling_ followed by the host function's name, and
            // Rust code with a missing builder would not compile. The demo file must therefore
            // list all the host functions that the families use.
            EXPECT_NE(std::find(builders.begin(), builders.end(), "wasm_module_calling_" + t.host_fn),
                      builders.end())
                << t.host_fn;
        }
    }
}

}  // namespace
}  // namespace kem
