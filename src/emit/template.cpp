#include "emit/template.hpp"

#include <stdexcept>

#include "tokens/lexer.hpp"
#include "tokens/tokens.hpp"

namespace kem {

namespace {

constexpr std::size_t kMaxHoles = 16;
// Runs are copied 16 bytes at a time: the text and the room in the output
// reach that far past every run.
constexpr std::size_t kCopyBlock = 16;

bool is_hole(const TokenTree& t) {
    return t.kind == TokenTree::Kind::Ident && !t.text.empty() && t.text[0] == '#';
}

// `#name` becomes one Ident "#name"; `# name` with a gap stays two plain tokens.
// A punct glued to the `#` was joint only because of it; the value that replaces
// the hole is another token, so it goes Alone.
TokenStream mark_holes(TokenStream in, const std::vector<SourceRange>& ranges) {
    TokenStream out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        TokenTree& t = in[i];
        if (t.is_punct('#') && i + 1 < in.size() && in[i + 1].kind == TokenTree::Kind::Ident &&
            ranges[t.span.index].end == ranges[in[i + 1].span.index].begin) {
            if (!out.empty() && out.back().kind == TokenTree::Kind::Punct)
                out.back().spacing = Spacing::Alone;
            TokenTree hole = std::move(in[i + 1]);
            hole.text.insert(hole.text.begin(), '#');
            out.push_back(std::move(hole));
            ++i;
            continue;
        }
        if (t.kind == TokenTree::Kind::Group) t.stream = mark_holes(std::move(t.stream), ranges);
        out.push_back(std::move(t));
    }
    return out;
}

void put(Code& out, std::string_view text) {
    char* p = out.room(text.size());
    std::memcpy(p, text.data(), text.size());
    out.set_end(p + text.size());
}

std::string hole_message(std::string_view name, std::string_view what) {
    std::string m = "template hole `#";
    m.append(name).append("` ").append(what);
    return m;
}

}  // namespace

// Prints the template's tokens run by run, as `to_string` would print them,
// and notes at each run's start what its separation depends on.
struct Template::Compiler {
    Template& t;
    Code run;
    bool in_run = false;
    Op op;
    bool last_was_brace = false;

    // How a run's first token is set off from what stands before it.
    enum Lead { kLikeToken, kNone, kBraceAfterHoles };

    void begin(Lead lead, char first) {
        if (in_run) return;
        in_run = true;
        op = Op{};
        if (lead == kLikeToken) {
            op.space_if = Code::kSpaceDue | (first == '/' || first == '*' ? Code::kAfterSlash : 0);
        }
        op.after_holes = lead == kBraceAfterHoles;
        run = Code();  // its first token gets no separator here: the filler decides
    }

    void finish() {
        if (!in_run) return;
        op.kind = Op::kRun;
        op.begin = static_cast<std::uint32_t>(t.text_.size());
        op.size = static_cast<std::uint32_t>(run.size());
        op.end_state = run.state();
        op.end_punct = run.last_punct();
        op.ends_with_brace = last_was_brace;
        t.text_.append(run.text());
        t.ops_.push_back(op);
        in_run = false;
    }

    void hole(std::string_view name) {
        finish();
        std::size_t i = 0;
        while (i < t.names_.size() && t.names_[i].text != name) ++i;
        if (i == t.names_.size()) {
            if (i == kMaxHoles) throw std::logic_error("template has more than 16 holes");
            t.names_.push_back(Name{HoleName::head_of(name), std::string(name)});
        }
        Op h;
        h.kind = Op::kHole;
        h.begin = static_cast<std::uint32_t>(i);
        t.ops_.push_back(h);
        last_was_brace = false;
    }

    void walk(const TokenStream& stream) {
        for (const TokenTree& tt : stream) {
            if (is_hole(tt)) {
                hole(std::string_view(tt.text).substr(1));
                continue;
            }
            if (tt.kind != TokenTree::Kind::Group) {
                begin(kLikeToken, tt.text[0]);
                if (tt.kind == TokenTree::Kind::Punct) {
                    run.punct(tt.text[0], tt.spacing == Spacing::Joint);
                } else {
                    run.word(tt.text);
                }
                last_was_brace = false;
                continue;
            }
            group(tt);
        }
    }

