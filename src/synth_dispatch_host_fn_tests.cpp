// Dispatch tests: a module builder per host function, tests that call it with
// values of the wrong kind, and tests that pass it invalid object handles.
#include "synth_dispatch_host_fn_tests.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "emit/template.hpp"
#include "generators.hpp"
#include "type_index.hpp"

namespace kem {
namespace synth_dispatch_host_fn_tests {
namespace {

// One edge of the kind graph. A kind may have two supertypes, as `SymbolSmall` is under both `Val`
// and `Symbol`.
struct KindPair {
    std::string_view supertype;
    std::string_view subtype;
};

// Every (supertype, subtype) pair of value kinds. `I64Small` and `I64Object`
// hang directly under `Val`: there is no `I64Val` kind.
constexpr std::array<KindPair, 52> kValTypeTable = {{
    {"Val", "Bool"},
    {"Val", "Void"},
    {"Val", "Error"},
    {"Val", "U32Val"},
    {"Val", "I32Val"},
    {"Val", "U64Small"},
    {"Val", "I64Small"},
    {"Val", "TimepointSmall"},
    {"Val", "DurationSmall"},
    {"Val", "U128Small"},
    {"Val", "I128Small"},
    {"Val", "U256Small"},
    {"Val", "I256Small"},
    {"Val", "SymbolSmall"},
    {"Val", "U64Object"},
    {"Val", "I64Object"},
    {"Val", "TimepointObject"},
    {"Val", "DurationObject"},
    {"Val", "U128Object"},
    {"Val", "I128Object"},
    {"Val", "U256Object"},
    {"Val", "I256Object"},
    {"Val", "BytesObject"},
    {"Val", "StringObject"},
    {"Val", "SymbolObject"},
    {"Val", "VecObject"},
    {"Val", "MapObject"},
    {"Val", "AddressObject"},
    {"Val", "Symbol"},
    {"Val", "U64Val"},
    {"Val", "U128Val"},
    {"Val", "I128Val"},
    {"Val", "U256Val"},
    {"Val", "I256Val"},
    {"Val", "DurationVal"},
    {"Val", "TimepointVal"},
    {"Symbol", "SymbolSmall"},
    {"U64Val", "U64Small"},
    {"U128Val", "U128Small"},
    {"I128Val", "I128Small"},
    {"U256Val", "U256Small"},
    {"I256Val", "I256Small"},
    {"DurationVal", "DurationSmall"},
    {"TimepointVal", "TimepointSmall"},
    {"Symbol", "SymbolObject"},
    {"U64Val", "U64Object"},
    {"U128Val", "U128Object"},
    {"I128Val", "I128Object"},
    {"U256Val", "U256Object"},
    {"I256Val", "I256Object"},
    {"DurationVal", "DurationObject"},
    {"TimepointVal", "TimepointObject"},
}};

// A key that is missing from the graph counts as having no members, which is the case for kinds
// without subtypes in `descendants` and for `Val` in `ancestors`.
bool contains(const Graph& g, const std::string& key, std::string_view member) {
    auto it = g.find(key);
    return it != g.end() && it->second.count(std::string(member)) > 0;
}

}  // namespace

// Both bounds are inclusive and a missing one is open. With the current version at 21, a minimum
// of 21 or a maximum of 21 is in range, while a minimum of 22 or a maximum of 20 is not.
bool protocol_is_in_range(std::optional<std::uint32_t> min, std::optional<std::uint32_t> max) {
    if (min && *min > kCurrentProtocolVersion) return false;
    if (max && *max < kCurrentProtocolVersion) return false;
    return true;
}

// Takes the owned records; the generators below use an overload for the viewed ones.
bool check_function_protocol_is_in_range(const Function& f) {
    return protocol_is_in_range(f.min_supported_protocol, f.max_supported_protocol);
}

// No visited set: the table is acyclic and two levels deep at most.
void dfs(const Graph& graph, const std::string& name, std::set<std::string>& out) {
    // A name without an entry has no members, and this is what ends the recursion.
    auto it = graph.find(name);
    if (it == graph.end()) return;
    for (const std::string& member : it->second) {
        // A member reached by two ways is walked twice and kept once by the set: from `Val`,
        // `SymbolSmall` is met directly and again through `Symbol`. The start name is not
        // inserted, so a kind is not its own descendant.
        out.insert(member);
        dfs(graph, member, out);
    }
}

// Fills the direct relations in both directions first, then follows each of them through all
// levels. The direct graphs must be complete before the first dfs, or relations would be missing
// from the result.
ValTypes ValTypes::build() {
    ValTypes t;
    for (const KindPair& p : kValTypeTable) {
        const std::string super(p.supertype), sub(p.subtype);
        t.subtypes[super].insert(sub);
        t.supertypes[sub].insert(super);
        t.kinds.insert(super);
        t.kinds.insert(sub);
    }
    // The results go into a separate graph, so the one being iterated does not change under the
    // loop.
    for (const auto& [name, _] : t.subtypes) dfs(t.subtypes, name, t.descendants[name]);
    for (const auto& [name, _] : t.supertypes) dfs(t.supertypes, name, t.ancestors[name]);
    return t;
}

// Gives the kinds whose values must be refused where `type` is expected: all that are neither the
// type itself nor related to it. For `Symbol` this drops `Symbol`, `SymbolSmall`, `SymbolObject`
// and `Val`, leaving 33 of the 37 kinds. For `Val` the list is empty, as every other kind is below
// it.
std::vector<std::string> ValTypes::wrong_kinds(std::string_view type) const {
    std::vector<std::string> out;
    for (const std::string& w : kinds) {
        // The first lookup finds `type` below `w`, so `w` is a supertype; the second finds it
        // above `w`, so `w` is a subtype.
        if (w == type || contains(descendants, w, type) || contains(ancestors, w, type)) continue;
        out.push_back(w);
    }
    return out;
}

}  // namespace synth_dispatch_host_fn_tests

namespace synth_dispatch_host_fn_tests {
namespace {

using doc::Function;
using doc::Module;
using emit::ident;
using emit::string_lit;
using emit::u32_suffixed;
using emit::Value;

// Shares the test with the overload for owned records, so the two cannot disagree.
bool check_function_protocol_is_in_range(const Function& f) {
    return synth_dispatch_host_fn_tests::protocol_is_in_range(f.min_supported_protocol,
                                                              f.max_supported_protocol);
}

// Used for the definition of a builder and for the calls to it, so the names agree. The two fixed
// tests further down spell the name out and must be changed along with this prefix.
Value builder_name(const Function& f) { return ident("wasm_module_calling_", f.name); }

Value arity(const Function& f) { return u32_suffixed(static_cast<std::uint32_t>(f.args.size())); }

// A missing minimum becomes 0, which makes the generated `proto < #min` false for every protocol.
Value min_protocol(const Function& f) { return u32_suffixed(f.min_supported_protocol.value_or(0)); }

// A missing maximum becomes the current version, so on a host with a later protocol the generated
// test returns early without making its calls.
Value max_protocol(const Function& f) {
    return u32_suffixed(f.max_supported_protocol.value_or(kCurrentProtocolVersion));
}

// A comma-separated list with no comma after the last element.
class List {
public:
    // Remembers where the list begins in the output. `element` writes a comma only if something
    // was written since then, so each element must be written out before the next is asked for,
    // and nothing else may go to `out` in between.
    KEM_HOT_INLINE explicit List(Code& out) : out_(out), start_(out.size()) {}
    KEM_HOT_INLINE Code& element() {
        if (out_.size() != start_) out_.punct(',');
        return out_;
    }

private:
    Code& out_;
    std::size_t start_;
};

// Writes a call such as `U32Val::test_val()`. The template is static, here and in the functions
// below, so it is constructed on the first call and reused by later ones.
void test_val(Code& out, std::string_view type) {
    static const Template value(R"rs(#T::test_val())rs");
    value.fill(out, {{"T", ident(type)}});
}

// Writes a Rust function that builds a wasm module around one host function. The module's exported
// `test` passes its own arguments on to the import in order, drops the result and returns the
// symbol "pass", so a caller reaches the host function with exactly the values it chose. The `for`
// over the locals runs in the generated code, and both arities are the same `#n`.
void module_builder(Code& out, std::string_view module_export, const Function& f) {
    static const Template builder(R"rs(
        fn #builder() -> Vec<u8> {
            let mut me = ModEmitter::default_with_test_protocol();
            let f0 = me.import_func(#module_export, #function_export, Arity(#n));
            let mut fe = me.func(Arity(#n), 0);
            for i in 0..#n {
                fe.push(Operand::Local(LocalRef(i)));
            }
            fe.call_func(f0);
            fe.drop();
            fe.push(Symbol::try_from_small_str("pass").unwrap());
            fe.finish_and_export("test").finish()
        }
    )rs");
    builder.fill(out, {{"builder", builder_name(f)},
                       {"module_export", string_lit(module_export)},
                       {"function_export", string_lit(f.export_name)},
                       {"n", arity(f)}});
}

// One call with `wrong` at `index` and each other argument's own test value.
void wrong_type_call(Code& out, const Function& f, std::size_t index, std::string_view wrong) {
    // The braces give each call its own `args` and `res`, as several calls stand one after another
    // in a test. `host` and `contract_id_obj` come from the enclosing test, so the two templates
    // must keep these names in step.
    static const Template call(R"rs(
        {
            let args = HostVec::from_vec(vec![#values])?;
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("test")?, args,);
            assert!(HostError::result_matches_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput)));
        }
    )rs");
    // The template runs this where `#values` stands, and it writes into the output directly. It
    // captures by reference, which is enough because fill is done before this function returns.
    const auto values = [&](Code& c) {
        List list(c);
        for (std::size_t j = 0; j < f.args.size(); ++j)
            test_val(list.element(), j == index ? wrong : f.args[j].type);
    };
    call.fill(out, {{"values", values}});
}

// Writes one test that tries each of `wrong_kinds` at a single argument position, all on one host,
// whose budget is lifted first. Outside the function's protocol range the test passes without a
// call. An empty `wrong_kinds`, as for an argument of type `Val`, leaves a test without calls.
void wrong_type_test(Code& out, const Value& test_name, const Function& f, std::size_t index,
                     const std::vector<std::string>& wrong_kinds) {
    static const Template test(R"rs(
        #[test]
        fn #test() -> Result<(), HostError> {
            let wasm = #builder();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.as_budget().reset_unlimited()?;
            let proto = host.get_ledger_protocol_version()?;
            if proto < #min || proto > #max {
                return Ok(());
            }
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            #calls
            Ok(())
        }
    )rs");
    const auto calls = [&](Code& c) {
        for (const std::string& wrong : wrong_kinds) wrong_type_call(c, f, index, wrong);
    };
    test.fill(out, {{"test", test_name},
                    {"builder", builder_name(f)},
                    {"min", min_protocol(f)},
                    {"max", max_protocol(f)},
                    {"calls", calls}});
}

// The value of argument `j` when argument `under_test` holds the invalid handle.
void invalid_handle_value(Code& out, const Function& f, std::size_t j, std::size_t under_test) {
    static const Template sized_object(R"rs(#T::test_object_with_initial_length(&host, 64).to_val())rs");
    static const Template object(R"rs(#T::test_object(&host).to_val())rs");
    const std::string_view type = f.args[j].type;
    // For an object type, test_val gives a handle with no object behind it. Only the argument
    // under test may get one, so that the expected error can come from that argument alone; the
    // other object arguments get live objects from the host.
    if (!ends_with(type, "Object") || j == under_test) return test_val(out, type);
    // Its signature argument must be a live object of the size it checks.
    if (f.name == "verify_sig_ed25519" && j == 2) return sized_object.fill(out, {{"T", ident(type)}});
    object.fill(out, {{"T", ident(type)}});
}

// Writes one test with one call for a single object argument. The argument's position is part of
// the test's name, so a function with several object arguments gives several distinct names.
void invalid_handle_test(Code& out, const Function& f, std::size_t under_test) {
    static const Template test(R"rs(
        #[test]
        fn #test() -> Result<(), HostError> {
            let wasm = #builder();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.as_budget().reset_unlimited()?;
            let proto = host.get_ledger_protocol_version()?;
            if proto < #min || proto > #max {
                return Ok(());
            }
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            let args = HostVec::from_vec(vec![#values])?;
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("test")?, args,);
            assert!(HostError::result_matches_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput)));
            Ok(())
        }
    )rs");
    const auto values = [&](Code& c) {
        List list(c);
        for (std::size_t j = 0; j < f.args.size(); ++j)
            invalid_handle_value(list.element(), f, j, under_test);
    };
    constexpr std::string_view kArg = "_arg_";
    // The prefix takes 5 bytes and a 64-bit index at most 20 digits, so 25 of the 32 bytes are
    // enough and to_chars cannot run out of room. For index 0 the text is `_arg_0`. `arg` views
    // this buffer, which lives until the fill below is done.
    char suffix[32];
    std::memcpy(suffix, kArg.data(), kArg.size());
    const char* const end = std::to_chars(suffix + kArg.size(), std::end(suffix), under_test).ptr;
    const std::string_view arg(suffix, static_cast<std::size_t>(end - suffix));
    test.fill(out, {{"test", ident("invalid_object_handle_", f.name, arg)},
                    {"builder", builder_name(f)},
                    {"min", min_protocol(f)},
                    {"max", max_protocol(f)},
                    {"values", values}});
}

}  // namespace
}  // namespace synth_dispatch_host_fn_tests

