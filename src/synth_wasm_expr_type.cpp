// One expression enum per value type of the interface, each variant a way to
// produce a value of that type in a wasm function body, and how each emits.
#include "synth_wasm_expr_type.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "emit/template.hpp"
#include "generators.hpp"
#include "type_index.hpp"

namespace kem::synth_wasm_expr_type {

using emit::ident;
using emit::string_lit;
using emit::Value;

Value expr_enum_name(std::string_view type) { return ident("Expr", type); }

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

namespace {

bool is_const_expr(std::string_view name, std::size_t arity) {
    constexpr std::string_view kSuffix = "_const";
    return arity == 1 && ends_with(name, kSuffix);
}

bool is_existing_or_sub(std::string_view name, std::size_t arity) {
    return name == "existing_or_sub_expr" && arity == 2;
}

}  // namespace

bool is_const_expr_fn(const Function& f) { return is_const_expr(f.name, f.args.size()); }

bool is_existing_or_sub_fn(const Function& f) { return is_existing_or_sub(f.name, f.args.size()); }

namespace {

using Fn = doc::Function;

// A name of the file, checked with all the others before anything is written (Entries).
KEM_HOT_INLINE Value checked(std::string_view name) { return Value::word(name); }
KEM_HOT_INLINE Value checked_enum_name(std::string_view type) { return Value::word("Expr", type); }

bool is_const_expr_fn(const Fn& f) { return is_const_expr(f.name, f.args.size()); }
bool is_existing_or_sub_fn(const Fn& f) { return is_existing_or_sub(f.name, f.args.size()); }

enum class Class { Constant, ExistingOrSub, Sub, Host };

constexpr std::string_view kSubPrefix = "sub_";

bool is_sub_name(std::string_view name) {
    if (name.substr(0, kSubPrefix.size()) != kSubPrefix) return false;
    const std::string_view subtype = name.substr(kSubPrefix.size());
    return std::any_of(kSubtypes.begin(), kSubtypes.end(),
                       [&](const SubtypePair& p) { return p.subtype == subtype; });
}

// A host function named like a sub function is one only if it has the sub
// function's single argument: its arms bind exactly one field.
Class classify(const Fn& f) {
    if (is_const_expr_fn(f)) return Class::Constant;
    if (is_existing_or_sub_fn(f)) return Class::ExistingOrSub;
    if (f.args.size() == 1 && is_sub_name(f.name)) return Class::Sub;
    return Class::Host;
}

// One enum of the output and the impl that emits it.
struct Entry {
    std::string_view type;
};

// Items between commas, spaced as the same list written out lexes: punctuation
// that ends an item (the `>` of `Box<..>`) touches the comma after it.
class List {
public:
    KEM_HOT_INLINE explicit List(Code& out) : List(out, out.size()) {}
    // A list that began at `start` of `out`, continued.
    KEM_HOT_INLINE List(Code& out, std::size_t start) : out_(out), start_(start) {}
    KEM_HOT_INLINE Code& item() {
        if (out_.size() != start_) {
            out_.glue_last_punct();
            out_.punct(',');
        }
        return out_;
    }

private:
    Code& out_;
    std::size_t start_;
};

void arg_names(Code& out, const Fn& f) {
    List list(out);
    for (const doc::Arg& a : f.args) list.item().write(checked(a.name));
}

void field_type(Code& out, const Fn& f, Class c, std::size_t i) {
    static const Template boxed(R"rs(Box<#expr>)rs");
    const std::string_view type = f.args[i].type;
    if (c == Class::Constant || (c == Class::ExistingOrSub && i == 0)) return out.write(checked(type));
    boxed.fill(out, {{"expr", checked_enum_name(type)}});
}

void variant(Code& out, const Fn& f, Class c) {
    static const Template variant(R"rs(#fn_name(#fields))rs");
    const auto fields = [&](Code& d) {
        List field_list(d);
        for (std::size_t i = 0; i < f.args.size(); ++i) field_type(field_list.item(), f, c, i);
    };
    variant.fill(out, {{"fn_name", checked(f.name)}, {"fields", fields}});
}

// What is written for each function of an entry, kept apart per entry until
// the entries are put together in their order.
struct Pieces {
    Code variants;
    Code emit_arms;
    Code num_locals_arms;
};

void enum_item(Code& out, const Entry& e, const Pieces& p) {
    static const Template item(R"rs(
        #[derive(Arbitrary, Clone, Debug)]
        pub enum #enum_name { #variants }
    )rs");
    item.fill(out, {{"enum_name", checked_enum_name(e.type)}, {"variants", p.variants}});
}

void emit_arm(Code& out, const Entry& e, const Fn& f, Class c) {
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

    const Value enum_name = checked_enum_name(e.type);
    const Value fn_name = checked(f.name);
    switch (c) {
        case Class::Constant:
            return constant.fill(out, {{"enum_name", enum_name},
                                       {"fn_name", fn_name},
                                       {"a1", checked(f.args[0].name)},
                                       {"type_name", checked(e.type)}});
        case Class::ExistingOrSub:
            return existing_or_sub.fill(out, {{"enum_name", enum_name},
                                              {"fn_name", fn_name},
                                              {"a1", checked(f.args[0].name)},
                                              {"a2", checked(f.args[1].name)},
                                              {"type_lit", string_lit(e.type)}});
        case Class::Sub:
            return sub.fill(out, {{"enum_name", enum_name}, {"fn_name", fn_name}});
        case Class::Host:
            break;
    }
    const auto lets = [&](Code& l) {
        for (const doc::Arg& a : f.args) let_statement.fill(l, {{"a", checked(a.name)}});
    };
    const auto args = [&](Code& a) { arg_names(a, f); };
    host.fill(out, {{"enum_name", enum_name},
                    {"fn_name", fn_name},
                    {"args", args},
                    {"lets", lets},
                    {"type_lit", string_lit(e.type)}});
}

void num_locals_arm(Code& out, const Entry& e, const Fn& f, Class c) {
    static const Template constant(R"rs(#enum_name::#fn_name(_) => { 0 })rs");
    static const Template existing_or_sub(R"rs(#enum_name::#fn_name(#a1, #a2) => { #a2.num_locals() })rs");
    static const Template sub(R"rs(#enum_name::#fn_name(#a1) => { #a1.num_locals() })rs");
    // Each host call stores its result in a local of its own.
    static const Template host(R"rs(#enum_name::#fn_name(#args) => { #terms 1 })rs");
    static const Template term(R"rs(#a.num_locals() +)rs");

    const Value enum_name = checked_enum_name(e.type);
    const Value fn_name = checked(f.name);
    switch (c) {
        case Class::Constant:
            return constant.fill(out, {{"enum_name", enum_name}, {"fn_name", fn_name}});
        case Class::ExistingOrSub:
            return existing_or_sub.fill(out, {{"enum_name", enum_name},
                                              {"fn_name", fn_name},
                                              {"a1", checked(f.args[0].name)},
                                              {"a2", checked(f.args[1].name)}});
        case Class::Sub:
            return sub.fill(
                out, {{"enum_name", enum_name}, {"fn_name", fn_name}, {"a1", checked(f.args[0].name)}});
        case Class::Host:
            break;
    }
    const auto terms = [&](Code& t) {
        for (const doc::Arg& a : f.args) term.fill(t, {{"a", checked(a.name)}});
    };
    const auto args = [&](Code& a) { arg_names(a, f); };
    host.fill(out, {{"enum_name", enum_name}, {"fn_name", fn_name}, {"args", args}, {"terms", terms}});
}

void impl_item(Code& out, const Entry& e, const Pieces& p) {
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
    item.fill(out, {{"enum_name", checked_enum_name(e.type)},
                    {"emit_arms", p.emit_arms},
                    {"num_locals_arms", p.num_locals_arms}});
}

// The entries by type, in byte-wise order of the type names, so that the
// output follows the file's contents alone. Every name of the file that
// becomes an identifier is checked in file order (a type where it first
// appears), so that a bad one aborts naming the first such text. Each
// function belongs to the entry of the type it returns; the members are kept
// in file order, so that the document is read once, from start to end, and
// not once for each type.
class Entries {
public:
    explicit Entries(const doc::Root& root) {
        for (const doc::Module& m : root.modules) {
            for (const Fn& f : m.functions) {
                (void)ident(f.name);
                for (const doc::Arg& a : f.args) {
                    (void)ident(a.name);
                    type(a.type, true);
                }
                add(type(f.return_type, true), f);
            }
        }
        for (const SubtypePair& p : kSubtypes) {
            Function sub;
            sub.name = std::string(kSubPrefix) + std::string(p.subtype);
            sub.args = {Arg{"sub", std::string(p.subtype)}};
            const Fn& kept = keep(std::move(sub));
            add(type(p.supertype, false), kept);
            type(p.subtype, false);
        }
        // The types are all collected by now: `u8` of the index gets no enum of its own.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::string_view t = entries_[i].type;
            add(i, keep(synthesize_existing_or_sub_expr_function(t)));
            if (std::optional<Function> c = synthesize_const_expr_function(t)) add(i, keep(std::move(*c)));
        }
        sorted_.resize(entries_.size());
        for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
        std::sort(sorted_.begin(), sorted_.end(),
                  [&](std::size_t a, std::size_t b) { return entries_[a].type < entries_[b].type; });
    }

