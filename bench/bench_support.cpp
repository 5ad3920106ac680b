/*
 * Builds the inputs the benchmarks run on. env_json composes an interface description from the
 * shape and index arithmetic alone, so equal shapes give equal bytes and runs can be compared.
 * TempDir puts such text on disk for as long as the object lives, for code that has to start from
 * a path. For the C interface, lex_or_throw turns source text into a token tree and flatten turns
 * that tree into one array, sized by tree_count. The array borrows its text from the tree, so the
 * tree has to outlive it.
 */
#include "bench_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <variant>

#include "tokens/lexer.hpp"

namespace kem::bench {
namespace {

constexpr std::string_view kAlphabet = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The export names the list macro expects, in order: one character, then two.
std::string export_name(std::size_t position) {
    // With n = 63 there are 63 one-character names and 63 * 63 = 3969 two-character ones, so
    // position must stay below 4032. Position 62 gives "Z", 63 gives "__" (j = 0), 64 gives "_0"
    // and 4031 gives "ZZ" (j = 3968, which is 62 * 63 + 62).
    const std::size_t n = kAlphabet.size();
    if (position < n) return std::string(1, kAlphabet[position]);
    const std::size_t j = position - n;
    return {kAlphabet[j / n], kAlphabet[j % n]};
}

constexpr std::string_view kModuleNames[] = {"context", "int",  "map",    "vec",    "ledger",
                                             "call",    "bls",  "buf",    "crypto", "address",
                                             "test",    "prng", "events", "auth"};
constexpr std::string_view kTypes[] = {"Val",       "U32Val",        "U64Val",       "I64Val",
                                       "Bool",      "Symbol",        "BytesObject",  "VecObject",
                                       "MapObject", "AddressObject", "StringObject", "i64"};
constexpr std::string_view kArgNames[] = {"obj", "key", "val",    "pos",  "len",
                                          "lo",  "hi",  "handle", "data", "flags"};

void json_string(std::string& out, std::string_view s) {
    out += '"';
    // Multi-byte characters go through the default case byte by byte and come out unchanged.
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void function_json(std::string& out, std::size_t module, std::size_t i) {
    // The seed stands in for randomness: everything below is picked from it by remainders. Module
    // 1, function 2 has seed 7921 and becomes "int_op_2" with 7921 % 6 = 1 argument, "key_0" of
    // type "I64Val", returning "Symbol".
    const std::size_t seed = module * 7919 + i;
    out += R"({"export": )";
    json_string(out, export_name(i));
    out += R"(, "name": )";
    json_string(out,
                std::string(kModuleNames[module % std::size(kModuleNames)]) + "_op_" + std::to_string(i));
    out += R"(, "args": [)";
    const std::size_t nargs = seed % 6;
    for (std::size_t a = 0; a < nargs; ++a) {
        if (a) out += ", ";
        out += R"({"name": )";
        // The position is appended because the name table wraps around; it keeps the argument
        // names of one function distinct.
        json_string(out, std::string(kArgNames[(seed + a) % std::size(kArgNames)]) + "_" + std::to_string(a));
        out += R"(, "type": )";
        json_string(out, kTypes[(seed * 3 + a) % std::size(kTypes)]);
        out += '}';
    }
    out += R"(], "return": )";
    json_string(out, kTypes[(seed * 5) % std::size(kTypes)]);
    out += R"(, "docs": )";
    // Documentation as host functions carry it: a few sentences, quotes,
    // backticks, a line break and now and then a non-ASCII character.
    json_string(out, "Operates on the \"" + std::string(kArgNames[seed % std::size(kArgNames)]) +
                         "\" argument and returns its `" +
                         std::string(kTypes[(seed * 5) % std::size(kTypes)]) +
                         "` result.\nTraps when a handle is invalid or the budget is exhausted; " +
                         (seed % 4 == 0 ? "the cost grows linearly with the input — see the metering table."
                                        : "the cost is constant."));
    // Both bounds appear together when the seed is divisible by 33, as for the very first
    // function; 20 to 22 is then still a range that holds something.
    if (seed % 3 == 0) out += R"(, "min_supported_protocol": 20)";
    if (seed % 11 == 0) out += R"(, "max_supported_protocol": 22)";
    out += '}';
}

}  // namespace

std::size_t function_count(const EnvShape& shape) {
    // Without this, modules - 1 would wrap around, the type being unsigned. The default shape
    // counts 4032 + 11 * 48 = 4560 functions.
    if (shape.modules == 0) return 0;
    return shape.big_module_functions + (shape.modules - 1) * shape.other_module_functions;
}

std::string env_json(const EnvShape& shape) {
    std::string out = "{\n  \"modules\": [\n";
    for (std::size_t m = 0; m < shape.modules; ++m) {
        if (m) out += ",\n";
        const std::size_t n = m == 0 ? shape.big_module_functions : shape.other_module_functions;
        out += R"(    {"name": )";
        std::string name(kModuleNames[m % std::size(kModuleNames)]);
        // From module 14 on the name table repeats, so the number is added to keep module names
        // distinct: module 14 is "context14".
        if (m >= std::size(kModuleNames)) name += std::to_string(m);
        json_string(out, name);
        out += R"(, "export": )";
        // Module exports start at position 1, so module 0 is "0"; function exports start again at
        // position 0 in each module.
        json_string(out, export_name(m + 1));
        out += R"(, "functions": [)";
        for (std::size_t i = 0; i < n; ++i) {
            out += i ? ",\n      " : "\n      ";
            function_json(out, m, i);
        }
        out += "\n    ]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kem-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and tmpl
    // holds the real name only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a directory from " + tmpl);
    path_ = std::move(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, which a destructor
    // must not do.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view name, std::string_view contents) const {
    const std::string file = path_ + "/" + std::string(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing before the test flushes the buffer, so a write that fails only at that point still
    // sets the stream's state and is reported.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::vector<kem_token> flatten(const TokenStream& ts) {
    std::vector<kem_token> out;
    out.reserve(tree_count(ts));
    // Each open group remembers its record, to set `len` once its contents are out.
    struct Frame {
        const TokenStream* stream;
        std::size_t pos;
        // An index into `out`, not a pointer. The bottom frame has no record of its own, and its 0
        // is not used.
        std::size_t record;
    };
    std::vector<Frame> stack{{&ts, 0, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.pos == f.stream->size()) {
            // Counts all records after the group's own, nested ones included. For `a ( b [ c ] )`
            // the records are a, (, b, [, c: closing the bracket gives 5 - 3 - 1 = 1 and closing
            // the parenthesis 5 - 1 - 1 = 3.
            if (stack.size() > 1) out[f.record].len = static_cast<std::uint32_t>(out.size() - f.record - 1);
            stack.pop_back();
            continue;
        }
        // The position advances before anything is pushed, so this frame resumes after the group
        // once the group's frame is popped.
        const TokenTree& t = (*f.stream)[f.pos++];
        kem_token r{};
        switch (t.kind) {
            case TokenTree::Kind::Ident:
                r.kind = KEM_IDENT;
                break;
            case TokenTree::Kind::Punct:
                r.kind = KEM_PUNCT;
                break;
            case TokenTree::Kind::Literal:
                r.kind = KEM_LITERAL;
                break;
            case TokenTree::Kind::Group:
                r.kind = KEM_GROUP;
                break;
        }
        r.text = t.text.data();
        r.text_len = t.text.size();
        r.spacing = t.spacing == Spacing::Joint ? KEM_JOINT : KEM_ALONE;
        r.delimiter = static_cast<std::uint8_t>(t.delimiter);  // same order as the ABI's constants
        out.push_back(r);
        // This push may reallocate the stack and leave `f` dangling, so `f` must not be used after
        // it.
        if (t.is_group()) stack.push_back({&t.stream, 0, out.size() - 1});
    }
    return out;
}

std::size_t tree_count(const TokenStream& ts) {
    std::size_t n = 0;
    // An explicit list instead of recursion, so nesting depth does not consume call stack. The
    // order of visits does not matter to the sum.
    std::vector<const TokenStream*> todo{&ts};
    while (!todo.empty()) {
        const TokenStream* s = todo.back();
        todo.pop_back();
        n += s->size();
        for (const TokenTree& t : *s) {
            if (t.is_group()) todo.push_back(&t.stream);
        }
    }
    return n;
}

TokenStream lex_or_throw(std::string_view source) {
    auto r = lex(source);
    if (const auto* e = std::get_if<LexError>(&r)) {
        throw std::runtime_error("benchmark input does not lex: " + e->message + " at byte " +
                                 std::to_string(e->offset));
    }
    // The move has to be spelled out: the tokens are a part of a local variable, and such a part
    // is not moved implicitly on return.
    return std::move(std::get<Lexed>(r).tokens);
}

}  // namespace kem::bench
