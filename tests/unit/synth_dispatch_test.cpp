// The dispatch tests: module builders, wrong-type tests and invalid-handle tests.
#include <algorithm>

#include "generators.hpp"
#include "synth_dispatch_host_fn_tests.hpp"
#include "test_support.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using synth_dispatch_host_fn_tests::check_function_protocol_is_in_range;
using synth_dispatch_host_fn_tests::dfs;
using synth_dispatch_host_fn_tests::Graph;
using synth_dispatch_host_fn_tests::ValTypes;
using testing::code_tokens;
using testing::TempDir;

// The 37 value kinds in byte order.
const std::vector<std::string> kKinds = {"AddressObject",
                                         "Bool",
                                         "BytesObject",
                                         "DurationObject",
                                         "DurationSmall",
                                         "DurationVal",
                                         "Error",
                                         "I128Object",
                                         "I128Small",
                                         "I128Val",
                                         "I256Object",
                                         "I256Small",
                                         "I256Val",
                                         "I32Val",
                                         "I64Object",
                                         "I64Small",
                                         "MapObject",
                                         "StringObject",
                                         "Symbol",
                                         "SymbolObject",
                                         "SymbolSmall",
                                         "TimepointObject",
                                         "TimepointSmall",
                                         "TimepointVal",
                                         "U128Object",
                                         "U128Small",
                                         "U128Val",
                                         "U256Object",
                                         "U256Small",
                                         "U256Val",
                                         "U32Val",
                                         "U64Object",
                                         "U64Small",
                                         "U64Val",
                                         "Val",
                                         "VecObject",
                                         "Void"};

// Keeps the byte order of kKinds whatever order the excluded names come in, so the result can be
// compared directly with a generator's list. A name that is not in the table removes nothing.
// Leaving out "U32Val" and "Val" gives 37 - 2 = 35 kinds.
std::vector<std::string> kinds_except(std::initializer_list<std::string> excluded) {
    std::vector<std::string> out;
    for (const std::string& k : kKinds) {
        if (std::find(excluded.begin(), excluded.end(), k) == excluded.end()) out.push_back(k);
    }
    return out;
}

// A function record as JSON: name, then "name: Type" arguments, then any extra keys.
std::string fn_json(const std::string& export_name, const std::string& name,
                    const std::vector<std::string>& types, const std::string& extra = "") {
    // Arguments are named a0, a1 and so on by position. Nothing is escaped, so the names and types
    // have to be valid inside a JSON string as they stand. The extra text is pasted just before
    // the closing brace and must bring its own leading comma.
    std::string args;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i) args += ", ";
        args += R"({"name": "a)" + std::to_string(i) + R"(", "type": ")" + types[i] + "\"}";
    }
    return R"({"export": ")" + export_name + R"(", "name": ")" + name + R"(", "args": [)" + args +
           R"(], "return": "Void")" + extra + "}";
}

// A pair holds a module's export and its functions, the latter as finished fn_json records that
// are pasted in unchanged. Modules are named m0, m1 and so on by position, and a module without
// functions still appears, with an empty list.
std::string file_json(const std::vector<std::pair<std::string, std::vector<std::string>>>& modules) {
    std::string out = R"({"modules": [)";
    for (std::size_t m = 0; m < modules.size(); ++m) {
        if (m) out += ", ";
        out += R"({"name": "m)" + std::to_string(m) + R"(", "export": ")" + modules[m].first +
               R"(", "functions": [)";
        for (std::size_t f = 0; f < modules[m].second.size(); ++f) {
            if (f) out += ", ";
            out += modules[m].second[f];
        }
        out += "]}";
    }
    return out + "]}";
}

// The arity text n lands in the import, in the exported function and in the loop bound. It must be
// spelled like the emitted literal: "2u32" matches, while "2" would be a different token. The
// exports go between quotes unchanged, so the caller passes them already escaped for a Rust string
// literal.
std::string builder_text(const std::string& name, const std::string& module_export,
                         const std::string& function_export, const std::string& n) {
    // In the emitted function the locals go on the stack before the call, the call's result is
    // dropped, and the small symbol "pass" is left as the return value. The export is named "test"
    // because that is the symbol kCallAndCheck calls.
    return "fn wasm_module_calling_" + name +
           "() -> Vec<u8> { let mut me = ModEmitter::default_with_test_protocol(); let f0 = "
           "me.import_func(\"" +
           module_export + "\", \"" + function_export + "\", Arity(" + n + ")); let mut fe = me.func(Arity(" +
           n + "), 0); for i in 0.." + n +
           " { fe.push(Operand::Local(LocalRef(i))); } fe.call_func(f0); fe.drop(); "
           "fe.push(Symbol::try_from_small_str(\"pass\").unwrap()); fe.finish_and_export(\"test\").finish() "
           "}";
}