    struct Member {
        std::size_t entry;
        const Fn* function;
        Class cls;
    };
    std::size_t size() const { return entries_.size(); }
    const Entry& operator[](std::size_t i) const { return entries_[i]; }
    // Every entry's functions, each entry's in order.
    const std::vector<Member>& members() const { return members_; }
    // The entries' indices in the output's order.
    const std::vector<std::size_t>& sorted() const { return sorted_; }

private:
    void add(std::size_t entry, const Fn& f) { members_.push_back(Member{entry, &f, classify(f)}); }
    std::size_t type(std::string_view name, bool check) {
        const auto [number, added] = index_.add(name);
        if (added) {
            if (check) {
                (void)expr_enum_name(name);
                (void)ident(name);
            }
            entries_.push_back(Entry{name});
        }
        return number;
    }
    // A synthetic function, kept for as long as the entries point at it.
    const Fn& keep(Function f) {
        const Function& owned = owned_.emplace_back(std::move(f));
        std::vector<doc::Arg>& args = args_.emplace_back();
        for (const Arg& a : owned.args) args.push_back(doc::Arg{a.name, a.type});
        Fn& v = views_.emplace_back();
        v.name = owned.name;
        v.args = args;
        return v;
    }

    TypeIndex index_;  // numbered as entries_
    std::vector<Entry> entries_;
    std::vector<Member> members_;
    std::vector<std::size_t> sorted_;
    // Stable, for the pointers and views into them.
    std::deque<Function> owned_;
    std::deque<std::vector<doc::Arg>> args_;
    std::deque<Fn> views_;
};

// Room for each piece at once: about what its functions' items take, by the
// lengths of their names, and a quarter more. Grown by doubling, a piece is
// copied as often, and rustc's allocator copies large blocks when they grow.
// Room never written costs no memory; a piece that needs more grows as any.
void reserve(std::vector<Pieces>& pieces, const Entries& entries) {
    struct Room {
        std::size_t variants = 0;
        std::size_t emit_arms = 0;
        std::size_t num_locals_arms = 0;
    };
    std::vector<Room> room(pieces.size());
    for (const Entries::Member& m : entries.members()) {
        const std::size_t type = entries[m.entry].type.size();
        const Fn& f = *m.function;
        std::size_t arg_names = 0;
        std::size_t arg_types = 0;
        for (const doc::Arg& a : f.args) {
            arg_names += a.name.size() + 2;
            arg_types += a.type.size() + 11;
        }
        Room& r = room[m.entry];
        r.variants += f.name.size() + arg_types + 4;
        r.emit_arms += 2 * (type + f.name.size()) + 4 * arg_names + 30 * f.args.size() + 140;
        r.num_locals_arms += type + f.name.size() + 2 * arg_names + 16 * f.args.size() + 24;
    }
    const auto with_slack = [](std::size_t n) { return n + n / 4; };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].variants.reserve(with_slack(room[i].variants));
        pieces[i].emit_arms.reserve(with_slack(room[i].emit_arms));
        pieces[i].num_locals_arms.reserve(with_slack(room[i].num_locals_arms));
    }
}

}  // namespace

