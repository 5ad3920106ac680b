// The expression enums of every value type and their emitter implementations.
#include "synth_wasm_expr_type.hpp"

#include <algorithm>
#include <functional>

#include "generators.hpp"
#include "test_support.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using namespace synth_wasm_expr_type;
using testing::code_tokens;
using testing::TempDir;

// ---- reading the output back: items, variants and match arms ----

bool is_brace(const TokenTree& t) { return t.is_group() && t.delimiter == Delimiter::Brace; }

// Top-level items: a `use` ends at its `;`, an enum or impl with its brace group.
std::vector<TokenStream> items(const TokenStream& ts) {
    // A token joins the current item before anything is tested, so cur.front() always exists. The
    // brace list inside a `use` is a brace group too, which is why the first token decides what
    // ends the item.
    std::vector<TokenStream> out;
    TokenStream cur;
    for (const TokenTree& t : ts) {
        cur.push_back(t);
        const bool is_use = cur.front().is_ident() && cur.front().text == "use";
        // The moved-from stream is cleared so that the next item starts from a known empty state.
        if (is_use ? t.is_punct(';') : is_brace(t)) out.push_back(std::move(cur)), cur.clear();
    }
    // Tokens left without a terminator become a last item of their own, so unfinished output shows
    // up in the item counts instead of vanishing.
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// "enum ExprBool", "impl ExprBool" or "use" for an item.
std::string item_label(const TokenStream& item) {
    // Writing the bound as i + 1 < size() keeps an empty item from underflowing. Just the
    // top-level tokens are looked at: `#[derive(...)]` before an enum is a `#` and one group, and
    // a `for` inside a method body stays hidden in its group.
    for (std::size_t i = 0; i + 1 < item.size(); ++i) {
        if (item[i].is_ident() && item[i].text == "enum") return "enum " + item[i + 1].text;
        // In `impl crate::Emit for ExprBool {...}` the type follows `for`, so the trait path is
        // skipped and the label is "impl ExprBool".
        if (item[i].is_ident() && item[i].text == "for") return "impl " + item[i + 1].text;
    }
    return item.empty() ? "" : item.front().text;
}

// The result points into `all` and is valid as long as that vector lives unchanged. The first
// match wins, and nullptr means that no item has the label.
const TokenStream* find_item(const std::vector<TokenStream>& all, const std::string& label) {
    for (const TokenStream& item : all) {
        if (item_label(item) == label) return &item;
    }
    return nullptr;
}

// The comma-separated pieces of a stream, commas dropped.
std::vector<TokenStream> split_commas(const TokenStream& ts) {
    // Starting with one empty piece keeps out.back() valid from the first token. Commas inside a
    // group are not seen, since the group is a single token here: `put(Box<ExprVal>,
    // Box<ExprU32Val>)` stays one piece.
    std::vector<TokenStream> out(1);
    for (const TokenTree& t : ts) {
        if (t.is_punct(',')) {
            out.emplace_back();
        } else {
            out.back().push_back(t);
        }
    }
    // Drops the empty piece left by a trailing comma or by an empty stream: `a, b,` gives two
    // pieces and no tokens give none.
    if (out.back().empty()) out.pop_back();
    return out;
}

std::vector<TokenStream> variants(const TokenStream& enum_item) {
    // The body is the last token of an enum item, because items() closes the item at its brace
    // group. The item must not be empty.
    return split_commas(enum_item.back().stream);
}

// The arms of the emit (0) or num_locals (1) match of an impl item; an arm
// ends with its block, or with its comma when it has none.
std::vector<TokenStream> arms(const TokenStream& impl_item, int method) {
    const TokenStream& body = impl_item.back().stream;
    // Counts the brace groups directly inside the impl body, which are the method bodies in source
    // order. Starting at -1 gives the first one number 0.
    int seen = -1;
    const TokenStream* block = nullptr;
    for (const TokenTree& t : body) {
        if (is_brace(t) && ++seen == method) block = &t.stream;
    }
    std::vector<TokenStream> out;
    // The method body must be exactly three tokens, `match`, `self` and the group of arms. Any
    // other shape, or a method number that does not exist, gives an empty list.
    if (!block || block->size() != 3) return out;
    const TokenStream& ts = (*block)[2].stream;
    TokenStream cur;
    // Set between an arm's arrow and its end, so that a comma ends an arm just while its
    // expression is being read.
    bool after_arrow = false;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        cur.push_back(ts[i]);
        // The arrow arrives as two punctuation tokens, `=` and then `>`. The test on i guards the
        // look back at the previous token.
        if (ts[i].is_punct('>') && i > 0 && ts[i - 1].is_punct('=')) {
            after_arrow = true;
            // A block directly after the arrow is the whole right-hand side, so it is consumed
            // here with ++i and the arm closes at once. A comma after such a block would become
            // the start of the next arm and show up in the comparison.
            if (i + 1 < ts.size() && is_brace(ts[i + 1])) {
                cur.push_back(ts[++i]);
                out.push_back(std::move(cur)), cur.clear();
                after_arrow = false;
            }
        } else if (after_arrow && ts[i].is_punct(',')) {
            // The comma is already in cur and stays there, so the expected text of an arm without
            // a block has to end in a comma, as in `ExprVal::sub_Bool(x) =>
            // x.emit(_func_emitter),`.
            out.push_back(std::move(cur)), cur.clear();
            after_arrow = false;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Turns pieces into text so that whole lists can be compared in one expectation and a failure
// shows readable strings.
std::vector<std::string> printed(const std::vector<TokenStream>& pieces) {
    std::vector<std::string> out;
    for (const TokenStream& p : pieces) out.push_back(to_string(p));
    return out;
}

// Exact tokens, spacing included; shown as text when they differ.
void expect_tokens(const TokenStream& actual, std::string_view expected) {
    const TokenStream want = code_tokens(expected);
    EXPECT_EQ(actual, want) << "actual:   " << to_string(actual) << "\nexpected: " << to_string(want);
}

// Runs the callback and returns the text of the Abort it throws. Other exception types pass
// through to the test framework, and a normal return gives a marker text that no expected message
// equals, so a missing abort fails the comparison.
std::string abort_message(const std::function<void()>& run) {
    try {
        run();
    } catch (const Abort& a) {
        return a.what();
    }
    return "(no abort)";
}

// The 29 types of the subtype table, in byte-wise order.
const std::vector<std::string> kTableTypes = {
    "AddressObject", "Bool",       "BytesObject",  "DurationObject", "DurationVal",  "Error",
    "I128Object",    "I128Val",    "I256Object",   "I256Val",        "I32Val",       "I64Object",
    "I64Val",        "MapObject",  "StringObject", "Symbol",         "SymbolObject", "TimepointObject",
    "TimepointVal",  "U128Object", "U128Val",      "U256Object",     "U256Val",      "U32Val",
    "U64Object",     "U64Val",     "Val",          "VecObject",      "Void"};

// ---- the type model ----

TEST(TypeModel, EnumNameIsExprAndTheType) {
    // The name is the type with `Expr` in front and its case untouched, which is how `i64` becomes
    // `Expri64`.
    for (const auto& [type, name] :
         std::vector<std::pair<std::string, std::string>>{{"Val", "ExprVal"},
                                                          {"Bool", "ExprBool"},
                                                          {"i64", "Expri64"},
                                                          {"SymbolObject", "ExprSymbolObject"}}) {
        Code code;
        code.write(expr_enum_name(type));
        const TokenStream t = testing::tokens_of(code);
        // The name must come out as one identifier token, and the indexing below depends on that,
        // hence the assertion.
        ASSERT_EQ(t.size(), 1u);
        EXPECT_TRUE(t[0].is_ident());
        EXPECT_EQ(t[0].text, name);
    }
    for (const auto& [type, shown] :
         std::vector<std::pair<std::string, std::string>>{{"U32 Val", "ExprU32 Val"},
                                                          {"env::Val", "Exprenv::Val"},
                                                          {"U32-Val", "ExprU32-Val"},
                                                          {"r#Val", "Exprr#Val"}}) {
        const std::string& bad = type;  // clang 14 lets no lambda name a structured binding
        // The message quotes the name after the prefix was added, not the bare type.
        EXPECT_EQ(abort_message([&] { (void)expr_enum_name(bad); }),
                  "`\"" + shown + "\"` is not a valid identifier");
    }
}

TEST(TypeModel, ConstantTypesAreExactlyTheTable) {
    // `Bool`, `I32Val` and `U32Val` take their constant as a plain Rust type, while the other rows
    // map to themselves.
    const std::pair<const char*, const char*> with[] = {
        {"Bool", "bool"},     {"I32Val", "i32"}, {"U32Val", "u32"},  {"i64", "i64"},
        {"u64", "u64"},       {"Void", "Void"},  {"Error", "Error"}, {"StorageType", "StorageType"},
        {"Symbol", "Symbol"},
    };
    for (const auto& [type, constant] : with) {
        EXPECT_EQ(type_const_expr_type(type), std::optional<std::string_view>(constant)) << type;
        const std::optional<Function> f = synthesize_const_expr_function(type);
        ASSERT_TRUE(f.has_value()) << type;
        // Comparing against a whole Function built here also pins the fields the test does not
        // set, such as the return type.
        Function expected;
        expected.name = std::string(type) + "_const";
        expected.args = {Arg{"x", constant}};
        EXPECT_EQ(*f, expected);  // every other field keeps its default
        EXPECT_TRUE(is_const_expr_fn(*f));
    }
    // Near misses of the table. The lookup is by exact, case-sensitive name: `i64` has a constant
    // but `I64Val` has none, and `i32` is the constant of `I32Val` without having one itself.
    for (const char* type :
         {"Val", "I64Val", "U64Val", "U64Object", "SymbolObject", "bool", "BOOL", "i32", "u8", ""}) {
        EXPECT_EQ(type_const_expr_type(type), std::nullopt) << type;
        EXPECT_EQ(synthesize_const_expr_function(type), std::nullopt) << type;
    }
}

TEST(TypeModel, ExistingOrSubFunctionTakesAnIndexAndAnExpressionOfItsType) {
    // The type passed in appears as the type of `x`, while `index` is `u8` whatever the type is.
    // The return type stays at its default.
    Function expected;
    expected.name = "existing_or_sub_expr";
    expected.args = {Arg{"index", "u8"}, Arg{"x", "SymbolObject"}};
    const Function f = synthesize_existing_or_sub_expr_function("SymbolObject");
    EXPECT_EQ(f, expected);
    EXPECT_TRUE(is_existing_or_sub_fn(f));
    EXPECT_FALSE(is_const_expr_fn(f));
}

TEST(TypeModel, PredicatesLookAtNameAndArgumentCountAlone) {
    // One row gives a function name and an argument count, followed by the expected answer of each
    // predicate. `_const` alone is enough as a suffix, but `const` without the underscore is not.
    struct Case {
        const char* name;
        std::size_t args;
        bool constant;
        bool existing_or_sub;
    } cases[] = {
        {"Bool_const", 1, true, false},
        {"small_const", 1, true, false},
        {"_const", 1, true, false},
        {"Bool_const", 0, false, false},
        {"Bool_const", 2, false, false},
        {"Bool_constant", 1, false, false},
        {"const", 1, false, false},
        {"existing_or_sub_expr", 2, false, true},
        {"existing_or_sub_expr", 1, false, false},
        {"existing_or_sub_expr", 3, false, false},
        {"existing_or_sub_exprs", 2, false, false},
    };
    for (const Case& c : cases) {
        Function f;
        f.name = c.name;
        // Return type, argument names and argument types are the same filler for every row, so
        // they cannot explain a difference between two answers.
        f.return_type = "Val";
        for (std::size_t i = 0; i < c.args; ++i) f.args.push_back(Arg{"a" + std::to_string(i), "Val"});
        EXPECT_EQ(is_const_expr_fn(f), c.constant) << c.name << "/" << c.args;
        EXPECT_EQ(is_existing_or_sub_fn(f), c.existing_or_sub) << c.name << "/" << c.args;
    }
}

TEST(TypeModel, SubtypeTableIsNotClosedTransitively) {
    // Direct subtypes, collected in table order.
    std::vector<std::string> under_val, under_symbol;
    for (const SubtypePair& p : kSubtypes) {
        if (p.supertype == "Val") under_val.emplace_back(p.subtype);
        if (p.supertype == "Symbol") under_symbol.emplace_back(p.subtype);
    }
    EXPECT_EQ(under_symbol, std::vector<std::string>{"SymbolObject"});
    // These 19 rows are the `sub_` variants of ExprVal. With its existing_or_sub_expr variant they
    // make the 20 that the generator test below counts.
    EXPECT_EQ(under_val.size(), 19u);
    EXPECT_EQ(std::count(under_val.begin(), under_val.end(), "SymbolObject"), 0);
    // The order of the rows is part of the output: the first row under `Val` becomes the first
    // variant of ExprVal and the last becomes variant 18.
    EXPECT_EQ(kSubtypes.front().subtype, "Bool");
    EXPECT_EQ(kSubtypes.back().subtype, "AddressObject");
}

// ---- the generator ----

class SynthTest : public ::testing::Test {
protected:
    // Writes the JSON into the test's own directory and runs the generator on it. The literal
    // holds the relative name and the environment supplies the directory, so error messages show
    // `env.json` and no temporary path. Load errors come back in the Result, while a bad
    // identifier leaves this function as an Abort.
    Result<TokenStream> generate_from(const std::string& json) {
        dir_.write("env.json", json);
        const PathLiteral literal{Span::input(0), "env.json"};
        const Environment env{dir_.str()};
        return testing::tokens_of(generate(EnvFile(literal, env)));
    }
    std::vector<TokenStream> items_from(const std::string& json) {
        const Result<TokenStream> r = generate_from(json);
        // EXPECT is used because ASSERT needs a function returning void. After a failure the
        // caller gets an empty list, so callers check a size or a pointer before they go on.
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.ok() ? items(r.value()) : std::vector<TokenStream>{};
    }
    // One module of the given functions (JSON objects); exports are not checked here.
    static std::string file_of(const std::vector<std::string>& functions) {
        std::string out = R"({"modules": [{"name": "m", "export": "x", "functions": [)";
        // The separator goes before each function except the first, so a single function yields a
        // valid JSON array.
        for (std::size_t i = 0; i < functions.size(); ++i) out += (i ? ", " : "") + functions[i];
        return out + "]}]}";
    }
    // The test framework builds a new fixture object for each test, so files written by one test
    // are not seen by another.
    TempDir dir_;
};

TEST_F(SynthTest, NoModulesGivesTheUseItemsThenEveryTableTypeTwiceInOrder) {
    const std::vector<TokenStream> all = items_from(R"({"modules": []})");
    // Two `use` items, then 29 enums, then 29 impls, 60 items in all. The size is asserted first
    // because the loop below indexes without checks.
    ASSERT_EQ(all.size(), 2 + 2 * kTableTypes.size());
    expect_tokens(all[0], "use arbitrary::Arbitrary;");
    expect_tokens(
        all[1],
        "use kavrin_env_common::{StorageType, xdr::ScError, Void, Bool, U32Val, I32Val, Error, Symbol};");
    // Enum i sits at 2 + i and its impl at 31 + i. For `Bool`, where i is 1, these are items 3 and
    // 32.
    for (std::size_t i = 0; i < kTableTypes.size(); ++i) {
        EXPECT_EQ(item_label(all[2 + i]), "enum Expr" + kTableTypes[i]);
        EXPECT_EQ(item_label(all[2 + kTableTypes.size() + i]), "impl Expr" + kTableTypes[i]);
    }
}

TEST_F(SynthTest, BoolIsExactlyItsTwoSyntheticVariants) {
    const std::vector<TokenStream> all = items_from(R"({"modules": []})");
    const TokenStream* e = find_item(all, "enum ExprBool");
    const TokenStream* i = find_item(all, "impl ExprBool");
    // Both pointers are dereferenced below, so a missing item has to stop the test here.
    ASSERT_TRUE(e && i);
    expect_tokens(
        *e,
        "#[derive(Arbitrary, Clone, Debug)] pub enum ExprBool { existing_or_sub_expr(u8, Box<ExprBool>), "
        "Bool_const(bool) }");
    // The `x` in `map(|x| x.into())` is the closure's own parameter, the local that was found. The
    // `x` in `unwrap_or_else` is the boxed expression of the variant, emitted when no local was
    // chosen. A constant stores nothing in a local and counts 0.
    expect_tokens(*i, R"(impl crate::Emit for ExprBool {
        fn emit(&self, _func_emitter: &mut crate::FuncEmitter) -> crate::Operand {
            match self {
                ExprBool::existing_or_sub_expr(index, x) => {
                    _func_emitter.maybe_choose_local("Bool", *index).map(|x| x.into()).unwrap_or_else(|| x.emit(_func_emitter))
                }
                ExprBool::Bool_const(x) => { Bool::from(x.clone()).into() }
            }
        }
        fn num_locals(&self) -> u32 {
            match self {
                ExprBool::existing_or_sub_expr(index, x) => { x.num_locals() }
                ExprBool::Bool_const(_) => { 0 }
            }
        }
    })");
}

TEST_F(SynthTest, TableTypesGetTheirSubVariantsInTableOrder) {
    const std::vector<TokenStream> all = items_from(R"({"modules": []})");
    const TokenStream* val = find_item(all, "enum ExprVal");
    ASSERT_TRUE(val);
    const std::vector<TokenStream> v = variants(*val);
    // 19 subtypes plus existing_or_sub_expr. `Val` has no constant type, so there is no `_const`
    // variant to make it 21.
    ASSERT_EQ(v.size(), 20u);
    expect_tokens(v.front(), "sub_Bool(Box<ExprBool>)");
    expect_tokens(v[5], "sub_Symbol(Box<ExprSymbol>)");
    expect_tokens(v[6], "sub_U64Val(Box<ExprU64Val>)");
    expect_tokens(v[18], "sub_AddressObject(Box<ExprAddressObject>)");
    expect_tokens(v.back(), "existing_or_sub_expr(u8, Box<ExprVal>)");

    const TokenStream* val_impl = find_item(all, "impl ExprVal");
    ASSERT_TRUE(val_impl);
    // The two methods write a sub variant differently. The emit arm binds `x` and has no block,
    // and the num_locals arm binds `sub` and has one, so this pair exercises both arm endings that
    // arms() knows.
    expect_tokens(arms(*val_impl, 0).front(), "ExprVal::sub_Bool(x) => x.emit(_func_emitter),");
    expect_tokens(arms(*val_impl, 1).front(), "ExprVal::sub_Bool(sub) => { sub.num_locals() }");
    EXPECT_EQ(arms(*val_impl, 0).size(), 20u);

    // With neither subtypes nor a constant type, a type keeps a single variant.
    EXPECT_EQ(printed(variants(*find_item(all, "enum ExprU64Object"))),
              printed({code_tokens("existing_or_sub_expr(u8, Box<ExprU64Object>)")}));
    // Shows the order of the synthetic variants: subtypes first, then existing_or_sub_expr, then
    // the constant.
    EXPECT_EQ(printed(variants(*find_item(all, "enum ExprSymbol"))),
              printed({code_tokens("sub_SymbolObject(Box<ExprSymbolObject>)"),
                       code_tokens("existing_or_sub_expr(u8, Box<ExprSymbol>)"),
                       code_tokens("Symbol_const(Symbol)")}));
    // SymbolObject reaches Val only through Symbol.
    for (const TokenStream& variant : v)
        EXPECT_NE(to_string(variant), "sub_SymbolObject (Box < ExprSymbolObject >)");
    expect_tokens(arms(*find_item(all, "impl ExprI32Val"), 0).back(),
                  "ExprI32Val::I32Val_const(x) => { I32Val::from(x.clone()).into() }");
}

// Two modules, so that order across modules is tested too: `Void` is returned by functions in
// both. `i64` and `u64` appear just as results, `DurationSmall` just as an argument, and
// get_ledger_version has no arguments and an extra protocol field.
constexpr const char* kHostFile = R"({"modules": [
    {"name": "context", "export": "x", "functions": [
        {"export": "_", "name": "obj_cmp", "args": [{"name": "a", "type": "Val"}, {"name": "b", "type": "Val"}], "return": "i64"},
        {"export": "0", "name": "get_ledger_version", "args": [], "return": "U32Val", "max_supported_protocol": 1},
        {"export": "1", "name": "fail_with_error", "args": [{"name": "error", "type": "Error"}], "return": "Void"},
        {"export": "2", "name": "put", "args": [{"name": "k", "type": "Val"}, {"name": "n", "type": "U32Val"}], "return": "Void"}]},
    {"name": "int", "export": "i", "functions": [
        {"export": "_", "name": "obj_to_u64", "args": [{"name": "obj", "type": "U64Object"}], "return": "u64"},
        {"export": "0", "name": "wrap", "args": [{"name": "d", "type": "DurationSmall"}], "return": "Void"}]}]})";