// Expects args, host and contract_id_obj to be in scope, and rebinds args from the vector to its
// host object. It has no Ok(()) of its own, so it can stand once in a body or repeatedly in
// blocks. The comma before the closing parenthesis of the call is a token too and counts in the
// comparison.
constexpr const char* kCallAndCheck =
    "let args = host.add_host_object(args)?; "
    "let res = host.call(contract_id_obj, Symbol::try_from_small_str(\"test\")?, args,); "
    "assert!(HostError::result_matches_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput)));";

// Joins whole expressions for the inside of a vec![]. The separator goes before every value but
// the first, so there is no trailing comma, and an empty list gives empty text.
std::string values_text(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    return out;
}

// Leaves the function body open: the caller adds its statements, the final Ok(()) and the closing
// brace. Both bounds are inclusive, so with "21u32" twice the emitted test returns early on
// protocols 20 and 22. The module builder runs before that guard, and the contract is registered
// after it.
std::string test_head(const std::string& test, const std::string& function, const std::string& min,
                      const std::string& max) {
    return "#[test] fn " + test + "() -> Result<(), HostError> { let wasm = wasm_module_calling_" + function +
           "(); let host = observe_host!(Host::test_host_with_recording_footprint()); "
           "host.as_budget().reset_unlimited()?; let proto = host.get_ledger_protocol_version()?; "
           "if proto < " +
           min + " || proto > " + max +
           " { return Ok(()); } let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());";
}

// A wrong-type test: one call block per wrong kind, each at `index` among the argument types.
std::string wrong_type_text(const std::string& test, const std::string& function,
                            const std::vector<std::string>& types, std::size_t index,
                            const std::vector<std::string>& wrong, const std::string& min = "0u32",
                            const std::string& max = "21u32") {
    // The test name and the called function are separate parameters because a function chosen for
    // a second type gets a longer test name, such as scalars_Void, while its builder remains
    // wasm_module_calling_scalars.
    std::string out = test_head("dispatch_with_wrong_arg_type_" + test, function, min, max);
    for (const std::string& w : wrong) {
        // The values start afresh for each wrong kind, so one position at a time is wrong. For the
        // types {"u64", "U64Small"}, index 1 and the wrong kind "Bool", the list is
        // u64::test_val(), Bool::test_val().
        std::vector<std::string> values;
        for (std::size_t j = 0; j < types.size(); ++j)
            values.push_back((j == index ? w : types[j]) + "::test_val()");
        // The braces keep args and res local to one call. When there are no wrong kinds the loop
        // adds nothing, and the test is the head followed by Ok(()).
        out += " { let args = HostVec::from_vec(vec![" + values_text(values) + "])?; " + kCallAndCheck + " }";
    }
    return out + " Ok(()) }";
}

std::string invalid_handle_text(const std::string& function, std::size_t index,
                                const std::vector<std::string>& values, const std::string& min = "0u32",
                                const std::string& max = "21u32") {
    // Here the values are complete expressions, not type names as in wrong_type_text, because live
    // objects and invalid handles are spelled differently. The index goes into the test name only,
    // so the caller has to place the invalid value at that same position.
    return test_head("invalid_object_handle_" + function + "_arg_" + std::to_string(index), function, min,
                     max) +
           " let args = HostVec::from_vec(vec![" + values_text(values) + "])?; " + kCallAndCheck +
           " Ok(()) }";
}

