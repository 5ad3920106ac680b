// Every macro over interface files built from the input (env_file.hpp). Each
// invocation must end as the records imply: code that holds every module and
// function where it belongs, the compile error of the first failed check, the
// reader's message for the file's one fault, or the abort naming a name that
// is no identifier; a loaded file is named by an include_bytes! item at the end. kem::expand and the C ABI
// must answer the same bytes, and the code text must be the compact printing of the tokens it lexes to.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "env_file.hpp"
#include "ffi.h"
#include "fuzz_support.hpp"
#include "lib.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace {

using kem::Delimiter;
using kem::Function;
using kem::Macro;
using kem::Module;
using kem::Root;
using kem::TokenStream;
using kem::TokenTree;
using kem::fuzz::check;
using kem::fuzz::fail;

// Stands for the protocol the generated tests run at. in_range keeps a function when 21 lies
// between its bounds, and check_protocol_guard expects 21 as the upper bound of a function that
// names none.
constexpr std::uint32_t kCurrentProtocol = 21;
// The byte 0xff occurs in no valid UTF-8 text, so this value counts as set but not Unicode. judge
// spells the same path, escaped as \xFF, in the abort message it expects, so the two must change
// together.
constexpr std::string_view kNotUnicodeDir = "/tmp/kem-\xff";
constexpr std::string_view kManifestRequired =
    "CARGO_MANIFEST_DIR environment variable is required to be set: ";

// Set once by LLVMFuzzerInitialize and read by each run after it. It has no slash at its end,
// which is why the paths built from it add one.
std::string g_dir;
// The linear-memory macro's last three segments, which read no file.
struct FixedSegment {
    // The tokens beside this text are what it lexes to. run compares a segment with the text and
    // then points at the tokens, so the pair must stay in step.
    std::string text;
    TokenStream tokens;
};
// Entry i - 1 belongs to segment i of the linear-memory macro, since segment 0 is the one that
// depends on the file. Filled in LLVMFuzzerInitialize before the first run.
std::vector<FixedSegment> g_fixed_linear_memory;

// Replaces what an earlier run left in the file. The stream is tested after close, because
// buffered bytes may reach the disk only then and a failed write would otherwise go unseen.
void write_file(const std::string& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    if (!out) fail("cannot write the fixture", path);
}

// ---------------------------------------------------------------------------
// A walk over the trees of one stream, failing with where it stood.

class Walk {
public:
    // Keeps a reference to the stream and does not copy it, so the stream must outlive the walk
    // and every walk made from its groups. A temporary stream here would dangle.
    Walk(const TokenStream& s, std::string where) : s_(s), where_(std::move(where)) {}

    bool done() const { return i_ == s_.size(); }
    // A walk accepts whatever it has not reached, so surplus trees are found only where a caller
    // ends with this. Checks that leave it out do so for code they examine in part.
    void end() const {
        if (!done()) stop("more trees than expected");
    }
    // Moves on before the caller looks at the tree. A failure raised afterwards thus counts the
    // rejected tree too: if the first tree is wrong, the report says tree 1, not tree 0.
    const TokenTree& next() {
        if (done()) stop("the stream ends early");
        return s_[i_++];
    }
    // Looks at the tree without taking it and answers false at the end of the stream, so it can
    // steer a loop. The loop that skips the use items relies on next to stop if the semicolon
    // never comes.
    bool at_punct(char c) const { return !done() && s_[i_].is_punct(c); }
    bool at_ident(std::string_view text) const { return !done() && s_[i_].is_ident() && s_[i_].text == text; }

    void ident(std::string_view text) {
        const TokenTree& t = next();
        if (!t.is_ident() || t.text != text) stop("expected ident `" + std::string(text) + "`", &t);
    }
    void punct(char c) {
        const TokenTree& t = next();
        if (!t.is_punct(c)) stop(std::string("expected punct `") + c + "`", &t);
    }
    // Takes one tree per character, as operators are held as single puncts: "->" must be '-' and
    // then '>'. The spacing between the two is not looked at here; run covers it by comparing
    // printed text.
    void puncts(std::string_view op) {
        for (char c : op) punct(c);
    }
    // The reference points into the walked stream, so it stays good as long as that stream does,
    // whatever this walk does next. That lets callers open a sub walk on it and go on with the
    // outer one.
    const TokenStream& group(Delimiter d) {
        const TokenTree& t = next();
        if (!t.is_group() || t.delimiter != d) stop("expected a group", &t);
        return t.stream;
    }
    std::string literal() {
        const TokenTree& t = next();
        if (!t.is_literal()) stop("expected a literal", &t);
        return t.text;
    }
    // Compares by value and not by spelling: the literal is decoded first, so an escaped and a
    // plain way of writing the same string are equal. stop does not return, so the value is there
    // when it is read.
    std::string str() {
        const TokenTree& t = next();
        const auto v = t.is_literal() ? kem::fuzz::str_literal_value(t.text) : std::nullopt;
        if (!v) stop("expected a string literal", &t);
        return *v;
    }
    // The inner call without an argument has already taken the literal, so the tree shown in the
    // failure is the one just behind the position.
    void str(std::string_view value) {
        if (str() != value)
            stop("a string literal holds another value than `" + std::string(value) + "`", &s_[i_ - 1]);
    }
    // The next group of this kind at this level, passing over what stands before it.
    const TokenStream& next_group(Delimiter d) {
        while (!done() && !(s_[i_].is_group() && s_[i_].delimiter == d)) ++i_;
        // If the loop ran out of trees, this call fails with the stream ending early, so a missing
        // group is not passed over in silence.
        return group(d);
    }
    // Moves past the first tree at this level that is the identifier `text`.
    void past_ident(std::string_view text) {
        while (!done() && !at_ident(text)) ++i_;
        if (done()) stop("no ident `" + std::string(text) + "`");
        // Leaves the walk on the tree after the identifier. Identifiers inside groups do not
        // count, because the loop compares the trees of this level only.
        ++i_;
    }
    // Opens a walk over a nested group and extends the trail, so a failure deep inside reads like
    // "list macro > rule > transcriber". The new walk has its own position, and the outer one
    // already stands behind the group.
    Walk sub(const TokenStream& s, std::string_view what) const {
        return Walk(s, where_ + " > " + std::string(what));
    }

    // Callers depend on this not returning: str reads its optional and group uses the tree's
    // stream without another test after a call to it.
    [[noreturn]] void stop(const std::string& what, const TokenTree* t = nullptr) const {
        fail("generated code does not hold what the records say",
             where_ + ", tree " + std::to_string(i_) + ": " + what +
                 (t ? " (found " + kem::fuzz::describe(*t) + ")" : ""));
    }

private:
    const TokenStream& s_;
    std::string where_;
    std::size_t i_ = 0;
};

// The comma-separated parts of a stream, each its own stream.
std::vector<TokenStream> split_commas(const TokenStream& s) {
    // An empty stream has no parts, while any other has one more than it has commas at this level.
    // A comma at the end thus gives an empty last part, which vec_values rejects as too short.
    // Commas inside groups belong to the group's own stream and do not split.
    std::vector<TokenStream> parts;
    if (s.empty()) return parts;
    parts.emplace_back();
    for (const TokenTree& t : s) {
        if (t.is_punct(',')) {
            parts.emplace_back();
        } else {
            parts.back().push_back(t);
        }
    }
    return parts;
}

// ---------------------------------------------------------------------------
// What the records imply, worked out apart from the generators.

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A missing bound leaves that side open, and both bounds are inclusive. With 21 as the current
// protocol, a minimum of 21 or a maximum of 21 is in range, but a minimum of 22 or a maximum of 20
// is not.
bool in_range(const Function& f) {
    return !(f.min_supported_protocol && *f.min_supported_protocol > kCurrentProtocol) &&
           !(f.max_supported_protocol && *f.max_supported_protocol < kCurrentProtocol);
}