    void group(const TokenTree& g) {
        const bool brace = g.delimiter == Delimiter::Brace;
        const char open = opening_char(g.delimiter);
        begin(kLikeToken, open);
        run.separate_word();
        put(run, std::string_view(&open, 1));
        run.set_state(brace ? Code::kSpaceDue : 0, 0);
        last_was_brace = brace;

        walk(g.stream);

        bool tokens = false;
        bool holes = false;
        for (const TokenTree& tt : g.stream) (is_hole(tt) ? holes : tokens) = true;
        const char close = closing_char(g.delimiter);
        if (!brace) {
            begin(kNone, close);
            put(run, std::string_view(&close, 1));
        } else if (tokens) {
            begin(kNone, ' ');
            put(run, " }");
        } else if (holes) {
            // Holes alone: empty or not is known when they are filled. The
            // hole before this `}` ended the run, so the `}` starts one.
            begin(kBraceAfterHoles, '}');
            put(run, "}");
        } else {
            begin(kNone, '}');
            put(run, "}");
        }
        run.set_state(Code::kSpaceDue, 0);
        last_was_brace = false;
    }
};

Template::Template(std::string_view rust_source) {
    // Input spans only to see which `#` touch their identifier.
    auto lexed = lex(rust_source, SpanMode::InputIndex);
    if (const auto* e = std::get_if<LexError>(&lexed)) {
        const LineColumn lc = line_column(rust_source, e->offset);
        throw std::logic_error("template does not lex: " + e->message + " at line " +
                               std::to_string(lc.line) + " column " + std::to_string(lc.column));
    }
    Lexed& l = std::get<Lexed>(lexed);
    const TokenStream tokens = mark_holes(std::move(l.tokens), l.ranges);
    Compiler c{*this, {}, false, {}, false};
    c.walk(tokens);
    c.finish();
    text_.append(kCopyBlock, '\0');
}

void Template::fill(Code& out, Holes holes) const {
    const emit::Value* slot[kMaxHoles];
    const std::size_t n = names_.size();
    if (holes.size() != n) fail_fill(holes);
    // Values are usually given in the order the holes first appear; the
    // names of a template differ, so then no name can be given twice.
    const Hole* const given = holes.begin();
    std::size_t k = 0;
    while (k < n && names_[k].matches(given[k].name)) {
        slot[k] = &given[k].value;
        ++k;
    }
    if (k < n) match_in_any_order(holes, slot);

    std::size_t brace_mark = 0;
    const char* const text = text_.data();
    for (const Op& op : ops_) {
        if (op.kind == Op::kHole) {
            out.write(*slot[op.begin]);
            continue;
        }
        const std::size_t size = op.size;
        const bool space = op.after_holes ? out.size() != brace_mark : (out.state() & op.space_if) != 0;
        char* p = out.room(size + 1 + kCopyBlock);
        // The space is written either way, and taken or written over.
        *p = ' ';
        p += space;
        // Most runs are a block or less.
        const char* const from = text + op.begin;
        std::memcpy(p, from, kCopyBlock);
        for (std::size_t done = kCopyBlock; done < size; done += kCopyBlock)
            std::memcpy(p + done, from + done, kCopyBlock);
        out.set_end(p + size);
        out.set_state(op.end_state, op.end_punct);
        if (op.ends_with_brace) brace_mark = out.size();
    }
}

void Template::match_in_any_order(Holes holes, const emit::Value** slot) const {
    const std::size_t n = names_.size();
    unsigned given = 0;
    for (const Hole& h : holes) {
        std::size_t i = 0;
        while (i < n && !names_[i].matches(h.name)) ++i;
        if (i == n || (given & (1u << i))) fail_fill(holes);
        given |= 1u << i;
        slot[i] = &h.value;
    }
}

void Template::fail_fill(Holes holes) const {
    for (auto a = holes.begin(); a != holes.end(); ++a) {
        for (auto b = holes.begin(); b != a; ++b) {
            if (a->name.text() == b->name.text())
                throw std::logic_error(hole_message(a->name.text(), "given twice"));
        }
    }
    for (const Name& name : names_) {
        bool given = false;
        for (const Hole& h : holes) given = given || h.name.text() == name.text;
        if (!given) throw std::logic_error(hole_message(name.text, "has no value"));
    }
    for (const Hole& h : holes) {
        bool known = false;
        for (const Name& name : names_) known = known || h.name.text() == name.text;
        if (!known) throw std::logic_error("template has no hole `#" + std::string(h.name.text()) + "`");
    }
    throw std::logic_error("template holes given wrongly");
}

}  // namespace kem
