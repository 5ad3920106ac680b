// Checks shared by the fuzz targets. Everything here walks trees with an
// explicit stack: inputs nest as deep as the fuzzer likes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ffi.h"
#include "tokens/printer.hpp"
#include "tokens/tokens.hpp"

namespace kem::fuzz {

// Ends the run as a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "\nFUZZ CHECK FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Strict UTF-8, written apart from the core so that it can check the core.
inline bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80                 ? 1
                                : c >= 0xC2 && c <= 0xDF ? 2
                                : (c & 0xF0) == 0xE0     ? 3
                                : c >= 0xF0 && c <= 0xF4 ? 4
                                                         : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// Visits every tree in pre-order.
template <class F>
void for_each_preorder(const TokenStream& ts, F&& f) {
    struct Frame {
        const TokenStream* stream;
        std::size_t pos;
    };
    std::vector<Frame> stack{{&ts, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.pos == top.stream->size()) {
            stack.pop_back();
            continue;
        }
        const TokenTree& t = (*top.stream)[top.pos++];
        f(t, stack.size() - 1);
        if (t.is_group()) stack.push_back({&t.stream, 0});
    }
}

inline std::size_t tree_count(const TokenStream& ts) {
    std::size_t n = 0;
    for_each_preorder(ts, [&](const TokenTree&, std::size_t) { ++n; });
    return n;
}

inline std::string describe(const TokenTree& t) {
    switch (t.kind) {
        case TokenTree::Kind::Ident:
            return "ident `" + t.text + "`";
        case TokenTree::Kind::Punct:
            return "punct `" + t.text + (t.spacing == Spacing::Joint ? "` joint" : "` alone");
        case TokenTree::Kind::Literal:
            return "literal `" + t.text + "` kind " + std::to_string(static_cast<int>(t.literal_kind));
        case TokenTree::Kind::Group:
            return "group delimiter " + std::to_string(static_cast<int>(t.delimiter));
    }
    return "?";
}

// Empty when equal, else where the first difference lies. Spans are compared
// unless `ignore_spans`.
inline std::string difference(const TokenStream& a, const TokenStream& b, bool ignore_spans = false) {
    struct Frame {
        const TokenStream* a;
        const TokenStream* b;
        std::size_t pos;
    };
    std::vector<Frame> stack{{&a, &b, 0}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.pos == f.a->size() || f.pos == f.b->size()) {
            if (f.a->size() != f.b->size()) {
                return "streams of " + std::to_string(f.a->size()) + " and " + std::to_string(f.b->size()) +
                       " trees at depth " + std::to_string(stack.size() - 1);
            }
            stack.pop_back();
            continue;
        }
        const TokenTree& x = (*f.a)[f.pos];
        const TokenTree& y = (*f.b)[f.pos];
        ++f.pos;
        const std::string where = " (tree " + std::to_string(visited++) + " in pre-order)";
        if (x.kind != y.kind) return describe(x) + " vs " + describe(y) + where;
        if (!ignore_spans && x.span != y.span) {
            return "span " + std::to_string(x.span.index) + " vs " + std::to_string(y.span.index) + " of " +
                   describe(x) + where;
        }
        switch (x.kind) {
            case TokenTree::Kind::Ident:
                if (x.text != y.text) return describe(x) + " vs " + describe(y) + where;
                break;
            case TokenTree::Kind::Punct:
                if (x.text != y.text || x.spacing != y.spacing)
                    return describe(x) + " vs " + describe(y) + where;
                break;
            case TokenTree::Kind::Literal:
                if (x.text != y.text || x.literal_kind != y.literal_kind)
                    return describe(x) + " vs " + describe(y) + where;
                break;
            case TokenTree::Kind::Group:
                if (x.delimiter != y.delimiter) return describe(x) + " vs " + describe(y) + where;
                stack.push_back({&x.stream, &y.stream, 0});
                break;
        }
    }
    return {};
}

// The adapter's records of a stream: pre-order, a group followed by its contents.
inline std::vector<kem_token> flatten(const TokenStream& ts) {
    std::vector<kem_token> out;
    struct Open {
        std::size_t record;
        std::size_t depth;
    };
    std::vector<Open> open;
    auto close_to = [&](std::size_t depth) {
        while (!open.empty() && open.back().depth > depth) {
            out[open.back().record].len = static_cast<std::uint32_t>(out.size() - open.back().record - 1);
            open.pop_back();
        }
    };
    for_each_preorder(ts, [&](const TokenTree& t, std::size_t depth) {
        close_to(depth);
        kem_token r{};
        r.kind = static_cast<std::uint8_t>(t.kind);  // Ident, Punct, Literal, Group: the ABI's order
        r.text = t.text.data();
        r.text_len = t.text.size();
        r.spacing = t.spacing == Spacing::Joint ? KEM_JOINT : KEM_ALONE;
        r.delimiter = static_cast<std::uint8_t>(t.delimiter);
        out.push_back(r);
        if (t.is_group()) open.push_back({out.size() - 1, depth + 1});
    });
    close_to(0);
    return out;
}

}  // namespace kem::fuzz