// Literals are compared by their text, suffix included: 21 must appear as 21u32, and a bare 21
// fails.
std::string u32_literal(std::uint32_t v) { return std::to_string(v) + "u32"; }

bool is_val_kind(std::string_view t) {
    for (std::string_view k : kem::fuzz::kValKinds) {
        if (k == t) return true;
    }
    return false;
}

// The intermediate kind above a small or object kind, if any.
std::string_view kind_parent(std::string_view t) {
    // Holds one step only and leaves Val out, as wrong_kinds treats Val on its own. A kind that is
    // not listed as a child, such as Symbol, gets the empty view, which equals no kind name.
    static constexpr std::pair<std::string_view, std::string_view> kParents[] = {
        {"SymbolSmall", "Symbol"},
        {"SymbolObject", "Symbol"},
        {"U64Small", "U64Val"},
        {"U64Object", "U64Val"},
        {"U128Small", "U128Val"},
        {"U128Object", "U128Val"},
        {"I128Small", "I128Val"},
        {"I128Object", "I128Val"},
        {"U256Small", "U256Val"},
        {"U256Object", "U256Val"},
        {"I256Small", "I256Val"},
        {"I256Object", "I256Val"},
        {"DurationSmall", "DurationVal"},
        {"DurationObject", "DurationVal"},
        {"TimepointSmall", "TimepointVal"},
        {"TimepointObject", "TimepointVal"},
    };
    for (const auto& [child, parent] : kParents) {
        if (child == t) return parent;
    }
    return {};
}

// Kinds a value of kind `t` may stand for: itself, Val (everything is one), its
// parent and its children.
std::vector<std::string> wrong_kinds(std::string_view t) {
    // Two children of one parent are wrong for each other, as neither is the other's parent. For
    // SymbolSmall, the kinds Symbol and Val drop out, while SymbolObject stays in the list. For
    // Val the list is empty.
    std::vector<std::string> out;
    // The order of the result matters: check_dispatch expects one call for each wrong kind in just
    // this order.
    for (std::string_view w : kem::fuzz::kValKinds) {  // held in byte order
        const bool compatible =
            w == t || w == "Val" || t == "Val" || kind_parent(w) == t || kind_parent(t) == w;
        if (!compatible) out.emplace_back(w);
    }
    return out;
}

// One expected test of a function called with an argument of the wrong kind. The function pointer
// leads into the Root the test was worked out from, so that Root must outlive it unchanged.
struct WrongTypeTest {
    std::string name;
    const Function* function;
    std::size_t index;
    std::string type;
    // Empty when the type is Val, since everything is a Val. The test then still exists but makes
    // no calls.
    std::vector<std::string> wrong;
};

std::vector<WrongTypeTest> wrong_type_tests(const Root& root) {
    // Keyed by argument type, so there is one choice per type and the tests come out in the byte
    // order of the type names, not in file order.
    std::map<std::string, std::pair<const Function*, std::size_t>> chosen;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            if (!in_range(f)) continue;
            // try_emplace keeps the entry that is already there, so the first in-range function
            // that takes a type, at its first such argument, stands for that type. Plain
            // assignment would pick the last one.
            for (std::size_t i = 0; i < f.args.size(); ++i) chosen.try_emplace(f.args[i].type, &f, i);
        }
    }
    std::vector<WrongTypeTest> out;
    std::set<std::string> named;
    for (const auto& [type, choice] : chosen) {
        if (!is_val_kind(type)) continue;
        const Function& f = *choice.first;
        // A function chosen for a second type names its test after the type too.
        std::string name = "dispatch_with_wrong_arg_type_" + f.name;
        // Suppose a function f is chosen for both Symbol and U32Val. Symbol sorts first and gets
        // dispatch_with_wrong_arg_type_f, and the second test becomes
        // dispatch_with_wrong_arg_type_f_U32Val. The set is keyed by the bare function name, so
        // functions of the same name in two modules share an entry.
        if (!named.insert(f.name).second) name += "_" + type;
        out.push_back({name, &f, choice.second, type, wrong_kinds(type)});
    }
    return out;
}

struct InvalidHandleTest {
    std::string name;
    const Function* function;
    std::size_t index;
};

// Gives one test per argument whose type ends in Object, so a function with two such arguments has
// two tests and one without them has none. The name carries the argument's position, not its own
// name.
std::vector<InvalidHandleTest> invalid_handle_tests(const Root& root) {
    std::vector<InvalidHandleTest> out;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            // The excluded function has two tests of its own, which check_dispatch expects at the
            // end of the segment whatever the records hold.
            if (!in_range(f) || f.name == "recover_key_ecdsa_secp256k1") continue;
            for (std::size_t i = 0; i < f.args.size(); ++i) {
                if (ends_with(f.args[i].type, "Object"))
                    out.push_back({"invalid_object_handle_" + f.name + "_arg_" + std::to_string(i), &f, i});
            }
        }
    }
    return out;
}

// Matches the text anywhere in the name, not just at its end. The name list and the structure
// check both ask here, so they select the same functions.
bool is_linear_memory_fn(const Function& f) { return f.name.find("_linear_memory") != std::string::npos; }

// The names each macro turns into identifiers. An invocation aborts exactly
// when one of them is none, naming one of those.
std::vector<std::string> list_macro_names(const Root& root) {
    // Docs and export names are absent because they end up in string literals, where any text will
    // do. Duplicates are harmless, as abort_messages gathers its messages in a set.
    std::vector<std::string> out;
    for (const Module& m : root.modules) {
        out.push_back(m.name);
        for (const Function& f : m.functions) {
            out.push_back(f.name);
            out.push_back(f.return_type);
            for (const kem::Arg& a : f.args) {
                out.push_back(a.name);
                out.push_back(a.type);
            }
        }
    }
    return out;
}

// Module names do not count for this macro, so a bad one aborts the list macro but not this one. A
// type such as "a b" enters twice, as "a b" and as "Expra b", and an abort may name either.
std::vector<std::string> synth_names(const Root& root) {
    std::vector<std::string> out;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            out.push_back(f.name);
            out.push_back(f.return_type);
            out.push_back("Expr" + f.return_type);
            for (const kem::Arg& a : f.args) {
                out.push_back(a.name);
                out.push_back(a.type);
                out.push_back("Expr" + a.type);
            }
        }
    }
    return out;
}

// The function name is only ever used behind a prefix here. A name like "1f", which is no
// identifier and aborts the list macro, is fine in this macro, because wasm_module_calling_1f is
// one.
std::vector<std::string> dispatch_names(const Root& root) {
    std::vector<std::string> out;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) out.push_back("wasm_module_calling_" + f.name);
    }
    for (const WrongTypeTest& t : wrong_type_tests(root)) {
        out.push_back(t.name);
        if (t.wrong.empty()) continue;  // no call, so no values
        for (std::size_t j = 0; j < t.function->args.size(); ++j) {
            // The argument under test is left out, since its own type is replaced by each wrong
            // kind in turn. The types of the other arguments do appear in the code and can cause
            // the abort.
            if (j != t.index) out.push_back(t.function->args[j].type);
        }
    }
    for (const InvalidHandleTest& t : invalid_handle_tests(root)) {
        out.push_back(t.name);
        // Here the tested argument's type counts as well: its value is still written with its own
        // type and differs only in the method called.
        for (const kem::Arg& a : t.function->args) out.push_back(a.type);
    }
    return out;
}

// A function the macro does not select puts no name into the code, so its name, however odd, must
// not cause an abort.
std::vector<std::string> linear_memory_names(const Root& root) {
    std::vector<std::string> out;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            if (is_linear_memory_fn(f)) out.push_back("wasm_module_calling_" + f.name);
        }
    }
    return out;
}

// The abort messages that may end an invocation over these names; empty when
// every name is an identifier.
std::set<std::string> abort_messages(const std::vector<std::string>& names) {
    // Which bad name is met first is left to the generators, so each of them is allowed. The name
    // is shown in its escaped debug form, as control characters or quotes may be what makes it
    // bad.
    std::set<std::string> out;
    for (const std::string& n : names) {
        if (!kem::fuzz::ident_ok(n))
            out.insert("`" + kem::fuzz::rust_debug(n) + "` is not a valid identifier");
    }
    return out;
}