// Unlike test_head, these two tests have no protocol guard. In the first, argument 0 is the
// invalid handle and the signature is a real object; in the second the roles are swapped. The last
// argument is spelled 0_i64 in one and 1 in the other, and since tokens are compared, those
// spellings have to stay.
const std::string kSpecialCases =
    "#[test] fn invalid_object_handle_recover_key_ecdsa_secp256k1_arg_0() -> Result<(), HostError> {"
    " let wasm = wasm_module_calling_recover_key_ecdsa_secp256k1();"
    " let host = observe_host!(Host::test_host_with_recording_footprint());"
    " host.as_budget().reset_unlimited()?;"
    " let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());"
    " let sig: Vec<u8> = "
    "hex::FromHex::from_hex(b\"90f27b8b488db00b00606796d2987f6a5f59ae62ea05effe84fef5b8b0e54998"
    "4a691139ad57a3f0b906637673aa2f63d1f55cb1a69199d4009eea23ceaddc93\").unwrap();"
    " let sig = host.add_host_object(ScBytes(sig.try_into().unwrap())).unwrap();"
    " let args = HostVec::from_vec(vec![BytesObject::test_val(), sig.to_val(),"
    " U32Val::test_val_with_initial_value(0_i64)])?; " +
    std::string(kCallAndCheck) +
    " Ok(()) }"
    " #[test] fn invalid_object_handle_recover_key_ecdsa_secp256k1_arg_1() -> Result<(), HostError> {"
    " let wasm = wasm_module_calling_recover_key_ecdsa_secp256k1();"
    " let host = observe_host!(Host::test_host_with_recording_footprint());"
    " host.as_budget().reset_unlimited()?;"
    " let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());"
    " let args = HostVec::from_vec(vec![BytesObject::test_object(&host).to_val(), BytesObject::test_val(),"
    " U32Val::test_val_with_initial_value(1)])?; " +
    std::string(kCallAndCheck) + " Ok(()) }";

// The names of the functions a stream defines, in order.
std::vector<std::string> fn_names(const TokenStream& ts) {
    std::vector<std::string> out;
    // Only neighbouring tokens at the top level are looked at, so anything inside a function body
    // is ignored. Writing the bound as i + 1 < size keeps an empty stream from wrapping the
    // unsigned size below zero.
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        if (ts[i].is_ident() && ts[i].text == "fn" && ts[i + 1].is_ident()) out.push_back(ts[i + 1].text);
    }
    return out;
}

// The helpers run one generator over JSON text and return the tokens it emits. All calls in a test
// share one temporary directory and one file name, so a later call replaces the file of an earlier
// one.
class DispatchTest : public ::testing::Test {
protected:
    using Generator = Result<Code> (*)(const EnvFile&);

    // The file has to be written before the generator runs, since the path literal refers to it by
    // name. An Abort thrown by the generator is not caught here and reaches the test.
    TokenStream generate(Generator g, const std::string& json) {
        dir_.write("env.json", json);
        const Environment env{dir_.str()};
        const Result<Code> r = g(EnvFile(literal(), env));
        if (!r.ok()) {
            // ADD_FAILURE is used because the fatal googletest macros return void and cannot stand
            // in a function with a result. The empty stream lets the caller's comparison go on and
            // fail as well.
            ADD_FAILURE() << r.error().message;
            return {};
        }
        return testing::tokens_of(r.value());
    }
    // This helper and the next two differ only in the generator they pass, so one JSON text can be
    // run through several generators and the outputs compared.
    TokenStream builders(const std::string& json) {
        return generate(generate_wasm_module_calling_host_functions, json);
    }
    TokenStream wrong_types(const std::string& json) {
        return generate(generate_hostfn_call_with_wrong_types, json);
    }
    TokenStream invalid_handles(const std::string& json) {
        return generate(generate_hostfn_call_with_invalid_obj_handles, json);
    }
    // The name must equal the one that generate writes. The span marks the first input token,
    // which is where errors about the file are reported.
    static PathLiteral literal() { return PathLiteral{Span::input(0), "env.json"}; }
    TempDir dir_;
};

// Module builders.

TEST_F(DispatchTest, BuilderPerFunctionOfEveryModuleInFileOrder) {
    // The two functions of module "y" lie outside protocol 21, one ending at 20 and one starting
    // at 22, and still get builders: this generator does not filter by protocol. The module
    // without functions leaves no trace.
    const std::string json = file_json({
        {"x", {fn_json("_", "second_module_is_later", {"U32Val", "Val"}), fn_json("0", "no_args", {})}},
        {"empty", {}},
        {"y",
         {fn_json("_", "gone", {"VecObject"}, R"(, "max_supported_protocol": 20)"),
          fn_json("0", "future", {"u64", "u64", "u64"}, R"(, "min_supported_protocol": 22)")}},
    });
    // The arity comes from the number of arguments and not from their types: three "u64"
    // arguments, a type outside kKinds, still give "3u32".
    EXPECT_EQ(builders(json),
              code_tokens(builder_text("second_module_is_later", "x", "_", "2u32") +
                          builder_text("no_args", "x", "0", "0u32") + builder_text("gone", "y", "_", "1u32") +
                          builder_text("future", "y", "0", "3u32")));
}