TEST_F(SynthTest, HostFunctionsComeFirstInFileOrderAndCallTheEmitter) {
    const std::vector<TokenStream> all = items_from(kHostFile);
    std::vector<std::string> enums;
    for (const TokenStream& item : all) {
        // rfind with position 0 matches a prefix alone, and substr(5) cuts off "enum " to leave
        // the bare name.
        if (item_label(item).rfind("enum ", 0) == 0) enums.push_back(item_label(item).substr(5));
    }
    std::vector<std::string> expected_enums;
    for (const std::string& t : kTableTypes) expected_enums.push_back("Expr" + t);
    // A type met only as an argument still gets its enum; lower case sorts after `Void`.
    expected_enums.insert(expected_enums.begin() + 4, "ExprDurationSmall");
    // The enums are in byte-wise order of their types. `DurationSmall` falls between
    // `DurationObject` at index 3 and `DurationVal`, as `O` < `S` < `V`, which explains the
    // insertion at 4 above.
    expected_enums.insert(expected_enums.end(), {"Expri64", "Expru64"});
    EXPECT_EQ(enums, expected_enums);

    // Host functions come before the synthetic variants and keep file order: two from the first
    // module, then `wrap` from the second.
    EXPECT_EQ(
        printed(variants(*find_item(all, "enum ExprVoid"))),
        printed({code_tokens("fail_with_error(Box<ExprError>)"),
                 code_tokens("put(Box<ExprVal>, Box<ExprU32Val>)"),
                 code_tokens("wrap(Box<ExprDurationSmall>)"),
                 code_tokens("existing_or_sub_expr(u8, Box<ExprVoid>)"), code_tokens("Void_const(Void)")}));
    expect_tokens(variants(*find_item(all, "enum ExprVoid"))[1], "put(Box<ExprVal>, Box<ExprU32Val>)");
    // This type is in neither the subtype table nor the constant table, so existing_or_sub_expr is
    // its one variant.
    expect_tokens(*find_item(all, "enum ExprDurationSmall"),
                  "#[derive(Arbitrary, Clone, Debug)] pub enum ExprDurationSmall { existing_or_sub_expr(u8, "
                  "Box<ExprDurationSmall>) }");

    const TokenStream& void_impl = *find_item(all, "impl ExprVoid");
    // Each argument is emitted in order and its name rebound to the resulting operand, so the host
    // call uses operands and not expressions. The call comes before the local for its result is
    // allocated.
    expect_tokens(arms(void_impl, 0)[1], R"(ExprVoid::put(k, n) => {
        let k = k.emit(_func_emitter);
        let n = n.emit(_func_emitter);
        _func_emitter.put(k, n);
        _func_emitter.alloc_and_store_local("Void").into()
    })");
    // The 1 is the local that holds the result. If `k` is a sub_Bool of a constant and `n` is a
    // constant, the count is 0 + 0 + 1 = 1.
    expect_tokens(arms(void_impl, 1)[1], "ExprVoid::put(k, n) => { k.num_locals() + n.num_locals() + 1 }");
    expect_tokens(arms(void_impl, 1)[0], "ExprVoid::fail_with_error(error) => { error.num_locals() + 1 }");

    const TokenStream& u32_impl = *find_item(all, "impl ExprU32Val");
    expect_tokens(arms(u32_impl, 0)[0], R"(ExprU32Val::get_ledger_version() => {
        _func_emitter.get_ledger_version();
        _func_emitter.alloc_and_store_local("U32Val").into()
    })");
    // Without arguments the sum disappears and the result local alone is left.
    expect_tokens(arms(u32_impl, 1)[0], "ExprU32Val::get_ledger_version() => { 1 }");
    expect_tokens(variants(*find_item(all, "enum ExprU32Val"))[0], "get_ledger_version()");

    // The constant comes last, after the host function and existing_or_sub_expr.
    expect_tokens(variants(*find_item(all, "enum Expri64")).back(), "i64_const(i64)");
    expect_tokens(arms(*find_item(all, "impl Expru64"), 0).back(),
                  "Expru64::u64_const(x) => { u64::from(x.clone()).into() }");
    // `u8` of the synthetic index is no type of the file.
    EXPECT_EQ(find_item(all, "enum Expru8"), nullptr);
}