// Gives the message of the first check to fail, so the order of the checks is part of the answer:
// in each module the number of functions first, then for each function its export name and after
// that whether the name is taken. A fault in an earlier module hides those in later ones.
std::optional<std::string> list_check_error(const Root& root, const std::string& file) {
    // Shared by all modules, so two modules with the same export name collide. If a.f and b.g both
    // come to "x.e", the message names b.g first and a.f, the earlier user, second.
    std::map<std::string, std::string> first_user;
    for (const Module& m : root.modules) {
        // A module that holds exactly the limit passes. The message spells the number out, so it
        // has to change together with kExportLimit.
        if (m.functions.size() > kem::fuzz::kExportLimit) {
            return "too many functions in module '" + m.name + "' in '" + file + "': have " +
                   std::to_string(m.functions.size()) + ", limit is 4032";
        }
        for (std::size_t i = 0; i < m.functions.size(); ++i) {
            const Function& f = m.functions[i];
            const std::string path = m.name + "." + f.name;
            // The expected name depends on the position in the module alone. Moving a function in
            // the file changes what its export name has to be.
            const std::string expected = kem::fuzz::expected_export(i);
            if (f.export_name != expected) {
                return "unexpected host function export-name in '" + file + "': " + path + " uses '" +
                       f.export_name + "' but expected '" + expected + "'";
            }
            const std::string full = m.export_name + "." + f.export_name;
            auto [it, inserted] = first_user.try_emplace(full, path);
            if (!inserted) {
                return "duplicate host function export-name in '" + file + "': '" + full +
                       "' used by both '" + path + "' and '" + it->second + "'";
            }
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The structure of each macro's code, checked against the records.

// Both the list macro and its stand-in end so: the macro under its public name.
void ends_with_public_name(Walk& w) {
    // Also ends the walk, so it must be the last thing called on it.
    w.ident("pub");
    w.ident("use");
    w.ident("_call_macro_with_all_host_functions");
    w.ident("as");
    w.ident("call_macro_with_all_host_functions");
    w.punct(';');
    w.end();
}

// Follows the shape of the macro down to the last tree: attributes, rule, transcriber, then one
// mod entry per module in file order. The contents of the two attributes and of the rule's matcher
// are passed over; the rest is compared tree by tree.
void check_list_macro(const TokenStream& code, const Root& root) {
    Walk w(code, "list macro");
    w.punct('#');
    w.group(Delimiter::Bracket);
    w.punct('#');
    w.group(Delimiter::Bracket);
    w.ident("macro_rules");
    w.punct('!');
    w.ident("_call_macro_with_all_host_functions");
    Walk rule = w.sub(w.group(Delimiter::Brace), "rule");
    rule.group(Delimiter::Brace);
    rule.puncts("=>");
    Walk transcriber = rule.sub(rule.group(Delimiter::Brace), "transcriber");
    rule.punct(';');
    rule.end();
    // The transcriber is a single call of the macro the caller hands in, with the modules as its
    // whole argument. Nothing may stand after it.
    transcriber.punct('$');
    transcriber.ident("macro_to_call_back");
    transcriber.punct('!');
    Walk modules = transcriber.sub(transcriber.group(Delimiter::Brace), "modules");
    transcriber.end();
    for (const Module& m : root.modules) {
        modules.ident("mod");
        modules.ident(m.name);
        modules.str(m.export_name);
        Walk functions = modules.sub(modules.group(Delimiter::Brace), "module " + m.name);
        for (const Function& f : m.functions) {
            // Empty docs count as none. An attribute with an empty string would fail here, as the
            // next tree must then be the function's brace group.
            if (f.docs && !f.docs->empty()) {
                functions.punct('#');
                Walk attr = functions.sub(functions.group(Delimiter::Bracket), "doc of " + f.name);
                attr.ident("doc");
                attr.punct('=');
                attr.str(*f.docs);
                attr.end();
            }
            Walk entry = functions.sub(functions.group(Delimiter::Brace), "function " + f.name);
            entry.str(f.export_name);
            entry.punct(',');
            // The commas stand even where a bound is missing: with a minimum of 20 and no maximum
            // the entry reads "e", 20u32, , fn and so on. The literal is taken only when the
            // record has the bound, so a literal that should not be there fails at the next comma.
            if (f.min_supported_protocol && entry.literal() != u32_literal(*f.min_supported_protocol))
                entry.stop("another minimum protocol");
            entry.punct(',');
            if (f.max_supported_protocol && entry.literal() != u32_literal(*f.max_supported_protocol))
                entry.stop("another maximum protocol");
            entry.punct(',');
            entry.ident("fn");
            entry.ident(f.name);
            Walk args = entry.sub(entry.group(Delimiter::Parenthesis), "arguments");
            for (std::size_t k = 0; k < f.args.size(); ++k) {
                if (k > 0) args.punct(',');
                args.ident(f.args[k].name);
                args.punct(':');
                args.ident(f.args[k].type);
            }
            args.end();
            entry.puncts("->");
            entry.ident(f.return_type);
            entry.end();
        }
        functions.end();
    }
    modules.end();
    ends_with_public_name(w);
}

// The pairs (supertype, subtype) the synthesizer files sub functions under.
constexpr std::pair<std::string_view, std::string_view> kSubtypes[] = {
    {"Val", "Bool"},
    {"Val", "Void"},
    {"Val", "I32Val"},
    {"Val", "U32Val"},
    {"Val", "Error"},
    {"Val", "Symbol"},
    {"Symbol", "SymbolObject"},
    {"Val", "U64Val"},
    {"U64Val", "U64Object"},
    {"Val", "I64Val"},
    {"I64Val", "I64Object"},
    {"Val", "U128Val"},
    {"U128Val", "U128Object"},
    {"Val", "I128Val"},
    {"I128Val", "I128Object"},
    {"Val", "U256Val"},
    {"U256Val", "U256Object"},
    {"Val", "I256Val"},
    {"I256Val", "I256Object"},
    {"Val", "TimepointVal"},
    {"TimepointVal", "TimepointObject"},
    {"Val", "DurationVal"},
    {"DurationVal", "DurationObject"},
    {"Val", "MapObject"},
    {"Val", "VecObject"},
    {"Val", "BytesObject"},
    {"Val", "StringObject"},
    {"Val", "AddressObject"},
};

// Gives the Rust type of the constant held by a type's _const variant: Bool holds a bool, and
// Symbol holds itself. A type outside the table gets no such variant.
std::optional<std::string_view> const_type(std::string_view t) {
    static constexpr std::pair<std::string_view, std::string_view> kConst[] = {
        {"Bool", "bool"},     {"I32Val", "i32"}, {"U32Val", "u32"},  {"i64", "i64"},
        {"u64", "u64"},       {"Void", "Void"},  {"Error", "Error"}, {"StorageType", "StorageType"},
        {"Symbol", "Symbol"},
    };
    for (const auto& [type, c] : kConst) {
        if (type == t) return c;
    }
    return std::nullopt;
}

// One expected variant of an Expr enum. The enum check uses its fields, while the match-arm check
// uses the name alone.
struct Variant {
    std::string name;
    // Per field: the type, and whether it stands bare or as Box<Expr..>.
    std::vector<std::pair<std::string, bool>> fields;
};

void check_synth(const TokenStream& code, const Root& root) {
    // The map decides the order of the enums, by type name, and each list the order of variants
    // inside one. The three blocks below therefore have to stay in this order: host functions,
    // then sub variants, then existing_or_sub_expr and the constants.
    std::set<std::string> types;
    std::map<std::string, std::vector<Variant>> variants;
    auto host_variant = [](const Function& f) {
        // The shapes follow the name and the number of arguments only.
        const bool constant = ends_with(f.name, "_const") && f.args.size() == 1;
        // With a name ending in _const and one argument, that argument stands bare. With
        // existing_or_sub_expr and two arguments, only the first does. With another number of
        // arguments, the same names give boxed fields throughout.
        const bool existing = f.name == "existing_or_sub_expr" && f.args.size() == 2;
        Variant v{f.name, {}};
        for (std::size_t i = 0; i < f.args.size(); ++i)
            v.fields.emplace_back(f.args[i].type, constant || (existing && i == 0));
        return v;
    };
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            types.insert(f.return_type);
            for (const kem::Arg& a : f.args) types.insert(a.type);
            // A function belongs to the enum of what it returns, in file order across the modules.
            // Its argument types are only noted, so that they get an enum too.
            variants[f.return_type].push_back(host_variant(f));
        }
    }
    for (const auto& [super, sub] : kSubtypes) {
        // The pair Val and Bool puts the variant sub_Bool(Box<ExprBool>) into ExprVal. Both types
        // are noted as used, so the enums of this table are expected even for a file without
        // functions.
        variants[std::string(super)].push_back({"sub_" + std::string(sub), {{std::string(sub), false}}});
        types.emplace(super);
        types.emplace(sub);
    }
    for (const std::string& t : types) {
        // Each type gets this variant, so a type that occurs only as an argument still has an enum
        // with something in it. For Bool the list ends with existing_or_sub_expr(u8,
        // Box<ExprBool>) and Bool_const(bool).
        variants[t].push_back({"existing_or_sub_expr", {{"u8", true}, {t, false}}});
        if (auto c = const_type(t)) variants[t].push_back({t + "_const", {{std::string(*c), true}}});
    }

    Walk w(code, "synthesizer");
    for (int k = 0; k < 2; ++k) {  // the two use items
        w.ident("use");
        while (!w.at_punct(';')) w.next();
        w.punct(';');
    }
    // All the enums come first and the impls after them, both in the order of the map. This is why
    // the map is walked twice.
    for (const auto& [type, list] : variants) {
        const std::string enum_name = "Expr" + type;
        w.punct('#');
        w.group(Delimiter::Bracket);
        w.ident("pub");
        w.ident("enum");
        w.ident(enum_name);
        Walk body = w.sub(w.group(Delimiter::Brace), enum_name);
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Commas stand between the variants only. One after the last variant is left over and
            // fails at body.end().
            if (k > 0) body.punct(',');
            body.ident(list[k].name);
            Walk fields = body.sub(body.group(Delimiter::Parenthesis), list[k].name);
            for (std::size_t i = 0; i < list[k].fields.size(); ++i) {
                if (i > 0) fields.punct(',');
                const auto& [field_type, bare] = list[k].fields[i];
                if (bare) {
                    fields.ident(field_type);
                } else {
                    fields.ident("Box");
                    fields.punct('<');
                    fields.ident("Expr" + field_type);
                    fields.punct('>');
                }
            }
            fields.end();
        }
        body.end();
    }
    // One arm per variant, in the same order, in both methods.
    auto check_arms = [](Walk& at, const TokenStream& arms, const std::string& enum_name,
                         const std::vector<Variant>& list) {
        std::vector<std::string> found;
        // An arm is recognised by seven trees in a row: the enum's name, two colons, the variant,
        // a group, and => as two puncts. Adding 6 on the left of the comparison keeps the last
        // index inside the stream and avoids wrapping below zero for a short one.
        for (std::size_t i = 0; i + 6 < arms.size(); ++i) {
            if (arms[i].is_ident() && arms[i].text == enum_name && arms[i + 1].is_punct(':') &&
                arms[i + 2].is_punct(':') && arms[i + 3].is_ident() && arms[i + 4].is_group() &&
                arms[i + 5].is_punct('=') && arms[i + 6].is_punct('>'))
                found.push_back(arms[i + 3].text);
        }
        // The sizes are compared first because the loop below indexes both lists with one counter.
        if (found.size() != list.size()) at.stop("another number of match arms");
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (found[k] != list[k].name)
                at.stop("match arm `" + found[k] + "` where `" + list[k].name + "` belongs");
        }
    };
    for (const auto& [type, list] : variants) {
        const std::string enum_name = "Expr" + type;
        w.ident("impl");
        w.ident("crate");
        w.puncts("::");
        w.ident("Emit");
        w.ident("for");
        w.ident(enum_name);
        Walk body = w.sub(w.group(Delimiter::Brace), "impl for " + enum_name);
        for (std::string_view method : {"emit", "num_locals"}) {
            body.ident("fn");
            body.ident(method);
            body.group(Delimiter::Parenthesis);
            body.puncts("->");
            // Passes over the return type, whatever it is, up to the method's body. The body must
            // be a single match on self, as block.end() allows nothing after it.
            Walk block = body.sub(body.next_group(Delimiter::Brace), std::string(method));
            block.ident("match");
            block.ident("self");
            const TokenStream& arms = block.group(Delimiter::Brace);
            block.end();
            check_arms(block, arms, enum_name, list);
        }
        body.end();
    }
    w.end();
}