TEST_F(DispatchTest, BuilderTakesExportsAsTheyStandAndTheNameOnlyInTheIdentifier) {
    // In JSON the module export reads a\"b\\c, which stands for the text a"b\c. A Rust literal
    // needs the same two escapes, so the expected builder text below repeats them, doubled once
    // more for C++.
    const std::string json = R"({"modules": [{"name": "m", "export": "a\"b\\c", "functions": [)"
                             R"({"export": "Ω", "name": "r#type_of", "args": [], "return": "Void"}]}]})";
    // The module and function exports are emitted as string literals of the exact text.
    EXPECT_EQ(builders(R"({"modules": [{"name": "m", "export": "a\"b\\c", "functions": [)"
                       R"({"export": "Ω", "name": "f", "args": [], "return": "Void"}]}]})"),
              code_tokens(builder_text("f", "a\\\"b\\\\c", "Ω", "0u32")));
    // The name joins the prefix as one identifier, so a raw one cannot.
    dir_.write("env.json", json);
    const Environment env{dir_.str()};
    // The name that would result, wasm_module_calling_r#type_of, is no identifier. The generator
    // reports this by throwing Abort and not through its Result, hence EXPECT_THROW on a direct
    // call.
    EXPECT_THROW((void)generate_wasm_module_calling_host_functions(EnvFile(literal(), env)), Abort);
}

TEST_F(DispatchTest, NoModulesOrNoFunctionsGiveEmptySegments) {
    // An empty stream is a successful result here: generate would have recorded a failure if the
    // generator had returned an error.
    EXPECT_EQ(builders(R"({"modules": []})"), TokenStream{});
    EXPECT_EQ(wrong_types(R"({"modules": []})"), TokenStream{});
    EXPECT_EQ(builders(file_json({{"x", {}}})), TokenStream{});
    // Only the two fixed tests, which stand even when the file does not list their function.
    EXPECT_EQ(invalid_handles(R"({"modules": []})"), code_tokens(kSpecialCases));
}

// The value-kind model.

TEST(ValTypesTest, KindsAndMapsOfTheTable) {
    // The whole list is compared, so this checks the order as well as the members. The wrong-type
    // tests depend on that order, since their call blocks follow it.
    const ValTypes t = ValTypes::build();
    EXPECT_EQ(std::vector<std::string>(t.kinds.begin(), t.kinds.end()), kKinds);
    std::vector<std::string> super_keys;
    for (const auto& [k, _] : t.subtypes) super_keys.push_back(k);
    EXPECT_EQ(super_keys, (std::vector<std::string>{"DurationVal", "I128Val", "I256Val", "Symbol",
                                                    "TimepointVal", "U128Val", "U256Val", "U64Val", "Val"}));
    // 36 is the 37 kinds less "Val", which is at the top and so has no supertype entry. The same
    // 36 kinds are its direct subtypes and also its descendants.
    EXPECT_EQ(t.supertypes.size(), 36u);
    EXPECT_EQ(t.supertypes.count("Val"), 0u);
    EXPECT_EQ(t.subtypes.at("Val").size(), 36u);
    // "Val" is a direct supertype even of kinds that have a nearer one, so "U64Small" lists both
    // "U64Val" and "Val" without any walk through the graph.
    EXPECT_EQ(t.supertypes.at("U64Small"), (std::set<std::string>{"U64Val", "Val"}));
    EXPECT_EQ(t.descendants.at("Symbol"), (std::set<std::string>{"SymbolObject", "SymbolSmall"}));
    EXPECT_EQ(t.descendants.at("Val").size(), 36u);
    EXPECT_EQ(t.ancestors.at("TimepointObject"), (std::set<std::string>{"TimepointVal", "Val"}));
    // "I64Small" has only "Val" above it because the table holds no "I64Val", unlike the U64
    // kinds.
    EXPECT_EQ(t.ancestors.at("I64Small"), (std::set<std::string>{"Val"}));
}

