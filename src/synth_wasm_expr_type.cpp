// One expression enum per value type of the interface, each variant a way to
// produce a value of that type in a wasm function body, and how each emits.
#include "synth_wasm_expr_type.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "generators.hpp"
#include "tokens/quote.hpp"

namespace kem::synth_wasm_expr_type {

TokenTree expr_enum_name(std::string_view type) { return ident("Expr" + std::string(type)); }

std::optional<std::string_view> type_const_expr_type(std::string_view type) {
    static constexpr std::pair<std::string_view, std::string_view> kConstTypes[] = {
        {"Bool", "bool"},     {"I32Val", "i32"}, {"U32Val", "u32"},  {"i64", "i64"},
        {"u64", "u64"},       {"Void", "Void"},  {"Error", "Error"}, {"StorageType", "StorageType"},
        {"Symbol", "Symbol"},
    };
    for (const auto& [t, c] : kConstTypes) {
        if (t == type) return c;
    }
    return std::nullopt;
}

Function synthesize_existing_or_sub_expr_function(std::string_view type) {
    Function f;
    f.name = "existing_or_sub_expr";
    f.args = {Arg{"index", "u8"}, Arg{"x", std::string(type)}};
    return f;
}

std::optional<Function> synthesize_const_expr_function(std::string_view type) {
    const std::optional<std::string_view> const_type = type_const_expr_type(type);
    if (!const_type) return std::nullopt;
    Function f;
    f.name = std::string(type) + "_const";
    f.args = {Arg{"x", std::string(*const_type)}};
    return f;
}

bool is_const_expr_fn(const Function& f) {
    constexpr std::string_view kSuffix = "_const";
    const std::string_view name = f.name;
    return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix &&
           f.args.size() == 1;
}

bool is_existing_or_sub_fn(const Function& f) {
    return f.name == "existing_or_sub_expr" && f.args.size() == 2;
}

namespace {

enum class Class { Constant, ExistingOrSub, Sub, Host };

// A host function named like a sub function is one only if it has the sub
// function's single argument: its arms bind exactly one field.
Class classify(const Function& f, const std::set<std::string>& sub_names) {
    if (is_const_expr_fn(f)) return Class::Constant;
    if (is_existing_or_sub_fn(f)) return Class::ExistingOrSub;
    if (sub_names.count(f.name) != 0 && f.args.size() == 1) return Class::Sub;
    return Class::Host;
}

// What one entry of the output is made from.
struct Entry {
    const std::string& type;
    const std::vector<Function>& functions;
};

// Items between commas, spaced as the same list written out lexes: punctuation
// that ends an item (the `>` of `Box<..>`) touches the comma after it.
void append_listed(TokenStream& list, TokenStream item) {
    if (!list.empty()) {
        if (list.back().kind == TokenTree::Kind::Punct) list.back().spacing = Spacing::Joint;
        append(list, punct(','));
    }
    append(list, std::move(item));
}

TokenStream arg_names(const Function& f) {
    TokenStream out;
    for (const Arg& a : f.args) append_listed(out, {ident(a.name)});
    return out;
}

TokenStream field_type(const Function& f, std::size_t i) {
    static const Template boxed(R"rs(Box<#expr>)rs");
    const std::string& type = f.args[i].type;
    if (is_const_expr_fn(f) || (is_existing_or_sub_fn(f) && i == 0)) return {ident(type)};
    return boxed.fill({{"expr", expr_enum_name(type)}});
}

TokenStream enum_item(const Entry& e) {
    static const Template item(R"rs(
        #[derive(Arbitrary, Clone, Debug)]
        pub enum #enum_name { #variants }
    )rs");
    static const Template variant(R"rs(#fn_name(#fields))rs");
    TokenStream variants;
    for (const Function& f : e.functions) {
        TokenStream fields;
        for (std::size_t i = 0; i < f.args.size(); ++i) append_listed(fields, field_type(f, i));
        append_listed(variants, variant.fill({{"fn_name", ident(f.name)}, {"fields", std::move(fields)}}));
    }
    return item.fill({{"enum_name", expr_enum_name(e.type)}, {"variants", std::move(variants)}});
}

TokenStream emit_arm(const Entry& e, const Function& f, Class c) {
    static const Template constant(R"rs(
        #enum_name::#fn_name(#a1) => { #type_name::from(#a1.clone()).into() }
    )rs");
    static const Template existing_or_sub(R"rs(
        #enum_name::#fn_name(#a1, #a2) => {
            _func_emitter.maybe_choose_local(#type_lit, *#a1).map(|x| x.into()).unwrap_or_else(|| #a2.emit(_func_emitter))
        }
    )rs");
    static const Template sub(R"rs(
        #enum_name::#fn_name(x) => x.emit(_func_emitter),
    )rs");
    static const Template host(R"rs(
        #enum_name::#fn_name(#args) => {
            #lets
            _func_emitter.#fn_name(#args);
            _func_emitter.alloc_and_store_local(#type_lit).into()
        }
    )rs");
    static const Template let_statement(R"rs(let #a = #a.emit(_func_emitter);)rs");

    const TokenTree enum_name = expr_enum_name(e.type);
    const TokenTree fn_name = ident(f.name);
    switch (c) {
        case Class::Constant:
            return constant.fill({{"enum_name", enum_name},
                                  {"fn_name", fn_name},
                                  {"a1", ident(f.args[0].name)},
                                  {"type_name", ident(e.type)}});
        case Class::ExistingOrSub:
            return existing_or_sub.fill({{"enum_name", enum_name},
                                         {"fn_name", fn_name},
                                         {"a1", ident(f.args[0].name)},
                                         {"a2", ident(f.args[1].name)},
                                         {"type_lit", string_lit(e.type)}});
        case Class::Sub:
            return sub.fill({{"enum_name", enum_name}, {"fn_name", fn_name}});
        case Class::Host:
            break;
    }
    TokenStream lets;
    for (const Arg& a : f.args) let_statement.fill_into(lets, {{"a", ident(a.name)}});
    return host.fill({{"enum_name", enum_name},
                      {"fn_name", fn_name},
                      {"args", arg_names(f)},
                      {"lets", std::move(lets)},
                      {"type_lit", string_lit(e.type)}});
}

TokenStream num_locals_arm(const Entry& e, const Function& f, Class c) {
    static const Template constant(R"rs(#enum_name::#fn_name(_) => { 0 })rs");
    static const Template existing_or_sub(R"rs(#enum_name::#fn_name(#a1, #a2) => { #a2.num_locals() })rs");
    static const Template sub(R"rs(#enum_name::#fn_name(#a1) => { #a1.num_locals() })rs");
    // Each host call stores its result in a local of its own.
    static const Template host(R"rs(#enum_name::#fn_name(#args) => { #terms 1 })rs");
    static const Template term(R"rs(#a.num_locals() +)rs");

    const TokenTree enum_name = expr_enum_name(e.type);
    const TokenTree fn_name = ident(f.name);
    switch (c) {
        case Class::Constant:
            return constant.fill({{"enum_name", enum_name}, {"fn_name", fn_name}});
        case Class::ExistingOrSub:
            return existing_or_sub.fill({{"enum_name", enum_name},
                                         {"fn_name", fn_name},
                                         {"a1", ident(f.args[0].name)},
                                         {"a2", ident(f.args[1].name)}});
        case Class::Sub:
            return sub.fill({{"enum_name", enum_name}, {"fn_name", fn_name}, {"a1", ident(f.args[0].name)}});
        case Class::Host:
            break;
    }
    TokenStream terms;
    for (const Arg& a : f.args) term.fill_into(terms, {{"a", ident(a.name)}});
    return host.fill({{"enum_name", enum_name},
                      {"fn_name", fn_name},
                      {"args", arg_names(f)},
                      {"terms", std::move(terms)}});
}

TokenStream impl_item(const Entry& e, const std::set<std::string>& sub_names) {
    static const Template item(R"rs(
        impl crate::Emit for #enum_name {
            fn emit(&self, _func_emitter: &mut crate::FuncEmitter) -> crate::Operand {
                match self { #emit_arms }
            }
            fn num_locals(&self) -> u32 {
                match self { #num_locals_arms }
            }
        }
    )rs");
    TokenStream emit_arms;
    TokenStream num_locals_arms;
    for (const Function& f : e.functions) {
        const Class c = classify(f, sub_names);
        append(emit_arms, emit_arm(e, f, c));
        append(num_locals_arms, num_locals_arm(e, f, c));
    }
    return item.fill({{"enum_name", expr_enum_name(e.type)},
                      {"emit_arms", std::move(emit_arms)},
                      {"num_locals_arms", std::move(num_locals_arms)}});
}

// Every name of the file that becomes an identifier, in file order, so that a
// bad one aborts naming the first such text before anything is built.
void check_names(const Root& root) {
    auto check_type = [](const std::string& type) {
        (void)expr_enum_name(type);
        (void)ident(type);
    };
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            (void)ident(f.name);
            for (const Arg& a : f.args) {
                (void)ident(a.name);
                check_type(a.type);
            }
            check_type(f.return_type);
        }
    }
}

}  // namespace