// `fn wasm_module_calling_<name>() -> Vec<u8> { .. }` for each function, in order.
void check_module_builders(Walk& w, const std::vector<std::pair<const Module*, const Function*>>& functions,
                           bool linear_memory) {
    // Expects exactly one builder per entry, in the order given, and leaves the walk behind the
    // last. The caller has to end the walk, or surplus builders would go unnoticed.
    for (const auto& [m, f] : functions) {
        w.ident("fn");
        w.ident("wasm_module_calling_" + f->name);
        w.group(Delimiter::Parenthesis);
        w.puncts("->");
        w.ident("Vec");
        w.punct('<');
        w.ident("u8");
        w.punct('>');
        Walk body = w.sub(w.group(Delimiter::Brace), "builder of " + f->name);
        // What comes before the import is skipped. The import itself is checked in full: module
        // and function are named by their export names, not by their readable ones.
        body.past_ident("import_func");
        Walk import = body.sub(body.group(Delimiter::Parenthesis), "import of " + f->name);
        import.str(m->export_name);
        import.punct(',');
        import.str(f->export_name);
        import.punct(',');
        import.ident("Arity");
        Walk arity = import.sub(import.group(Delimiter::Parenthesis), "arity");
        // The arity is the number of arguments as a u32 literal, so a function with two arguments
        // imports with Arity(2u32).
        if (arity.literal() != u32_literal(static_cast<std::uint32_t>(f->args.size())))
            arity.stop("another arity");
        arity.end();
        import.end();
        if (linear_memory) {
            // For these builders the first if at this level must be followed directly by the
            // function's readable name as a string. The rest of the body is not looked at.
            body.past_ident("if");
            body.str(f->name);
        }
    }
}

// `#[test] fn <name>() -> Result<(), HostError> { .. }`; gives the body.
const TokenStream& test_item(Walk& w, const std::string& name) {
    // Takes the whole item off the walk, so the next call starts at the next test. Only the
    // signature is checked here; the attribute's content and the returned body are up to the
    // caller.
    w.punct('#');
    w.group(Delimiter::Bracket);
    w.ident("fn");
    w.ident(name);
    w.group(Delimiter::Parenthesis);
    w.puncts("->");
    w.ident("Result");
    w.punct('<');
    w.group(Delimiter::Parenthesis);
    w.punct(',');
    w.ident("HostError");
    w.punct('>');
    return w.group(Delimiter::Brace);
}

// The guard reads if proto < LOW || proto > HIGH and then a block. Missing bounds become 0 and 21:
// a function with a minimum of 20 and no maximum needs 20u32 and 21u32. The walk is left just
// behind the block.
void check_protocol_guard(Walk& body, const Function& f) {
    body.past_ident("if");
    body.ident("proto");
    body.punct('<');
    if (body.literal() != u32_literal(f.min_supported_protocol.value_or(0))) body.stop("another lower bound");
    body.puncts("||");
    body.ident("proto");
    body.punct('>');
    if (body.literal() != u32_literal(f.max_supported_protocol.value_or(kCurrentProtocol)))
        body.stop("another upper bound");
    body.group(Delimiter::Brace);
}