TEST(ValTypesTest, WrongKindsLeaveOutTheTypeAndItsRelatives) {
    const ValTypes t = ValTypes::build();
    // A kind is wrong for a type unless it is the type itself, an ancestor or a descendant.
    // Siblings stay wrong: "TimepointSmall" drops itself, "TimepointVal" and "Val", leaving 34
    // kinds with "TimepointObject" among them. "Val" is related to all the others, so its list is
    // empty.
    struct Case {
        std::string type;
        std::vector<std::string> wrong;
    } cases[] = {
        {"Val", {}},
        {"U32Val", kinds_except({"U32Val", "Val"})},
        {"AddressObject", kinds_except({"AddressObject", "Val"})},
        {"I64Small", kinds_except({"I64Small", "Val"})},
        {"U64Val", kinds_except({"U64Val", "Val", "U64Small", "U64Object"})},
        {"Symbol", kinds_except({"Symbol", "Val", "SymbolSmall", "SymbolObject"})},
        {"TimepointSmall", kinds_except({"TimepointSmall", "Val", "TimepointVal"})},
        {"I256Object", kinds_except({"I256Object", "Val", "I256Val"})},
        // Outside the table nothing is related to it.
        {"u64", kKinds},
    };
    for (const Case& c : cases) EXPECT_EQ(t.wrong_kinds(c.type), c.wrong) << c.type;
}

TEST(ValTypesTest, DfsWalksMembersInOrderThroughEveryLevel) {
    // From "a" the walk reaches "b" and "c" directly, then "d" through "b" and "e" through "d".
    // "c" has no entry of its own and simply ends its branch, "x" and "y" are unreachable, and the
    // start node is not put in the result.
    const Graph g = {{"a", {"c", "b"}}, {"b", {"d"}}, {"d", {"e"}}, {"x", {"y"}}};
    std::set<std::string> out;
    dfs(g, "a", out);
    EXPECT_EQ(out, (std::set<std::string>{"b", "c", "d", "e"}));
    // A start node without an entry in the graph is no error and leaves the result untouched.
    std::set<std::string> none;
    dfs(g, "e", none);
    EXPECT_TRUE(none.empty());
}

TEST(ValTypesTest, ProtocolRangeAroundTheCurrentVersion) {
    // Both bounds are inclusive around protocol 21, and an absent bound does not restrict: a
    // minimum of 21 or a maximum of 21 is in range, a minimum of 22 or a maximum of 20 is not. One
    // failing bound is enough to exclude a function.
    struct Case {
        std::optional<std::uint32_t> min, max;
        bool in_range;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {21, std::nullopt, true},
        {22, std::nullopt, false},
        {std::nullopt, 21, true},
        {std::nullopt, 20, false},
        {0, 4294967295u, true},
        {21, 21, true},
        {22, 20, false},
        {20, 22, true},
    };
    for (const Case& c : cases) {
        Function f;
        f.min_supported_protocol = c.min;
        f.max_supported_protocol = c.max;
        // An absent bound is printed as 0 in the failure message, so "0..20" can mean that no
        // minimum was set.
        EXPECT_EQ(check_function_protocol_is_in_range(f), c.in_range)
            << c.min.value_or(0) << ".." << c.max.value_or(0);
    }
}

// Wrong-type tests.

TEST_F(DispatchTest, U32ValArgumentGetsACallBlockPerWrongKind) {
    const TokenStream out = wrong_types(file_json({{"x", {fn_json("_", "f", {"U32Val"})}}}));
    const std::vector<std::string> wrong = kinds_except({"U32Val", "Val"});
    // A fatal check, because front and back below need a list that is not empty.
    ASSERT_EQ(wrong.size(), 35u);
    EXPECT_EQ(wrong.front(), "AddressObject");
    EXPECT_EQ(wrong.back(), "Void");
    EXPECT_EQ(out, code_tokens(wrong_type_text("f", "f", {"U32Val"}, 0, wrong)));
}

TEST_F(DispatchTest, WrongValueOnlyAtTheChosenIndex) {
    // Four of one type: the first is chosen; a type outside the table stands as itself.
    EXPECT_EQ(
        wrong_types(file_json({{"x", {fn_json("_", "four", {"U32Val", "U32Val", "U32Val", "U32Val"})}}})),
        code_tokens(wrong_type_text("four", "four", {"U32Val", "U32Val", "U32Val", "U32Val"}, 0,
                                    kinds_except({"U32Val", "Val"}))));
    // "u64" and "StorageType" are not in the table, so the only argument that can be chosen is the
    // one at index 1. Its wrong kinds also leave out "U64Val", a supertype, which gives 37 - 3 =
    // 34 blocks.
    EXPECT_EQ(wrong_types(file_json({{"x", {fn_json("_", "g", {"u64", "U64Small", "StorageType"})}}})),
              code_tokens(wrong_type_text("g", "g", {"u64", "U64Small", "StorageType"}, 1,
                                          kinds_except({"U64Small", "Val", "U64Val"}))));
}

