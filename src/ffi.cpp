// The door between the Rust adapter and the core: nothing thrown gets through.
#include "ffi.h"

#include <new>
#include <string>
#include <vector>

#include "lib.hpp"
#include "tokens/literal.hpp"
#include "tokens/tokens.hpp"

struct kem_expansion {
    bool aborted = false;
    std::string abort_message;
    // What the segments' texts point into: the expansion itself, kept.
    kem::Expansion expansion;
    std::vector<kem_segment> segments;
};

namespace {

using kem::Delimiter;
using kem::Spacing;
using kem::Span;
using kem::TokenStream;
using kem::TokenTree;

Delimiter delimiter_of(std::uint8_t d) {
    switch (d) {
        case KEM_PARENTHESIS:
            return Delimiter::Parenthesis;
        case KEM_BRACE:
            return Delimiter::Brace;
        case KEM_BRACKET:
            return Delimiter::Bracket;
        default:
            return Delimiter::None;
    }
}

// Rebuilds the tree from its pre-order records without recursing, so that no
// nesting depth of the input can exhaust the stack.
TokenStream unflatten(const kem_token* tokens, std::size_t count) {
    struct Open {
        TokenStream stream;
        std::size_t end;     // index one past the group's last record
        std::size_t record;  // index of the group's own record
    };
    std::vector<Open> open;
    open.push_back({{}, count, count});
    for (std::size_t i = 0; i < count; ++i) {
        const kem_token& r = tokens[i];
        const Span span = Span::input(static_cast<std::uint32_t>(i));
        const std::string_view text(r.text ? r.text : "", r.text ? r.text_len : 0);
        switch (r.kind) {
            case KEM_IDENT: {
                // The compiler made it, so it is an identifier, even one of a newer
                // Unicode than our table knows: not checked again.
                TokenTree t;
                t.kind = TokenTree::Kind::Ident;
                t.text.assign(text);
                t.span = span;
                open.back().stream.push_back(std::move(t));
                break;
            }
            case KEM_PUNCT:
                if (text.size() != 1) throw std::logic_error("punctuation record without one character");
                open.back().stream.push_back(
                    kem::punct(text[0], r.spacing == KEM_JOINT ? Spacing::Joint : Spacing::Alone, span));
                break;
            case KEM_LITERAL: {
                TokenTree t;
                t.kind = TokenTree::Kind::Literal;
                t.literal_kind = kem::classify_literal(text).value_or(kem::LiteralKind::Other);
                t.text.assign(text);
                t.span = span;
                open.back().stream.push_back(std::move(t));
                break;
            }
            case KEM_GROUP:
                if (i + 1 + r.len > open.back().end)
                    throw std::logic_error("group record overruns its parent");
                open.push_back({{}, i + 1 + r.len, i});
                break;
            default:
                throw std::logic_error("unknown token record kind");
        }
        // Close every group whose contents end here.
        while (open.size() > 1 && open.back().end == i + 1) {
            Open done = std::move(open.back());
            open.pop_back();
            const kem_token& g = tokens[done.record];
            open.back().stream.push_back(kem::group(delimiter_of(g.delimiter), std::move(done.stream),
                                                    Span::input(static_cast<std::uint32_t>(done.record))));
        }
    }
    // Every group ends within its parent (checked above), so all are closed here.
    return std::move(open.back().stream);
}

// The segments point into the expansion's own texts, which the answer keeps.
void fill(kem_expansion& out) {
    out.segments.reserve(out.expansion.segments.size());
    for (const kem::Segment& s : out.expansion.segments) {
        kem_segment seg{};
        std::string_view text;
        if (const auto* code = std::get_if<kem::Code>(&s)) {
            text = code->text();
            seg.kind = KEM_CODE;
            seg.span = KEM_CALL_SITE;
        } else {
            const kem::Error& e = std::get<kem::Error>(s);
            text = e.message;
            seg.kind = KEM_COMPILE_ERROR;
            seg.span = e.span.index;
        }
        seg.text = text.data();
        seg.text_len = text.size();
        out.segments.push_back(seg);
    }
}

// Handed out when even the answer cannot be allocated; never freed.
const kem_expansion kOutOfMemory{true, "out of memory while expanding the macro", {}, {}};

}  // namespace

extern "C" kem_expansion* kem_expand(uint32_t macro, const kem_token* tokens, size_t count) {
    kem_expansion* out = new (std::nothrow) kem_expansion;
    if (!out) return const_cast<kem_expansion*>(&kOutOfMemory);
    try {
        if (macro > static_cast<uint32_t>(kem::Macro::LinearMemoryHostFnTests)) {
            throw std::logic_error("unknown macro number " + std::to_string(macro));
        }
        const TokenStream input = unflatten(tokens, count);
        out->expansion = kem::expand(static_cast<kem::Macro>(macro), input, kem::Environment::from_process());
        fill(*out);
    } catch (const kem::Abort& a) {
        out->aborted = true;
        out->abort_message = a.what();
    } catch (const std::bad_alloc&) {
        out->aborted = true;
        out->abort_message = "out of memory while expanding the macro";
    } catch (const std::exception& e) {
        out->aborted = true;
        out->abort_message = std::string("internal error in kavrin-env-macros: ") + e.what();
    } catch (...) {
        out->aborted = true;
        out->abort_message = "internal error in kavrin-env-macros";
    }
    if (out->aborted) {
        out->expansion.segments.clear();
        out->segments.clear();
    }
    return out;
}

extern "C" int kem_expansion_aborted(const kem_expansion* e, const char** message, size_t* message_len) {
    if (!e->aborted) return 0;
    if (message) *message = e->abort_message.data();
    if (message_len) *message_len = e->abort_message.size();
    return 1;
}

extern "C" size_t kem_expansion_segment_count(const kem_expansion* e) { return e->segments.size(); }

extern "C" kem_segment kem_expansion_segment(const kem_expansion* e, size_t i) {
    if (i >= e->segments.size()) return kem_segment{nullptr, 0, KEM_CALL_SITE, KEM_CODE};
    return e->segments[i];
}

extern "C" void kem_expansion_free(kem_expansion* e) {
    if (e != &kOutOfMemory) delete e;
}