// The values of `vec![..]`, each as its leading type and the method called on it.
std::vector<std::pair<std::string, std::string>> vec_values(Walk& at) {
    // Finds the next from_vec at this level and moves the walk past its argument. Calling it twice
    // on one walk would thus read two different vectors.
    at.past_ident("from_vec");
    Walk inner = at.sub(at.group(Delimiter::Parenthesis), "from_vec");
    inner.ident("vec");
    inner.punct('!');
    const TokenStream& values = inner.group(Delimiter::Bracket);
    inner.end();
    std::vector<std::pair<std::string, std::string>> out;
    for (const TokenStream& v : split_commas(values)) {
        // A value must begin Type::method, that is an identifier, two colons and an identifier.
        // The size test comes first, since the others index up to the fourth tree. What is passed
        // to the method is not checked.
        if (v.size() < 4 || !v[0].is_ident() || !v[1].is_punct(':') || !v[2].is_punct(':') ||
            !v[3].is_ident())
            at.stop("a value of another shape");
        out.emplace_back(v[0].text, v[3].text);
    }
    return out;
}

void check_dispatch(const std::vector<TokenStream>& segments, const Root& root) {
    // Builders are expected for functions outside the protocol range too. Only the tests leave
    // those out.
    std::vector<std::pair<const Module*, const Function*>> all;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) all.emplace_back(&m, &f);
    }
    // The segments are taken by position: builders, wrong-type tests, invalid-handle tests. judge
    // has already checked their number, so the three indexes exist; a fourth entry holds the
    // include_bytes! item and is checked there.
    Walk builders(segments[0], "dispatch module builders");
    check_module_builders(builders, all, false);
    builders.end();

    Walk wrong(segments[1], "wrong-type tests");
    for (const WrongTypeTest& t : wrong_type_tests(root)) {
        Walk body = wrong.sub(test_item(wrong, t.name), t.name);
        body.past_ident("wasm_module_calling_" + t.function->name);
        check_protocol_guard(body, *t.function);
        // The contract is registered once, ahead of the calls. After its semicolon only one block
        // per wrong kind and the final Ok may follow.
        body.past_ident("register_test_contract_wasm");
        body.group(Delimiter::Parenthesis);
        body.punct(';');
        for (const std::string& kind : t.wrong) {
            Walk call = body.sub(body.group(Delimiter::Brace), "call with " + kind);
            const auto values = vec_values(call);
            if (values.size() != t.function->args.size()) call.stop("another number of values");
            for (std::size_t j = 0; j < values.size(); ++j) {
                // Only the argument under test changes its kind, and the others keep their
                // recorded types. A function taking Val and U32Val, tested at argument 1 with
                // Bool, must be called with Val::test_val and Bool::test_val.
                const std::string& expected = j == t.index ? kind : t.function->args[j].type;
                if (values[j].first != expected || values[j].second != "test_val")
                    call.stop("value " + std::to_string(j) + " is `" + values[j].first +
                              "::" + values[j].second + "`");
            }
        }
        // For a type without wrong kinds the loop above does nothing, and this Ok stands right
        // behind the registration.
        body.ident("Ok");
        body.group(Delimiter::Parenthesis);
        body.end();
    }
    wrong.end();

    Walk invalid(segments[2], "invalid-handle tests");
    for (const InvalidHandleTest& t : invalid_handle_tests(root)) {
        const Function& f = *t.function;
        Walk body = invalid.sub(test_item(invalid, t.name), t.name);
        body.past_ident("wasm_module_calling_" + f.name);
        check_protocol_guard(body, f);
        const auto values = vec_values(body);
        if (values.size() != f.args.size()) body.stop("another number of values");
        for (std::size_t j = 0; j < values.size(); ++j) {
            const std::string& type = f.args[j].type;
            // The tested argument is made with test_val and is the bad handle, while the other
            // Object arguments get real objects. Testing argument 0 of a function that takes
            // BytesObject, Val and MapObject gives test_val, test_val and test_object. The third
            // argument of verify_sig_ed25519 needs an object of a given length, unless it is the
            // one tested.
            const std::string method = j == t.index || !ends_with(type, "Object") ? "test_val"
                                       : f.name == "verify_sig_ed25519" && j == 2
                                           ? "test_object_with_initial_length"
                                           : "test_object";
            if (values[j].first != type || values[j].second != method)
                body.stop("value " + std::to_string(j) + " is `" + values[j].first + "::" + values[j].second +
                          "`");
        }
    }
    // These two tests stand at the end for any file, even one that lacks the function. Only their
    // names and signatures are checked.
    for (std::string_view special : {"invalid_object_handle_recover_key_ecdsa_secp256k1_arg_0",
                                     "invalid_object_handle_recover_key_ecdsa_secp256k1_arg_1"})
        test_item(invalid, std::string(special));
    invalid.end();
}

void check_linear_memory(const std::vector<TokenStream>& segments, const Root& root) {
    // The protocol range plays no part here, so a selected function has its builder even when 21
    // lies outside its bounds. The macro's fixed segments are compared in run, not here.
    std::vector<std::pair<const Module*, const Function*>> selected;
    for (const Module& m : root.modules) {
        for (const Function& f : m.functions) {
            if (is_linear_memory_fn(f)) selected.emplace_back(&m, &f);
        }
    }
    Walk builders(segments[0], "linear-memory module builders");
    check_module_builders(builders, selected, true);
    builders.end();
}

// `const _: &[u8] = include_bytes!("<path>");`, which makes cargo rebuild the
// crate when the file changes: the file by its absolute path.
void check_tracking_item(const TokenStream& code, const std::string& path) {
    Walk w(code, "include_bytes! item");
    w.ident("const");
    w.ident("_");
    w.punct(':');
    w.punct('&');
    Walk type = w.sub(w.group(Delimiter::Bracket), "type");
    type.ident("u8");
    type.end();
    w.punct('=');
    w.ident("include_bytes");
    w.punct('!');
    Walk arg = w.sub(w.group(Delimiter::Parenthesis), "include_bytes!");
    arg.str(path);
    arg.end();
    w.punct(';');
    w.end();
}

// The list macro that stands beside the list macro's error: it takes any
// input and expands to nothing, so that callers add no errors of their own.
void check_stand_in(const TokenStream& code) {
    Walk w(code, "stand-in list macro");
    w.punct('#');
    Walk doc = w.sub(w.group(Delimiter::Bracket), "doc attribute");
    doc.ident("doc");
    Walk hidden = doc.sub(doc.group(Delimiter::Parenthesis), "doc");
    hidden.ident("hidden");
    hidden.end();
    doc.end();
    w.punct('#');
    Walk exported = w.sub(w.group(Delimiter::Bracket), "export attribute");
    exported.ident("macro_export");
    exported.end();
    w.ident("macro_rules");
    w.punct('!');
    w.ident("_call_macro_with_all_host_functions");
    Walk rule = w.sub(w.group(Delimiter::Brace), "rule");
    Walk matcher = rule.sub(rule.group(Delimiter::Parenthesis), "matcher");
    matcher.punct('$');
    Walk repeated = matcher.sub(matcher.group(Delimiter::Parenthesis), "repetition");
    repeated.punct('$');
    repeated.ident("_");
    repeated.punct(':');
    repeated.ident("tt");
    repeated.end();
    matcher.punct('*');
    matcher.end();
    rule.puncts("=>");
    if (!rule.group(Delimiter::Brace).empty()) rule.stop("the stand-in expands to something");
    rule.punct(';');
    rule.end();
    ends_with_public_name(w);
}

// ---------------------------------------------------------------------------
// One invocation, both ways.