TEST_F(DispatchTest, ValArgumentGivesATestWithoutCallBlocks) {
    // "Val" has no wrong kinds, yet the test function is still emitted, with the guard and the
    // registration but no call.
    EXPECT_EQ(wrong_types(file_json({{"x", {fn_json("_", "any", {"Val", "i64"})}}})),
              code_tokens(wrong_type_text("any", "any", {"Val", "i64"}, 0, {})));
}

TEST_F(DispatchTest, TestsComeInByteOrderOfTheArgumentType) {
    // The order is that of the type names and runs across modules: "AddressObject" from the second
    // module comes first. Bytes decide, not numbers, so "I128Val" precedes "I32Val" because '1' is
    // below '3', and "Val" precedes "VecObject" because 'a' is below 'e'.
    const TokenStream out = wrong_types(file_json({
        {"x",
         {fn_json("_", "f_vec", {"VecObject"}), fn_json("0", "f_val", {"Val"}),
          fn_json("1", "f_u64o", {"U64Object"}), fn_json("2", "f_u32", {"U32Val"}),
          fn_json("3", "f_i32", {"I32Val"}), fn_json("4", "f_i128", {"I128Val"})}},
        {"y", {fn_json("_", "f_bool", {"Bool"}), fn_json("0", "f_addr", {"AddressObject"})}},
    }));
    EXPECT_EQ(fn_names(out),
              (std::vector<std::string>{
                  "dispatch_with_wrong_arg_type_f_addr", "dispatch_with_wrong_arg_type_f_bool",
                  "dispatch_with_wrong_arg_type_f_i128", "dispatch_with_wrong_arg_type_f_i32",
                  "dispatch_with_wrong_arg_type_f_u32", "dispatch_with_wrong_arg_type_f_u64o",
                  "dispatch_with_wrong_arg_type_f_val", "dispatch_with_wrong_arg_type_f_vec"}));
}

TEST_F(DispatchTest, ChosenFunctionIsTheFirstInRangeAndItsBoundsGuardTheTest) {
    // For "Bool" the first two functions are skipped as out of range, and from_now is taken before
    // later. For "Void" the only candidate is later, with the argument at index 1.
    const std::string json =
        file_json({{"x",
                    {
                        fn_json("_", "too_new", {"Bool"}, R"(, "min_supported_protocol": 22)"),
                        fn_json("0", "too_old", {"Bool"}, R"(, "max_supported_protocol": 20)"),
                        fn_json("1", "from_now", {"Bool"}, R"(, "min_supported_protocol": 21)"),
                        fn_json("2", "later", {"Bool", "Void"}),
                        fn_json("3", "until_now", {"Error"},
                                R"(, "min_supported_protocol": 3, "max_supported_protocol": 21)"),
                    }}});
    // A missing bound falls back to 0 or 21: from_now sets only a minimum and gets 21 to 21, and
    // later sets neither and gets 0 to 21. The tests follow the types Bool, Error, Void, not the
    // order in the file.
    EXPECT_EQ(
        wrong_types(json),
        code_tokens(wrong_type_text("from_now", "from_now", {"Bool"}, 0, kinds_except({"Bool", "Val"}),
                                    "21u32", "21u32") +
                    wrong_type_text("until_now", "until_now", {"Error"}, 0, kinds_except({"Error", "Val"}),
                                    "3u32", "21u32") +
                    wrong_type_text("later", "later", {"Bool", "Void"}, 1, kinds_except({"Void", "Val"}))));
}

TEST_F(DispatchTest, AFunctionChosenForSeveralTypesNamesItsLaterTestsAfterTheType) {
    // The function scalars comes first in the file and is chosen for three types. It also wins
    // "Bool" over the function other, which therefore gets no test.
    const std::string json = file_json(
        {{"x",
          {fn_json("_", "scalars", {"Void", "Bool", "Void", "U64Val"}), fn_json("0", "other", {"Bool"})}}});
    const TokenStream out = wrong_types(json);
    EXPECT_EQ(fn_names(out), (std::vector<std::string>{"dispatch_with_wrong_arg_type_scalars",
                                                       "dispatch_with_wrong_arg_type_scalars_U64Val",
                                                       "dispatch_with_wrong_arg_type_scalars_Void"}));
    // The plain name goes to the first type in byte order, "Bool" at index 1, although "Void" is
    // the first argument. The later tests need the suffix since two Rust functions in one module
    // cannot share a name. "Void" occurs twice and is tested at index 0, its first position.
    EXPECT_EQ(out,
              code_tokens(wrong_type_text("scalars", "scalars", {"Void", "Bool", "Void", "U64Val"}, 1,
                                          kinds_except({"Bool", "Val"})) +
                          wrong_type_text("scalars_U64Val", "scalars", {"Void", "Bool", "Void", "U64Val"}, 3,
                                          kinds_except({"U64Val", "Val", "U64Small", "U64Object"})) +
                          wrong_type_text("scalars_Void", "scalars", {"Void", "Bool", "Void", "U64Val"}, 0,
                                          kinds_except({"Void", "Val"}))));
}