// Host functions that look like synthetic ones are generated as those.
struct LookAlike {
    const char* function;  // JSON of the one function of the file
    const char* type;      // its result type
    // The expected first variant of the result type's enum.
    const char* variant;
    // The expected first arm of emit, which tells a host call from a synthetic form.
    const char* emit_arm;
    // The expected first arm of num_locals. A host call adds 1 for its result, the synthetic forms
    // do not.
    const char* num_locals_arm;
};

// The test framework finds this by argument-dependent lookup and names a case by its variant,
// instead of dumping the bytes of the struct.
void PrintTo(const LookAlike& c, std::ostream* os) { *os << c.variant; }

// Joins the fixture's generator helpers with the parameter, so each case runs in its own temporary
// directory.
class LookAlikeTest : public SynthTest, public ::testing::WithParamInterface<LookAlike> {};

TEST_P(LookAlikeTest, IsClassifiedByNameAndArity) {
    const LookAlike& c = GetParam();
    const std::vector<TokenStream> all = items_from(file_of({c.function}));
    const TokenStream* e = find_item(all, std::string("enum Expr") + c.type);
    const TokenStream* i = find_item(all, std::string("impl Expr") + c.type);
    ASSERT_TRUE(e && i);
    // Functions of the file precede the added synthetic variants, so the first entry is the one
    // under test and those after it play no part.
    expect_tokens(variants(*e).front(), c.variant);
    expect_tokens(arms(*i, 0).front(), c.emit_arm);
    expect_tokens(arms(*i, 1).front(), c.num_locals_arm);
}