struct Answer {
    // When this is set, only the message counts: the expansion and the code lists stay empty.
    bool aborted = false;
    std::string abort_message;
    kem::Expansion expansion;
    // Indexes here are not segment indexes. Errors are left out, and so are the linear-memory
    // segments that run compares with the fixed ones. For a loaded file that macro leaves two
    // entries, the builders and the include_bytes! item.
    std::vector<TokenStream> code;  // each code segment as its text lexes, in order
};

// U+202A to U+202E and U+2066 to U+2069 as UTF-8: rustc refuses them in
// literals unless escaped, and they stand nowhere else.
bool has_raw_bidi_control(std::string_view text) {
    // Looks at each byte 0xE2, with which these characters begin, and stops when fewer than two
    // bytes follow, since the encoding takes three. Searching on from i + 1 cannot miss one, as
    // 0xE2 is never a continuation byte.
    for (std::size_t i = text.find('\xE2'); i != std::string_view::npos && i + 2 < text.size();
         i = text.find('\xE2', i + 1)) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        // U+202E is E2 80 AE and U+2066 is E2 81 A6, so the second byte picks the block and the
        // third byte the range inside it.
        if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return true;
    }
    return false;
}

std::string segment_text(const kem::Segment& s) {
    if (const auto* code = std::get_if<kem::Code>(&s)) return std::string(code->text());
    return std::get<kem::Error>(s).message;
}

Answer run(Macro m, const TokenStream& input, const std::vector<kem_token>& records,
           const kem::Environment& env, bool fixed_tail, bool whole_tokens) {
    // Runs the macro through both interfaces and compares them segment by segment. Afterwards the
    // Answer holds the C++ side's expansion with its code already lexed, which is what judge works
    // on. Only kem::Abort is caught, and any other exception leaves this function.
    Answer a;
    try {
        a.expansion = kem::expand(m, input, env);
    } catch (const kem::Abort& abort) {
        a.aborted = true;
        a.abort_message = abort.what();
    }
    // The C entry point takes no Environment, so the caller must have set CARGO_MANIFEST_DIR to
    // the same state as env before this call. The result is freed on both ways out of this
    // function.
    kem_expansion* abi = kem_expand(static_cast<std::uint32_t>(m), records.data(), records.size());
    const char* message = nullptr;
    std::size_t message_len = 0;
    const bool abi_aborted = kem_expansion_aborted(abi, &message, &message_len) != 0;
    // The messages are compared only when both sides aborted, as there is nothing to compare
    // otherwise. This happens before the expansion is freed.
    if (abi_aborted != a.aborted ||
        (a.aborted && std::string_view(message, message_len) != a.abort_message)) {
        fail("the C ABI and kem::expand end differently",
             (a.aborted ? "expand aborted: " + a.abort_message : std::string("expand answered")) +
                 "; C ABI " +
                 (abi_aborted ? "aborted: " + std::string(message, message_len) : std::string("answered")));
    }
    if (a.aborted) {
        kem_expansion_free(abi);
        return a;
    }
    const auto& segments = a.expansion.segments;
    check(kem_expansion_segment_count(abi) == segments.size(),
          "the C ABI answers another number of segments");
    // Each code segment's tokens, the fixed ones included, for to_tokens below.
    std::vector<const TokenStream*> segment_tokens(segments.size(), nullptr);
    // There is at most one push per segment, so this capacity is enough. Growing the vector would
    // move the streams and leave the pointers already stored dangling.
    a.code.reserve(segments.size());  // segment_tokens points into it
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const kem_segment seg = kem_expansion_segment(abi, i);
        // A view into the C side's expansion, which must not be freed before the loop is done with
        // it.
        const std::string_view abi_text(seg.text, seg.text_len);
        // The linear-memory tests that read no file are compared with what
        // they were at the start instead of being printed and lexed each time.
        if (fixed_tail && i > 0 && i <= g_fixed_linear_memory.size()) {
            // Segments 1 to 3 map to entries 0 to 2. Segment 0 and, after a loaded file, segment 4
            // depend on the input and take the full path below.
            const FixedSegment& fixed = g_fixed_linear_memory.at(i - 1);
            const auto* code = std::get_if<kem::Code>(&segments[i]);
            check(seg.kind == KEM_CODE && seg.span == KEM_CALL_SITE && abi_text == fixed.text && code &&
                      code->text() == fixed.text,
                  "a segment that reads no file changed with the file");
            segment_tokens[i] = &fixed.tokens;
            continue;
        }
        const std::string text = segment_text(segments[i]);
        if (abi_text != text) {
            // Two expansions differ: the same call twice tells which of the two is at fault.
            const kem::Expansion again = kem::expand(m, input, env);
            check(segment_text(again.segments.at(i)) == text, "the expansion is not deterministic", text);
            fail("the C ABI's segment text differs from kem::expand's", text);
        }
        if (const auto* e = std::get_if<kem::Error>(&segments[i])) {
            // An error has to keep its place in the input across the C ABI: the span is the index
            // of the input token, not the call site that code carries.
            check(seg.kind == KEM_COMPILE_ERROR && seg.span == e->span.index,
                  "the C ABI moved a compile error", e->message);
            continue;
        }
        check(seg.kind == KEM_CODE && seg.span == KEM_CALL_SITE, "the C ABI's code segment is not code");
        check(!has_raw_bidi_control(text),
              "generated code holds a raw text-direction control, which rustc denies", text);
        // rustc reads the text back as it is: it must be the compact printing
        // of the tokens it lexes to, each of them at the call site.
        auto lexed = kem::lex(text);
        if (const auto* err = std::get_if<kem::LexError>(&lexed))
            fail("generated code does not lex", err->message + "\n" + text);
        TokenStream& tokens = std::get<kem::Lexed>(lexed).tokens;
        check(kem::to_string(tokens) == text, "generated code is not the compact printing of its tokens",
              text);
        // Walks into nested groups as well, so a span taken from the input is found at any depth.
        kem::fuzz::for_each_preorder(tokens, [](const TokenTree& t, std::size_t) {
            check(t.span.is_call_site(), "generated code with an input span", kem::fuzz::describe(t));
        });
        a.code.push_back(std::move(tokens));
        segment_tokens[i] = &a.code.back();
    }
    kem_expansion_free(abi);
    if (!whole_tokens) return a;

    // to_tokens: the segments one after another, an error as its compile_error! call.
    const TokenStream all = a.expansion.to_tokens();
    // Runs along the flat token stream while the loop goes through the segments. Each segment must
    // take up exactly its own trees, so at the end this has to equal the stream's size.
    std::size_t at = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (const TokenStream* code = segment_tokens[i]) {
            check(at + code->size() <= all.size(), "to_tokens drops code");
            for (std::size_t k = 0; k < code->size(); ++k)
                check(all[at + k] == (*code)[k], "to_tokens changes code", kem::fuzz::describe((*code)[k]));
            at += code->size();
            continue;
        }
        const kem::Error& e = std::get<kem::Error>(segments[i]);
        // An error takes eight trees, the seven of ::core::compile_error! and a brace group with
        // the message. The length is tested before any of them is indexed.
        check(at + 8 <= all.size(), "to_tokens drops a compile error", e.message);
        const char* shape[] = {":", ":", "core", ":", ":", "compile_error", "!"};
        for (std::size_t k = 0; k < 7; ++k) {
            check(all[at + k].text == shape[k] && all[at + k].span == e.span,
                  "a compile error of another shape", e.message);
        }
        const TokenTree& body = all[at + 7];
        // The message is compared after decoding the literal, so its escapes may be written in any
        // way. The group and the literal both carry the error's span, like the seven trees before
        // them.
        check(body.is_group() && body.delimiter == Delimiter::Brace && body.span == e.span &&
                  body.stream.size() == 1 && body.stream[0].span == e.span &&
                  kem::fuzz::str_literal_value(body.stream[0].text) == e.message,
              "a compile error that does not say its message", e.message);
        at += 8;
    }
    check(at == all.size(), "to_tokens adds trees");
    check(kem::to_string(all) == a.expansion.to_string(),
          "the expansion's text is not the printing of its tokens");
    return a;
}