TEST_F(DispatchTest, ArgumentTypesOutsideTheTableSelectNoTest) {
    // "I64Val" looks like the other kinds but is not in the table, so it selects no test, just
    // like the raw integer types.
    EXPECT_EQ(wrong_types(file_json({{"x", {fn_json("_", "raw", {"u64", "i64", "I64Val", "StorageType"})}}})),
              TokenStream{});
}

// Invalid-handle tests.

TEST_F(DispatchTest, EveryObjectArgumentGetsATestWithLiveObjectsElsewhere) {
    // An argument gets a test when its type name ends in "Object", whether or not the table knows
    // it: "MyObject" qualifies and "Objects" does not. The function none has no such argument and
    // produces nothing.
    const std::string json =
        file_json({{"c",
                    {fn_json("_", "three", {"VecObject", "U32Val", "MapObject", "BytesObject"}),
                     fn_json("0", "mixed", {"U32Val", "BytesObject"}),
                     fn_json("1", "none", {"U32Val", "Val", "Symbol"}),
                     // The suffix is a plain text test.
                     fn_json("2", "odd", {"MyObject", "Objects"}, R"(, "min_supported_protocol": 1)")}}});
    // The index in a test name counts all arguments, so three gives 0, 2 and 3 with the U32Val at
    // 1 passed over. The remaining object arguments are live, so the handle under test is the one
    // invalid value in the call.
    EXPECT_EQ(invalid_handles(json),
              code_tokens(
                  invalid_handle_text("three", 0,
                                      {"VecObject::test_val()", "U32Val::test_val()",
                                       "MapObject::test_object(&host).to_val()",
                                       "BytesObject::test_object(&host).to_val()"}) +
                  invalid_handle_text("three", 2,
                                      {"VecObject::test_object(&host).to_val()", "U32Val::test_val()",
                                       "MapObject::test_val()", "BytesObject::test_object(&host).to_val()"}) +
                  invalid_handle_text("three", 3,
                                      {"VecObject::test_object(&host).to_val()", "U32Val::test_val()",
                                       "MapObject::test_object(&host).to_val()", "BytesObject::test_val()"}) +
                  invalid_handle_text("mixed", 1, {"U32Val::test_val()", "BytesObject::test_val()"}) +
                  invalid_handle_text("odd", 0, {"MyObject::test_val()", "Objects::test_val()"}, "1u32") +
                  kSpecialCases));
}

TEST_F(DispatchTest, SignatureOfEd25519IsA64ByteObjectUnlessItIsUnderTest) {
    const std::string json =
        file_json({{"c",
                    {fn_json("_", "verify_sig_ed25519", {"BytesObject", "BytesObject", "BytesObject"}),
                     fn_json("0", "other", {"BytesObject", "BytesObject", "BytesObject"})}}});
    // These are the three spellings an object argument can take: a default live object, a live one
    // created with a length of 64, and an invalid handle.
    const std::string live = "BytesObject::test_object(&host).to_val()";
    const std::string sized = "BytesObject::test_object_with_initial_length(&host, 64).to_val()";
    const std::string invalid = "BytesObject::test_val()";
    // The sized object appears only as the third argument of verify_sig_ed25519. The function
    // other has the same types and keeps the default object there, so the choice depends on the
    // function's name. At index 2 the invalid handle takes precedence.
    EXPECT_EQ(invalid_handles(json),
              code_tokens(invalid_handle_text("verify_sig_ed25519", 0, {invalid, live, sized}) +
                          invalid_handle_text("verify_sig_ed25519", 1, {live, invalid, sized}) +
                          invalid_handle_text("verify_sig_ed25519", 2, {live, live, invalid}) +
                          invalid_handle_text("other", 0, {invalid, live, live}) +
                          invalid_handle_text("other", 1, {live, invalid, live}) +
                          invalid_handle_text("other", 2, {live, live, invalid}) + kSpecialCases));
}