// Writes a builder for every function of the file, also for those outside the protocol range. The
// tests of the two generators below call these builders by name, so their output compiles only
// next to this one's.
Result<Code> generate_wasm_module_calling_host_functions(const EnvFile& file) {
    using namespace synth_dispatch_host_fn_tests;
    const Result<doc::Root>& root = file.root();
    if (!root) return root.error();
    Code out;
    for (const doc::Module& m : root->modules) {
        for (const doc::Function& f : m.functions) module_builder(out, m.export_name, f);
    }
    return out;
}

// Tests each argument type once, on one function that takes it, and not every function. The choice
// is made in file order and the output is written in the order of the types, so the same file
// gives the same code each time.
Result<Code> generate_hostfn_call_with_wrong_types(const EnvFile& file) {
    using namespace synth_dispatch_host_fn_tests;
    const Result<doc::Root>& root = file.root();
    if (!root) return root.error();
    const auto val_types = synth_dispatch_host_fn_tests::ValTypes::build();

    // Per argument type, the first in-range function (in file order) with an
    // argument of that type, and the position of its first such argument; in
    // byte-wise order of the types. Every argument looks its type up, so by hash.
    struct Choice {
        // The view and the pointer lead into the records that `file` holds, which stay in place
        // while this function runs.
        std::string_view type;
        const doc::Function* function;
        std::size_t index;
    };
    std::vector<Choice> chosen;
    TypeIndex known;  // the types met so far
    for (const doc::Module& m : root->modules) {
        for (const doc::Function& f : m.functions) {
            if (!check_function_protocol_is_in_range(f)) continue;
            for (std::size_t i = 0; i < f.args.size(); ++i) {
                const std::string_view type = f.args[i].type;
                // `second` is true only for a type not met before, so later functions, and later
                // arguments of the same function, do not replace the first choice. A function
                // taking two `U32Val` arguments is entered once, with index 0.
                if (known.add(type).second) chosen.push_back(Choice{type, &f, i});
            }
        }
    }
    // The types in `chosen` are distinct, so the order is fully determined although std::sort is
    // not stable.
    std::sort(chosen.begin(), chosen.end(), [](const Choice& a, const Choice& b) { return a.type < b.type; });

    Code out;
    std::set<std::string_view> named;  // functions that already gave a test its name
    for (const Choice& choice : chosen) {
        const std::string_view type = choice.type;
        if (val_types.kinds.count(std::string(type)) == 0)
            continue;  // plain integers, storage types and the like
        // The name is claimed only after the check above, so a skipped type does not use up the
        // plain test name. The first remaining type in sorted order gets it: a function `f` chosen
        // for `MapObject` and `U32Val` gives `dispatch_with_wrong_arg_type_f` and
        // `dispatch_with_wrong_arg_type_f_U32Val`.
        const doc::Function& f = *choice.function;
        // A function chosen for several types would otherwise give two tests of one name.
        const bool first = named.insert(f.name).second;
        std::string suffix;
        if (!first) suffix.append("_").append(type);
        wrong_type_test(out, ident("dispatch_with_wrong_arg_type_", f.name, suffix), f, choice.index,
                        val_types.wrong_kinds(type));
    }
    return out;
}