// ---------------------------------------------------------------------------
// What the file and the invocation imply, per macro.

enum class Manifest { Set, Unset, NotUnicode };

// What judge needs to know of one input beyond the answer. It points to the drawn file and records
// without owning them, so both must live until the last macro is judged.
struct Case {
    std::string file_string;
    std::string tracked_path;  // the file's absolute path, as the include_bytes! item names it
    // Only a relative path needs CARGO_MANIFEST_DIR. With an absolute one the macros must work
    // even when the variable is unset or not Unicode.
    bool relative = true;
    Manifest manifest = Manifest::Set;
    // Index of the path literal among the input tokens: 0 when it stands alone, 1 when a group
    // around it takes 0.
    std::uint32_t literal_span = 0;
    std::size_t file_lines = 1;
    const kem::fuzz::WrittenFile* file = nullptr;
    const Root* root = nullptr;
};

// Passes when the message is one of the allowed ones, since several bad names may compete. The
// failure lists the whole set beside what came.
void expect_abort(const Answer& a, const std::set<std::string>& allowed, std::string_view macro) {
    if (!a.aborted) fail("an invocation that must abort did not", macro);
    if (allowed.count(a.abort_message) == 0) {
        std::string list;
        for (const std::string& s : allowed) list += "\n  " + s;
        fail("an abort with another message",
             std::string(macro) + ": " + a.abort_message + "\nallowed:" + list);
    }
}

void expect_no_abort(const Answer& a, std::string_view macro) {
    if (a.aborted) fail("an invocation aborted that must not", std::string(macro) + ": " + a.abort_message);
}

const kem::Error& error_segment(const Answer& a, std::size_t i, std::string_view macro) {
    const auto* e = std::get_if<kem::Error>(&a.expansion.segments.at(i));
    if (!e) fail("code where a compile error belongs", macro);
    return *e;
}

// Twelve digits at most keep the value far below the 64-bit limit, so the sum cannot overflow.
// Signs, spaces and an empty text are refused.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 12) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The compile error of a file that holds a fault: the reader's message for it.
void expect_parse_error(const Case& c, const kem::Error& e) {
    check(e.span.index == c.literal_span, "a file's error away from the path literal", e.message);
    const std::string prefix = "error parsing file '" + c.file_string + "': ";
    check(e.message.rfind(prefix, 0) == 0, "a faulty file gives another error than a parse error", e.message);
    const std::string reader = e.message.substr(prefix.size());
    static constexpr std::string_view kLine = " at line ";
    static constexpr std::string_view kColumn = " column ";
    const std::size_t at = reader.rfind(kLine);
    const std::size_t col = at == std::string::npos ? at : reader.find(kColumn, at);
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // The first condition guards the two after it: if either marker is missing, col is npos and no
    // substring is taken.
    check(
        col != std::string::npos &&
            parse_number(std::string_view(reader).substr(at + kLine.size(), col - at - kLine.size()), line) &&
            parse_number(std::string_view(reader).substr(col + kColumn.size()), column),
        "a parse error without its position", e.message);
    // Lines count from 1. The column only has to be a number and is not held against the length of
    // the line.
    check(line >= 1 && line <= c.file_lines, "a parse error outside the file", e.message);
    const std::string message = reader.substr(0, at);
    const std::string& expected = c.file->fault->message;
    // An empty expected message marks a file that was cut short. Where the cut falls decides what
    // the reader was in the middle of, so a family of messages is accepted instead of a single
    // one.
    if (expected.empty()) {
        check(message.rfind("EOF while parsing ", 0) == 0 || message == "invalid number",
              "a cut file gives another error than the end of its input", e.message);
    } else if (message != expected) {
        fail("the reader's message is not the one for the file's fault",
             "got:      " + message + "\nexpected: " + expected + "\nfile:\n" + c.file->text);
    }
}

void expect_code(const Answer& a, std::size_t segments, std::string_view macro) {
    expect_no_abort(a, macro);
    check(a.expansion.segments.size() == segments, "another number of segments", macro);
    for (const kem::Segment& s : a.expansion.segments) {
        if (const auto* e = std::get_if<kem::Error>(&s))
            fail("a compile error where the file is good", std::string(macro) + ": " + e->message);
    }
}

// Decides which outcome takes precedence. The meta constants refuse the literal before anything
// else matters; next comes a missing manifest directory, then a fault in the file, and only then
// what the records say. Moving a case changes what is expected of inputs with two problems.
void judge(Macro m, const Answer& a, const Case& c) {
    const std::string_view name = kem::macro_name(m);
    if (m == Macro::EnvMetaConsts) {
        // The path literal is no identifier.
        expect_no_abort(a, name);
        check(a.expansion.segments.size() == 1, "another number of segments", name);
        const kem::Error& e = error_segment(a, 0, name);
        check(e.message == "expected identifier" && e.span.index == c.literal_span,
              "the meta constants take a string literal otherwise", e.message);
        return;
    }
    // Comes before the look at the fault, because without the directory a relative path leads to
    // no file and its contents cannot matter.
    if (c.relative && c.manifest != Manifest::Set) {
        const std::string reason =
            c.manifest == Manifest::Unset ? "NotPresent" : "NotUnicode(\"/tmp/kem-\\xFF\")";
        expect_abort(a, {std::string(kManifestRequired) + reason}, name);
        return;
    }
    const std::size_t segment_count = m == Macro::SynthDispatchHostFnTests  ? 3
                                      : m == Macro::LinearMemoryHostFnTests ? 4
                                                                            : 1;
    const bool list = m == Macro::CallMacroWithAllHostFunctions;
    if (c.file->fault) {
        // Nothing was loaded, so nothing is tracked; the list macro's error
        // has its stand-in beside it.
        expect_no_abort(a, name);
        check(a.expansion.segments.size() == segment_count + (list ? 1 : 0), "another number of segments",
              name);
        // Every generator that reads the file says so; the others are unmoved.
        const std::size_t reading = m == Macro::LinearMemoryHostFnTests ? 1 : segment_count;
        for (std::size_t i = 0; i < reading; ++i) expect_parse_error(c, error_segment(a, i, name));
        for (std::size_t i = 1; i < reading; ++i) {
            check(std::get<kem::Error>(a.expansion.segments[i]) ==
                      std::get<kem::Error>(a.expansion.segments[0]),
                  "the generators read one file differently", name);
        }
        if (list) check_stand_in(a.code.at(0));
        return;
    }
    const Root& root = *c.root;
    // The file loaded: every expansion of it ends with the include_bytes! item.
    const auto tracked = [&](std::size_t segments) {
        // The argument is the number of segments ahead of the item. The item has to be the last
        // segment, so it is also the last entry of the code list.
        check(a.expansion.segments.size() == segments + 1, "another number of segments", name);
        check(std::holds_alternative<kem::Code>(a.expansion.segments.back()),
              "no include_bytes! item after an expansion that loaded the file", name);
        check_tracking_item(a.code.back(), c.tracked_path);
    };
    switch (m) {
        case Macro::CallMacroWithAllHostFunctions: {
            if (auto expected = list_check_error(root, c.file_string)) {
                expect_no_abort(a, name);
                tracked(2);
                const kem::Error& e = error_segment(a, 0, name);
                check(e.message == *expected && e.span.index == c.literal_span,
                      "the list macro's check fails otherwise",
                      "got:      " + e.message + "\nexpected: " + *expected);
                check_stand_in(a.code.at(0));
                return;
            }
            const auto aborts = abort_messages(list_macro_names(root));
            // One bad name is enough to require the abort, and after it there are no segments to
            // look at.
            if (!aborts.empty()) return expect_abort(a, aborts, name);
            expect_code(a, 2, name);
            tracked(1);
            check_list_macro(a.code.at(0), root);
            return;
        }
        case Macro::SynthWasmExprType: {
            const auto aborts = abort_messages(synth_names(root));
            if (!aborts.empty()) return expect_abort(a, aborts, name);
            expect_code(a, 2, name);
            tracked(1);
            check_synth(a.code.at(0), root);
            return;
        }
        case Macro::SynthDispatchHostFnTests: {
            const auto aborts = abort_messages(dispatch_names(root));
            if (!aborts.empty()) return expect_abort(a, aborts, name);
            expect_code(a, 4, name);
            tracked(3);
            check_dispatch(a.code, root);
            return;
        }
        case Macro::LinearMemoryHostFnTests: {
            const auto aborts = abort_messages(linear_memory_names(root));
            if (!aborts.empty()) return expect_abort(a, aborts, name);
            expect_code(a, 5, name);
            tracked(4);
            check_linear_memory(a.code, root);
            return;
        }
        // Already answered at the top of judge. The case stays so that the switch names each
        // macro.
        case Macro::EnvMetaConsts:
            break;
    }
}