TEST_F(DispatchTest, RecoverKeyGetsOnlyTheFixedTestsWhichComeLast) {
    // Three reasons to emit or skip are mixed here: the recovery function is left to the fixed
    // tests, late ends at 21 and is still in range, and future starts at 22 and is skipped,
    // although the builder generator would accept it.
    const std::string json =
        file_json({{"c",
                    {fn_json("_", "recover_key_ecdsa_secp256k1", {"BytesObject", "BytesObject", "U32Val"}),
                     fn_json("0", "late", {"AddressObject"}, R"(, "max_supported_protocol": 21)"),
                     fn_json("1", "future", {"AddressObject"}, R"(, "min_supported_protocol": 22)")}}});
    EXPECT_EQ(invalid_handles(json),
              code_tokens(invalid_handle_text("late", 0, {"AddressObject::test_val()"}, "0u32", "21u32") +
                          kSpecialCases));
}

// The three segments together.

TEST(DispatchExpandTest, AMissingFileGivesThreeErrorsAtTheLiteral) {
    // The directory is left empty on purpose. The three generators report the same failure
    // separately, and there is no fourth segment because no file was loaded.
    TempDir dir;
    const Expansion e = expand(Macro::SynthDispatchHostFnTests, testing::input_tokens("\"missing.json\""),
                               Environment{dir.str()});
    ASSERT_EQ(e.segments.size(), 3u);
    for (const Segment& s : e.segments) {
        // std::get throws if a segment holds Code, so the test also fails when a generator returns
        // tokens instead of the error.
        EXPECT_EQ(std::get<Error>(s),
                  (Error{"error reading file 'missing.json': No such file or directory (os error 2)",
                         Span::input(0)}));
    }
}

TEST(DispatchExpandTest, SegmentsComeInOrderAndEachStandsOnItsOwn) {
    TempDir dir;
    // One function with a single "BytesObject" is enough for all three generators: it gets a
    // builder, is chosen as the wrong-type test for its kind, and has an object argument.
    dir.write("env.json", file_json({{"x", {fn_json("_", "f", {"BytesObject"})}}}));
    const Expansion e = expand(Macro::SynthDispatchHostFnTests, testing::input_tokens("\"env.json\""),
                               Environment{dir.str()});
    // The three generators, then the one item that tracks the file they all read.
    ASSERT_EQ(e.segments.size(), 4u);
    // The macro include_bytes! makes the Rust compiler depend on the file, so a change to it
    // triggers a new build. The path is the full one under the environment's directory.
    EXPECT_EQ(testing::tokens_of(std::get<Code>(e.segments[3])),
              testing::code_tokens("const _: &[u8] = include_bytes!(\"" + dir.str() + "/env.json\");"));
    const auto names = [&](std::size_t i) {
        return fn_names(testing::tokens_of(std::get<Code>(e.segments[i])));
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"wasm_module_calling_f"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"dispatch_with_wrong_arg_type_f"}));
    EXPECT_EQ(names(2),
              (std::vector<std::string>{"invalid_object_handle_f_arg_0",
                                        "invalid_object_handle_recover_key_ecdsa_secp256k1_arg_0",
                                        "invalid_object_handle_recover_key_ecdsa_secp256k1_arg_1"}));
}

TEST(DispatchExpandTest, DemoFileExpandsToTheSameTextOnEveryRun) {
    // KEM_FIXTURES is tests/fixtures of the source tree.
    const auto root = std::filesystem::path(KEM_FIXTURES).parent_path().parent_path();
    const Environment env{(root / "examples" / "demo").string()};
    const TokenStream input = testing::input_tokens("\"env.json\"");
    // The first expansion is the reference for the runs below. The two searches that follow make
    // sure it is real output: at least one builder and no compile_error text, which would
    // otherwise compare equal from run to run too.
    const std::string first = expand(Macro::SynthDispatchHostFnTests, input, env).to_string();
    EXPECT_NE(first.find("fn wasm_module_calling_"), std::string::npos);
    EXPECT_EQ(first.find("compile_error"), std::string::npos);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(expand(Macro::SynthDispatchHostFnTests, input, env).to_string(), first);
    }
}

}  // namespace
}  // namespace kem