// Cases come in groups that share a name pattern and differ in arity. `small_const` with one
// argument carries a bare `u32`, while `pair_const` with two is a host call with boxed
// expressions. Names from the file are kept in the arms, so existing_or_sub_expr binds `i` and
// `y`, except that the emit arm of a sub function binds `x`. `sub_Symbol` returning `Bool` is not
// among Bool's own variants, which shows that the name decides and not the subtype table.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookAlikeTest,
    ::testing::Values(
        LookAlike{
            R"({"export": "_", "name": "small_const", "args": [{"name": "v", "type": "u32"}], "return": "U32Val"})",
            "U32Val", "small_const(u32)", "ExprU32Val::small_const(v) => { U32Val::from(v.clone()).into() }",
            "ExprU32Val::small_const(_) => { 0 }"},
        LookAlike{
            R"({"export": "_", "name": "pair_const", "args": [{"name": "a", "type": "u32"}, {"name": "b", "type": "u32"}], "return": "Val"})",
            "Val", "pair_const(Box<Expru32>, Box<Expru32>)",
            R"(ExprVal::pair_const(a, b) => { let a = a.emit(_func_emitter); let b = b.emit(_func_emitter);
                 _func_emitter.pair_const(a, b); _func_emitter.alloc_and_store_local("Val").into() })",
            "ExprVal::pair_const(a, b) => { a.num_locals() + b.num_locals() + 1 }"},
        LookAlike{
            R"({"export": "_", "name": "existing_or_sub_expr", "args": [{"name": "i", "type": "u8"}, {"name": "y", "type": "Bool"}], "return": "Bool"})",
            "Bool", "existing_or_sub_expr(u8, Box<ExprBool>)",
            R"(ExprBool::existing_or_sub_expr(i, y) => {
                 _func_emitter.maybe_choose_local("Bool", *i).map(|x| x.into()).unwrap_or_else(|| y.emit(_func_emitter)) })",
            "ExprBool::existing_or_sub_expr(i, y) => { y.num_locals() }"},
        LookAlike{
            R"({"export": "_", "name": "existing_or_sub_expr", "args": [{"name": "y", "type": "Bool"}], "return": "Bool"})",
            "Bool", "existing_or_sub_expr(Box<ExprBool>)",
            R"(ExprBool::existing_or_sub_expr(y) => { let y = y.emit(_func_emitter);
                 _func_emitter.existing_or_sub_expr(y); _func_emitter.alloc_and_store_local("Bool").into() })",
            "ExprBool::existing_or_sub_expr(y) => { y.num_locals() + 1 }"},
        LookAlike{
            R"({"export": "_", "name": "sub_Symbol", "args": [{"name": "s", "type": "Symbol"}], "return": "Bool"})",
            "Bool", "sub_Symbol(Box<ExprSymbol>)", "ExprBool::sub_Symbol(x) => x.emit(_func_emitter),",
            "ExprBool::sub_Symbol(s) => { s.num_locals() }"},
        // A sub function binds one field; with two the arms could not match, so it is a host call.
        LookAlike{
            R"({"export": "_", "name": "sub_Void", "args": [{"name": "a", "type": "Void"}, {"name": "b", "type": "Void"}], "return": "Bool"})",
            "Bool", "sub_Void(Box<ExprVoid>, Box<ExprVoid>)",
            R"(ExprBool::sub_Void(a, b) => { let a = a.emit(_func_emitter); let b = b.emit(_func_emitter);
                 _func_emitter.sub_Void(a, b); _func_emitter.alloc_and_store_local("Bool").into() })",
            "ExprBool::sub_Void(a, b) => { a.num_locals() + b.num_locals() + 1 }"},
        LookAlike{
            R"({"export": "_", "name": "sub_Void", "args": [], "return": "Bool"})", "Bool", "sub_Void()",
            R"(ExprBool::sub_Void() => { _func_emitter.sub_Void(); _func_emitter.alloc_and_store_local("Bool").into() })",
            "ExprBool::sub_Void() => { 1 }"}));