// ---------------------------------------------------------------------------

struct PathForm {
    std::string_view source;  // the literal as written
    std::string_view value;   // its value: the file string
    std::string_view file;    // the file it names, under the fixture directory
};
// Different spellings of two files, so that plain, raw and escaped literals and paths with dots
// are tried. An absolute path uses the value and not the spelling. The form with ".." needs the
// directory "sub dir" to exist, even though the file is not in it.
constexpr PathForm kPaths[] = {
    {R"("env.json")", "env.json", "env.json"},
    {R"(r"env.json")", "env.json", "env.json"},
    {R"(r#"./env.json"#)", "./env.json", "env.json"},
    {R"("\x65nv.json")", "env.json", "env.json"},
    {R"("sub dir/\u{e9}.json")", "sub dir/é.json", "sub dir/é.json"},
    {R"("sub dir/../env.json")", "sub dir/../env.json", "env.json"},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the string holds the real directory name afterwards
    // and can be copied to g_dir.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kem-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fail("cannot create the fixture directory", tmpl);
    g_dir = tmpl;
    // Reads g_dir when the process exits. The global was built before this handler was registered
    // and so is destroyed after it has run. The error code keeps a failed removal from throwing
    // during exit.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    ::mkdir((g_dir + "/sub dir").c_str(), 0755);
    // wrong_kinds passes this order on to the expected calls, so an unsorted table would show up
    // later as a false failure.
    check(std::is_sorted(std::begin(kem::fuzz::kValKinds), std::end(kem::fuzz::kValKinds)),
          "the value kinds are not in byte order");

    // The linear-memory tests that read no file, as any invocation gives them.
    auto lexed = kem::lex(R"("missing.json")", kem::SpanMode::InputIndex);
    // Nothing has been written to the new directory yet, so the file cannot be found. Segment 0
    // becomes an error, and the other three show what they look like without any influence from a
    // file.
    const kem::Expansion e = kem::expand(Macro::LinearMemoryHostFnTests, std::get<kem::Lexed>(lexed).tokens,
                                         kem::Environment{g_dir});
    check(e.segments.size() == 4 && std::holds_alternative<kem::Error>(e.segments[0]),
          "the linear-memory macro answers a missing file otherwise");
    for (std::size_t i = 1; i < 4; ++i) {
        const std::string text = segment_text(e.segments[i]);
        auto tokens = kem::lex(text);
        check(std::holds_alternative<kem::Code>(e.segments[i]) && std::holds_alternative<kem::Lexed>(tokens),
              "the linear-memory tests that read no file do not lex", text);
        check(kem::to_string(std::get<kem::Lexed>(tokens).tokens) == text,
              "the linear-memory tests that read no file are not the compact printing of their tokens", text);
        check(!has_raw_bidi_control(text),
              "the linear-memory tests that read no file hold a raw text-direction control", text);
        // The text and tokens are kept only after passing the checks that run makes on other code,
        // since run itself just compares these segments with the stored text.
        g_fixed_linear_memory.push_back({text, std::move(std::get<kem::Lexed>(tokens).tokens)});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The draws take their bytes from the input in turn, so their order gives a saved input its
    // meaning. A new draw put between them changes what the later ones yield.
    kem::fuzz::Choices in(data, size);
    const PathForm& path = in.pick(kPaths);
    const bool absolute = in.one_in(6);
    const bool grouped = in.one_in(6);
    Manifest manifest = Manifest::Set;
    // The second draw is made only when the first succeeds, so both broken states together come up
    // in about one input out of eight.
    if (in.one_in(8)) manifest = in.one_in(2) ? Manifest::NotUnicode : Manifest::Unset;

    const kem::fuzz::DrawnRoot drawn = kem::fuzz::draw_root(in);
    const kem::fuzz::WrittenFile file = kem::fuzz::JsonWriter(in, drawn).write();
    const std::string file_path = g_dir + "/" + std::string(path.file);
    // Has to come before any macro runs. The file is written for broken manifest states too, which
    // shows that the state and not a missing file causes the abort.
    write_file(file_path, file.text);

    Case c;
    c.file = &file;
    c.root = &drawn.root;
    c.relative = !absolute;
    c.manifest = manifest;
    c.file_string = absolute ? g_dir + "/" + std::string(path.value) : std::string(path.value);
    // The directory and the path are joined as text and not normalised: "sub dir/../env.json"
    // keeps its dots, and the include_bytes! item must show them as well.
    c.tracked_path = absolute ? c.file_string : g_dir + "/" + c.file_string;
    for (char ch : file.text) c.file_lines += ch == '\n';
    // The absolute path is put between quotes without escaping, so the fixture directory's name
    // may hold neither a quote nor a backslash.
    const std::string source = absolute ? "\"" + c.file_string + "\"" : std::string(path.source);

    auto lexed = kem::lex(source, kem::SpanMode::InputIndex);
    check(std::holds_alternative<kem::Lexed>(lexed), "the path literal does not lex", source);
    TokenStream input = std::get<kem::Lexed>(lexed).tokens;
    if (grouped) {
        // As a macro_rules! fragment hands it over: in an invisible group.
        TokenTree literal = input.at(0);
        // Numbers the tokens from the outside in, the group 0 and the literal 1. Errors are still
        // expected at the literal and not at the group around it.
        literal.span = kem::Span::input(1);
        input = {kem::group(Delimiter::None, {literal}, kem::Span::input(0))};
        c.literal_span = 1;
    }
    // Taken after the grouping, so that the C ABI receives the same trees as kem::expand.
    const std::vector<kem_token> records = kem::fuzz::flatten(input);

    // env goes to kem::expand and the process variable serves the C ABI, so each case has to put
    // both in the same state. The variable outlives the run, which is why the unset case clears
    // it.
    kem::Environment env;
    switch (manifest) {
        case Manifest::Set:
            env.manifest_dir = g_dir;
            ::setenv("CARGO_MANIFEST_DIR", g_dir.c_str(), 1);
            break;
        case Manifest::Unset:
            ::unsetenv("CARGO_MANIFEST_DIR");
            break;
        case Manifest::NotUnicode:
            env.manifest_dir = std::string(kNotUnicodeDir);
            ::setenv("CARGO_MANIFEST_DIR", env.manifest_dir->c_str(), 1);
            break;
    }

    // to_tokens lexes the whole expansion once more, a quarter of a run: one
    // input in eight checks it, chosen by its bytes so that a replay does too.
    std::uint32_t hash = 2166136261u;
    // The arithmetic is unsigned and wraps on purpose. The bytes alone decide the result; an empty
    // input keeps the start value, whose low three bits are 5, and so skips the token check.
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const bool whole_tokens = (hash & 7) == 0;

    // The macros share one file, one input and one environment, none of which changes in between,
    // so a difference between two answers comes from the macros.
    for (Macro m : kem::kAllMacros) {
        const bool fixed_tail = m == Macro::LinearMemoryHostFnTests;
        const Answer a = run(m, input, records, env, fixed_tail, whole_tokens);
        judge(m, a, c);
    }
    return 0;
}