// Writes two fixed tests, one for each `BytesObject` argument of the function. They call its
// builder by name, so the interface file must describe that function for the output to compile.
// Unlike the generated tests they have no protocol guard.
void synth_dispatch_host_fn_tests::generate_invalid_obj_call_for_special_cases(Code& out) {
    // The live signature must be well formed: a malformed one may be refused,
    // with another error, before the host finds the invalid handle.
    static const Template tests(R"rs(
        #[test]
        fn invalid_object_handle_recover_key_ecdsa_secp256k1_arg_0() -> Result<(), HostError> {
            let wasm = wasm_module_calling_recover_key_ecdsa_secp256k1();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.as_budget().reset_unlimited()?;
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            let sig: Vec<u8> = hex::FromHex::from_hex(b"90f27b8b488db00b00606796d2987f6a5f59ae62ea05effe84fef5b8b0e549984a691139ad57a3f0b906637673aa2f63d1f55cb1a69199d4009eea23ceaddc93").unwrap();
            let sig = host.add_host_object(ScBytes(sig.try_into().unwrap())).unwrap();
            let args = HostVec::from_vec(vec![BytesObject::test_val(), sig.to_val(), U32Val::test_val_with_initial_value(0_i64)])?;
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("test")?, args,);
            assert!(HostError::result_matches_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput)));
            Ok(())
        }

        #[test]
        fn invalid_object_handle_recover_key_ecdsa_secp256k1_arg_1() -> Result<(), HostError> {
            let wasm = wasm_module_calling_recover_key_ecdsa_secp256k1();
            let host = observe_host!(Host::test_host_with_recording_footprint());
            host.as_budget().reset_unlimited()?;
            let contract_id_obj = host.register_test_contract_wasm(wasm.as_slice());
            let args = HostVec::from_vec(vec![BytesObject::test_object(&host).to_val(), BytesObject::test_val(), U32Val::test_val_with_initial_value(1)])?;
            let args = host.add_host_object(args)?;
            let res = host.call(contract_id_obj, Symbol::try_from_small_str("test")?, args,);
            assert!(HostError::result_matches_err(res, (ScErrorType::Value, ScErrorCode::InvalidInput)));
            Ok(())
        }
    )rs");
    // The text has no placeholders, so there is nothing to pass.
    tests.fill(out, {});
}

// Covers every object argument of every function in range, not one function per type. For
// arguments `U32Val`, `BytesObject`, `MapObject` it writes two tests, ending in `_arg_1` and
// `_arg_2`.
Result<Code> generate_hostfn_call_with_invalid_obj_handles(const EnvFile& file) {
    using namespace synth_dispatch_host_fn_tests;
    const Result<doc::Root>& root = file.root();
    if (!root) return root.error();
    // Gets the two fixed tests instead, which need a well-formed signature.
    constexpr std::string_view excluded = "recover_key_ecdsa_secp256k1";
    Code out;
    for (const doc::Module& m : root->modules) {
        for (const doc::Function& f : m.functions) {
            // The excluded name must be skipped here, or its generated tests would have the same
            // names as the fixed ones and the output would not compile.
            if (!check_function_protocol_is_in_range(f) || f.name == excluded) continue;
            for (std::size_t i = 0; i < f.args.size(); ++i) {
                if (ends_with(f.args[i].type, "Object")) invalid_handle_test(out, f, i);
            }
        }
    }
    // Called once, after the loops, whatever functions the file holds.
    synth_dispatch_host_fn_tests::generate_invalid_obj_call_for_special_cases(out);
    return out;
}

}  // namespace kem