TEST_F(SynthTest, NamesOfTheFileArriveAsTheyAreWritten) {
    // A raw name is fine for a function or an argument because it is used as it stands. As a type
    // it would get `Expr` in front and abort. The second argument checks that letters outside
    // ASCII survive.
    const std::vector<TokenStream> all = items_from(file_of(
        {R"({"export": "_", "name": "r#fn", "args": [{"name": "r#type", "type": "Symbol"}, {"name": "größe", "type": "U32Val"}], "return": "Bool"})"}));
    expect_tokens(variants(*find_item(all, "enum ExprBool")).front(),
                  "r#fn(Box<ExprSymbol>, Box<ExprU32Val>)");
    expect_tokens(arms(*find_item(all, "impl ExprBool"), 0).front(), R"(ExprBool::r#fn(r#type, größe) => {
        let r#type = r#type.emit(_func_emitter); let größe = größe.emit(_func_emitter);
        _func_emitter.r#fn(r#type, größe); _func_emitter.alloc_and_store_local("Bool").into() })");
}

TEST_F(SynthTest, EveryTokenIsAtTheCallSite) {
    const Result<TokenStream> r = generate_from(kHostFile);
    ASSERT_TRUE(r.ok());
    // A stack of streams still to visit, in place of recursion. The pointers lead into the tree
    // owned by `r`, which must stay unchanged during the walk.
    std::vector<const TokenStream*> todo{&r.value()};
    std::size_t seen = 0;
    while (!todo.empty()) {
        const TokenStream* ts = todo.back();
        todo.pop_back();
        for (const TokenTree& t : *ts) {
            ++seen;
            EXPECT_TRUE(t.span.is_call_site()) << t.text;
            if (t.is_literal()) {
                // Strings carry the type names passed to the emitter. The bare numbers are the
                // counts in num_locals, 0 for a constant and 1 for a result local.
                EXPECT_TRUE(t.literal_kind == LiteralKind::Str || t.text == "0" || t.text == "1") << t.text;
            }
            if (t.is_group()) todo.push_back(&t.stream);
        }
    }
    // An empty stream would pass every check in the loop, so at least one token must have been
    // visited.
    EXPECT_GT(seen, 0u);
}

TEST_F(SynthTest, LoadErrorsPassThroughUnchanged) {
    const PathLiteral missing_literal{Span::input(0), "missing.json"};
    const Environment env{dir_.str()};
    // Nothing has been written to this test's directory yet, so the file cannot exist.
    const Result<Code> missing = generate(EnvFile(missing_literal, env));
    ASSERT_FALSE(missing.ok());
    // The message keeps the path as the literal spells it, and the span is the literal's own and
    // not the call site.
    EXPECT_EQ(
        missing.error(),
        (Error{"error reading file 'missing.json': No such file or directory (os error 2)", Span::input(0)}));
    // Counting columns from 1, the second `"name"` fills 28 to 33 and the colon after it is column
    // 34, the position in the expected message.
    const Result<TokenStream> bad = generate_from(R"({"modules": [{"name": "m", "name": "n"}]})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), (Error{"error parsing file 'env.json': duplicate field `name` at line 1 column 34",
                                  Span::input(0)}));
}

TEST_F(SynthTest, ANameThatIsNoIdentifierAbortsNamingTheFirstOneInTheFile) {
    // `rejected` is the text quoted in the message. A type is quoted with its prefix when the
    // prefixed form is invalid, as in `ExprU32 Val`. It is quoted bare when the prefix would hide
    // the problem, since `Expr1Val` would be a valid identifier.
    struct Case {
        std::vector<std::string> functions;
        const char* rejected;
    } cases[] = {
        {{R"({"export": "_", "name": "f", "args": [], "return": "U32 Val"})"}, "ExprU32 Val"},
        {{R"({"export": "_", "name": "f", "args": [], "return": "env::Val"})"}, "Exprenv::Val"},
        {{R"({"export": "_", "name": "f", "args": [{"name": "a", "type": "U32-Val"}], "return": "Void"})"},
         "ExprU32-Val"},
        // After `Expr` a raw name is no identifier; by itself an empty or leading-digit one is none.
        {{R"({"export": "_", "name": "f", "args": [], "return": "r#Val"})"}, "Exprr#Val"},
        {{R"({"export": "_", "name": "f", "args": [], "return": ""})"}, ""},
        {{R"({"export": "_", "name": "f", "args": [{"name": "a", "type": "1Val"}], "return": "Void"})"},
         "1Val"},
        {{R"({"export": "_", "name": "not valid", "args": [], "return": "Void"})"}, "not valid"},
        {{R"({"export": "_", "name": "f", "args": [{"name": "a-b", "type": "Val"}], "return": "Void"})"},
         "a-b"},
        // The earliest in the file is named, though its enum would come later.
        {{R"({"export": "_", "name": "f", "args": [], "return": "z z"})",
          R"({"export": "0", "name": "g", "args": [], "return": "A A"})"},
         "Exprz z"},
    };
    for (const Case& c : cases) {
        const std::string json = file_of(c.functions);
        // A bad name is thrown as an Abort and not returned as an error, so the Result is
        // discarded. The JSON is attached to tell which case failed.
        EXPECT_EQ(abort_message([&] { (void)generate_from(json); }),
                  "`\"" + std::string(c.rejected) + "\"` is not a valid identifier")
            << json;
    }
}

TEST_F(SynthTest, ExpansionOfTheDemoFileIsTheSameOnEveryRun) {
    // The path starts from this source file, and lexically_normal folds the `..` parts as text
    // without touching the disk.
    const std::string demo = (std::filesystem::path(__FILE__).parent_path() / "../../examples/demo/env.json")
                                 .lexically_normal()
                                 .string();
    const PathLiteral lit{Span::input(0), demo};
    const Environment env;
    // Loading and generating are both repeated from scratch, so an order that depends on hashing
    // or addresses could show as a difference between `a` and `b`.
    const Result<TokenStream> a = testing::tokens_of(generate(EnvFile(lit, env)));
    const Result<TokenStream> b = testing::tokens_of(generate(EnvFile(lit, env)));
    ASSERT_TRUE(a.ok()) << a.error().message;
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(to_string(a.value()), to_string(b.value()));
    // The pretty printer is compared as well, because it lays out the same tokens in its own way.
    EXPECT_EQ(to_pretty_string(a.value()), to_pretty_string(b.value()));
    // More than 60 items means that the demo file brings in at least one type beyond the table,
    // each adding an enum and an impl.
    EXPECT_GT(items(a.value()).size(), 2 + 2 * kTableTypes.size());
}

}  // namespace
}  // namespace kem
