/*
 * Turns Rust source with `#name` placeholders into token streams with values put in their place.
 * The constructor lexes the source once and stores the tokens with each placeholder folded into a
 * single identifier. Each fill then walks those stored tokens without changing them, copying plain
 * tokens and splicing in the values given by name. Names and placeholders must match exactly in
 * both directions, otherwise std::logic_error is thrown.
 */
#include "tokens/quote.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tokens/lexer.hpp"

namespace kem {

namespace {

using Holes = std::initializer_list<std::pair<std::string_view, Template::Value>>;

// The leading `#` put there by mark_holes is the only mark, so a raw identifier such as `r#x` is
// no hole.
bool is_hole(const TokenTree& t) {
    return t.kind == TokenTree::Kind::Ident && !t.text.empty() && t.text[0] == '#';
}

// `#name` becomes one Ident "#name"; `# name` with a gap stays two plain tokens.
// A punct glued to the `#` was joint only because of it; the value that replaces
// the hole is another token, so it goes Alone. Spans end as the call site.
TokenStream mark_holes(TokenStream in, const std::vector<SourceRange>& ranges) {
    TokenStream out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        TokenTree& t = in[i];
        // Touching means the `#` ends at the offset where the identifier begins. Both spans still
        // index `ranges` here, as a token's span is overwritten only once it has been handled.
        if (t.is_punct('#') && i + 1 < in.size() && in[i + 1].kind == TokenTree::Kind::Ident &&
            ranges[t.span.index].end == ranges[in[i + 1].span.index].begin) {
            // In `a.#b` the `.` was lexed as Joint because of the `#`; left so, it would claim to
            // be glued to the first token of the value.
            if (!out.empty() && out.back().kind == TokenTree::Kind::Punct)
                out.back().spacing = Spacing::Alone;
            TokenTree hole = std::move(in[i + 1]);
            hole.text.insert(hole.text.begin(), '#');
            hole.span = Span::call_site();
            out.push_back(std::move(hole));
            ++i;
            continue;
        }
        if (t.kind == TokenTree::Kind::Group) t.stream = mark_holes(std::move(t.stream), ranges);
        t.span = Span::call_site();
        out.push_back(std::move(t));
    }
    return out;
}

// Serves one fill: `holes_` only refers to the caller's list, which must outlive this object.
class Filler {
public:
    explicit Filler(Holes holes) : holes_(holes), used_(holes.size(), false) {
        for (auto a = holes.begin(); a != holes.end(); ++a) {
            for (auto b = holes.begin(); b != a; ++b) {
                // value() stops at the first match, so a second entry of the same name could never
                // be used.
                if (a->first == b->first)
                    throw std::logic_error("template hole `#" + std::string(a->first) + "` given twice");
            }
        }
    }

    // Appends to `out`. Inserted values are not scanned again, so a `#name` identifier inside a
    // value stays as it is.
    void expand(const TokenStream& in, TokenStream& out) {
        for (const TokenTree& t : in) {
            if (is_hole(t)) {
                const Template::Value& v = value(std::string_view(t.text).substr(1));
                if (const auto* tree = std::get_if<TokenTree>(&v)) {
                    out.push_back(*tree);
                } else {
                    const TokenStream& s = std::get<TokenStream>(v);
                    out.insert(out.end(), s.begin(), s.end());
                }
            } else if (t.kind == TokenTree::Kind::Group) {
                // Built field by field, so the template's inner stream is not copied just to be
                // replaced.
                TokenTree g;
                g.kind = TokenTree::Kind::Group;
                g.delimiter = t.delimiter;
                g.span = t.span;
                g.stream.reserve(t.stream.size());
                expand(t.stream, g.stream);
                out.push_back(std::move(g));
            } else {
                out.push_back(t);
            }
        }
    }

    // Meaningful only after expand() has walked the whole template, nested groups included.
    void check_all_used() const {
        std::size_t k = 0;
        for (const auto& h : holes_) {
            if (!used_[k++]) throw std::logic_error("template has no hole `#" + std::string(h.first) + "`");
        }
    }

private:
    Holes holes_;
    // Parallel to `holes_`, by position.
    std::vector<bool> used_;

    const Template::Value& value(std::string_view name) {
        std::size_t k = 0;
        for (const auto& h : holes_) {
            if (h.first == name) {
                used_[k] = true;
                return h.second;
            }
            ++k;
        }
        throw std::logic_error("template hole `#" + std::string(name) + "` has no value");
    }
};

}  // namespace

Template::Template(std::string_view rust_source) {
    // Input spans only to see which `#` touch their identifier; the tokens keep none of them.
    auto lexed = lex(rust_source, SpanMode::InputIndex);
    if (const auto* e = std::get_if<LexError>(&lexed)) {
        const LineColumn lc = line_column(rust_source, e->offset);
        throw std::logic_error("template does not lex: " + e->message + " at line " +
                               std::to_string(lc.line) + " column " + std::to_string(lc.column));
    }
    Lexed& l = std::get<Lexed>(lexed);
    tokens_ = mark_holes(std::move(l.tokens), l.ranges);
}

TokenStream Template::fill(std::initializer_list<std::pair<std::string_view, Value>> holes) const {
    TokenStream out;
    out.reserve(tokens_.size());
    fill_into(out, holes);
    return out;
}

void Template::fill_into(TokenStream& out,
                         std::initializer_list<std::pair<std::string_view, Value>> holes) const {
    // Tokens already in `out` are kept; a failure halfway removes just those appended since.
    const std::size_t before = out.size();
    try {
        Filler filler(holes);
        filler.expand(tokens_, out);
        filler.check_all_used();
    } catch (...) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        throw;
    }
}

}  // namespace kem