Result<Code> generate(const EnvFile& file) {
    const Result<doc::Root>& root = file.root();
    if (!root) return root.error();
    const Entries entries(root.value());
    std::vector<Pieces> pieces(entries.size());
    reserve(pieces, entries);
    for (const Entries::Member& m : entries.members()) {
        const Entry& e = entries[m.entry];
        Pieces& p = pieces[m.entry];
        const Class c = m.cls;
        variant(List(p.variants, 0).item(), *m.function, c);
        emit_arm(p.emit_arms, e, *m.function, c);
        num_locals_arm(p.num_locals_arms, e, *m.function, c);
    }

    static const Template output(R"rs(
        use arbitrary::Arbitrary;
        use kavrin_env_common::{StorageType, xdr::ScError, Void, Bool, U32Val, I32Val, Error, Symbol};
        #enums
        #impls
    )rs");
    const auto enums = [&](Code& c) {
        for (std::size_t i : entries.sorted()) enum_item(c, entries[i], pieces[i]);
    };
    const auto impls = [&](Code& c) {
        for (std::size_t i : entries.sorted()) impl_item(c, entries[i], pieces[i]);
    };
    // The output's room at once too: the pieces and what the items add to them.
    std::size_t room = 512;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Pieces& p = pieces[i];
        room += p.variants.size() + p.emit_arms.size() + p.num_locals_arms.size() + 384 +
                3 * entries[i].type.size();
    }
    Code out;
    out.reserve(room);
    output.fill(out, {{"enums", enums}, {"impls", impls}});
    return out;
}

}  // namespace kem::synth_wasm_expr_type