Result<TokenStream> generate(const PathLiteral& file, const Environment& env) {
    Result<Root> root = load_env_file(file, env);
    if (!root) return root.error();
    check_names(root.value());

    // Ordered by byte-wise key, so the output follows the file's contents alone.
    std::set<std::string> types;
    std::set<std::string> sub_names;
    std::map<std::string, std::vector<Function>> functions_by_type;
    for (const Module& m : root->modules) {
        for (const Function& f : m.functions) {
            types.insert(f.return_type);
            for (const Arg& a : f.args) types.insert(a.type);
            functions_by_type[f.return_type].push_back(f);
        }
    }
    for (const SubtypePair& p : kSubtypes) {
        std::string name = "sub_" + std::string(p.subtype);
        sub_names.insert(name);
        Function sub;
        sub.name = std::move(name);
        sub.args = {Arg{"sub", std::string(p.subtype)}};
        functions_by_type[std::string(p.supertype)].push_back(std::move(sub));
        types.emplace(p.supertype);
        types.emplace(p.subtype);
    }
    // The types are all collected by now: `u8` of the index gets no enum of its own.
    for (const std::string& t : types) {
        std::vector<Function>& list = functions_by_type[t];
        list.push_back(synthesize_existing_or_sub_expr_function(t));
        if (std::optional<Function> c = synthesize_const_expr_function(t)) list.push_back(std::move(*c));
    }

    static const Template output(R"rs(
        use arbitrary::Arbitrary;
        use kavrin_env_common::{StorageType, xdr::ScError, Void, Bool, U32Val, I32Val, Error, Symbol};
        #enums
        #impls
    )rs");
    TokenStream enums;
    TokenStream impls;
    for (const auto& [type, functions] : functions_by_type) append(enums, enum_item({type, functions}));
    for (const auto& [type, functions] : functions_by_type)
        append(impls, impl_item({type, functions}, sub_names));
    return output.fill({{"enums", std::move(enums)}, {"impls", std::move(impls)}});
}

}  // namespace kem::synth_wasm_expr_type
