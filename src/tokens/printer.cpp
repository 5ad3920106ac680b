#include "tokens/printer.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kem {

namespace {

bool is_joint(const TokenTree& t) { return t.kind == TokenTree::Kind::Punct && t.spacing == Spacing::Joint; }

// A joint `/` must not touch a following `/` or `*`: that would open a comment.
bool opens_comment_after_slash(const TokenTree& t) {
    return t.kind == TokenTree::Kind::Punct && !t.text.empty() && (t.text[0] == '/' || t.text[0] == '*');
}

// Both printers walk the tree with an explicit stack, so nesting depth costs heap, not stack.
struct Cursor {
    const TokenStream* stream;
    std::size_t next;
    const TokenTree* group;  // null for the top level
};

std::size_t flat_size_estimate(const TokenStream& ts) {
    std::size_t n = 0;
    std::vector<Cursor> stack{{&ts, 0, nullptr}};
    while (!stack.empty()) {
        Cursor& c = stack.back();
        if (c.next == c.stream->size()) {
            stack.pop_back();
            continue;
        }
        const TokenTree& t = (*c.stream)[c.next++];
        if (t.kind == TokenTree::Kind::Group) {
            n += 4;
            stack.push_back({&t.stream, 0, &t});
        } else {
            n += t.text.size() + 1;
        }
    }
    return n;
}

}  // namespace

std::string to_string(const TokenStream& ts) {
    std::string out;
    out.reserve(flat_size_estimate(ts));
    bool space = false;        // a separator is due before the next token
    bool after_slash = false;  // the last token was a joint `/`
    std::vector<Cursor> stack{{&ts, 0, nullptr}};
    while (!stack.empty()) {
        Cursor& c = stack.back();
        if (c.next == c.stream->size()) {
            if (c.group && c.group->delimiter != Delimiter::None) {
                if (c.group->delimiter == Delimiter::Brace && !c.stream->empty()) out += ' ';
                out += closing_char(c.group->delimiter);
                space = true;
                after_slash = false;
            }
            stack.pop_back();
            continue;
        }
        const TokenTree& t = (*c.stream)[c.next++];
        if (t.kind == TokenTree::Kind::Group) {
            if (t.delimiter == Delimiter::None) {
                stack.push_back({&t.stream, 0, &t});
                continue;
            }
            if (space) out += ' ';
            out += opening_char(t.delimiter);
            space = t.delimiter == Delimiter::Brace && !t.stream.empty();
            after_slash = false;
            stack.push_back({&t.stream, 0, &t});
            continue;
        }
        if (space || (after_slash && opens_comment_after_slash(t))) out += ' ';
        out += t.text;
        space = !is_joint(t);
        after_slash = !space && t.text == "/";
    }
    return out;
}

namespace {

// What the layout needs to know of one group before printing it.
struct GroupInfo {
    std::size_t flat = 0;  // length when printed on one line
    bool semicolon = false;
    bool comma = false;
    bool brace_child = false;
    bool attribute = false;
    bool block_child = false;
    bool structural_block = false;  // multi-line whatever the width
};

constexpr std::size_t kLineWidth = 100;
constexpr std::size_t kMaxIndentLevel = 32;  // keeps pathological nesting linear in size

bool is_attribute_at(const TokenStream& s, std::size_t i) {
    // `#[...]` or `#![...]` starting at i.
    if (!s[i].is_punct('#')) return false;
    std::size_t j = i + 1;
    if (j < s.size() && s[j].is_punct('!')) ++j;
    return j < s.size() && s[j].kind == TokenTree::Kind::Group && s[j].delimiter == Delimiter::Bracket;
}

// Brace groups that hold statements or items take lines of their own.
bool structural_block(const TokenTree& g, const GroupInfo& info) {
    return g.delimiter == Delimiter::Brace && !g.stream.empty() &&
           (info.semicolon || info.brace_child || info.attribute || info.block_child);
}

// Per group, in pre-order: the facts the layout decisions rest on.
std::vector<GroupInfo> analyse(const TokenStream& ts) {
    std::vector<GroupInfo> infos;
    struct Frame {
        const TokenStream* stream;
        std::size_t next;
        const TokenTree* group;
        std::size_t info;  // index into infos, or kTop
    };
    constexpr std::size_t kTop = static_cast<std::size_t>(-1);
    GroupInfo top;
    std::vector<Frame> stack{{&ts, 0, nullptr, kTop}};
    const auto info_of = [&](std::size_t i) -> GroupInfo& { return i == kTop ? top : infos[i]; };
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.stream->size()) {
            if (f.group) {
                GroupInfo& gi = infos[f.info];
                gi.structural_block = structural_block(*f.group, gi);
                const Delimiter d = f.group->delimiter;
                const std::size_t flat = gi.flat + 2;
                const bool block = gi.structural_block;
                stack.pop_back();
                GroupInfo& parent = info_of(stack.back().info);
                parent.flat += flat + 1;
                parent.block_child = parent.block_child || block;
                if (d == Delimiter::Brace) parent.brace_child = true;
            } else {
                stack.pop_back();
            }
            continue;
        }
        const std::size_t i = f.next++;
        const TokenTree& t = (*f.stream)[i];
        GroupInfo& gi = info_of(f.info);
        if (t.kind == TokenTree::Kind::Group) {
            infos.emplace_back();
            stack.push_back({&t.stream, 0, &t, infos.size() - 1});
            continue;
        }
        gi.flat += t.text.size() + 1;
        if (t.is_punct(';')) gi.semicolon = true;
        if (t.is_punct(',')) gi.comma = true;
        if (is_attribute_at(*f.stream, i)) gi.attribute = true;
    }
    return infos;
}

// After a `}` in a block, a new line starts when an item or statement follows
// rather than a continuation of the same expression (`else`, `.await`, `,`, `;`).
bool starts_item(const TokenTree& t) {
    switch (t.kind) {
        case TokenTree::Kind::Ident:
            return t.text != "else" && t.text != "as";
        case TokenTree::Kind::Punct:
            return t.is_punct('#') || t.is_punct('$') || t.is_punct('\'') ||
                   (t.is_punct(':') && t.spacing == Spacing::Joint);
        case TokenTree::Kind::Group:
            return t.delimiter == Delimiter::Brace;  // blocks in a row, as in lists of records
        default:
            return false;
    }
}

bool joint_punct(const TokenStream& s, std::size_t i, char c) {
    return i < s.size() && s[i].is_punct(c) && s[i].spacing == Spacing::Joint;
}

enum class Sep : std::uint8_t { None, Space, Newline };

bool is_word(const TokenTree& t) {
    return t.kind == TokenTree::Kind::Ident || t.kind == TokenTree::Kind::Literal;
}

// Words that read as keywords before a parenthesis: `let (a, b)`, not `let(a, b)`.
bool keeps_space_before_parens(const TokenTree& t) {
    static constexpr std::string_view kKeywords[] = {"as",   "dyn",    "else",  "for",   "if",
                                                     "impl", "in",     "let",   "match", "move",
                                                     "mut",  "return", "where", "while"};
    if (t.kind != TokenTree::Kind::Ident) return false;
    for (std::string_view k : kKeywords) {
        if (t.text == k) return true;
    }
    return false;
}

// Whether the space between two tokens may go, as people write Rust (`f(a)`,
// `a: T`, `x,`, `#[..]`, `$name`, `m!(..)`, `a::b`), without changing what the
// text lexes to. `prev_path_sep`: `prev` ends a `::`.
bool tight(const TokenTree& prev, const TokenTree& next, bool prev_path_sep) {
    const bool prev_punct = prev.kind == TokenTree::Kind::Punct;
    const bool next_punct = next.kind == TokenTree::Kind::Punct;
    const bool next_group = next.kind == TokenTree::Kind::Group;
    // Never glue what would lex differently: words run together, an alone punct
    // becomes joint, `1 .` becomes a float, `r #x` a raw identifier, `a '` a prefix.
    if (is_word(prev) && is_word(next)) return false;
    if (prev_punct && next_punct) return false;
    if (next_punct && (next.is_punct('#') || next.is_punct('\''))) return false;
    if (prev.kind == TokenTree::Kind::Literal && next_punct) {
        return next.is_punct(',') || next.is_punct(';');
    }
    if (next_punct) {
        return next.is_punct(',') || next.is_punct(';') || next.is_punct(':') || next.is_punct('.') ||
               next.is_punct('?') || (next.is_punct('!') && prev.kind == TokenTree::Kind::Ident);
    }
    if (prev_punct) {
        if (prev_path_sep || prev.is_punct('$') || prev.is_punct('.')) return !next_group;
        if (prev.is_punct('#')) return next_group && next.delimiter == Delimiter::Bracket;
        if (prev.is_punct('!')) {
            return next_group &&
                   (next.delimiter == Delimiter::Parenthesis || next.delimiter == Delimiter::Bracket);
        }
        return false;
    }
    if (next_group && prev.kind == TokenTree::Kind::Ident) {
        return (next.delimiter == Delimiter::Parenthesis || next.delimiter == Delimiter::Bracket) &&
               !keeps_space_before_parens(prev);
    }
    return false;
}

class Pretty {
public:
    explicit Pretty(const TokenStream& ts) : ts_(ts), infos_(analyse(ts)) {}

    std::string run() {
        out_.reserve(flat_size_estimate(ts_) + ts_.size() * 2 + 64);
        stack_.push_back({&ts_, 0, nullptr, true, false, 0, 0});
        while (!stack_.empty()) step();
        if (!out_.empty()) out_ += '\n';
        return std::move(out_);
    }

private:
    struct Frame {
        const TokenStream* stream;
        std::size_t next;
        const TokenTree* group;  // null at the top level
        bool block;              // statements and items go on lines of their own
        bool list;               // ... and so do the elements of a comma list
        std::size_t level;       // indentation of the lines inside
        std::size_t angles;      // open `<` of generics, so their commas do not break
    };

    const TokenStream& ts_;
    std::vector<GroupInfo> infos_;
    std::size_t next_info_ = 0;
    std::vector<Frame> stack_;
    std::string out_;
    std::size_t line_start_ = 0;
    Sep sep_ = Sep::None;
    bool after_slash_ = false;
    const TokenTree* prev_ = nullptr;  // the token or group printed last
    bool prev_path_sep_ = false;       // ... the second `:` of a `::`

    void newline(std::size_t level) {
        out_ += '\n';
        line_start_ = out_.size();
        out_.append(std::min(level, kMaxIndentLevel) * 4, ' ');
    }

    void separate(const TokenTree& next_token, std::size_t level) {
        if (sep_ == Sep::Newline) {
            newline(level);
        } else if (sep_ == Sep::Space && !(prev_ && tight(*prev_, next_token, prev_path_sep_))) {
            out_ += ' ';
        } else if (after_slash_ && opens_comment_after_slash(next_token)) {
            out_ += ' ';
        }
        sep_ = Sep::None;
    }

    void printed(const TokenTree& t) {
        prev_path_sep_ = t.is_punct(':') && prev_ && prev_->is_punct(':') &&
                         prev_->spacing == Spacing::Joint && t.spacing == Spacing::Alone;
        prev_ = &t;
    }

    // A guess at generic brackets: `<` not part of `<<`, `<=`, `<-`; `>` not part of `->`, `=>`, `>=`.
    static void track_angles(Frame& f, std::size_t i) {
        const TokenStream& s = *f.stream;
        const TokenTree& t = s[i];
        if (t.is_punct(';')) {
            f.angles = 0;
        } else if (t.is_punct('<')) {
            const bool glued_before = i > 0 && joint_punct(s, i - 1, '<');
            const bool glued_after =
                t.spacing == Spacing::Joint && i + 1 < s.size() &&
                (s[i + 1].is_punct('<') || s[i + 1].is_punct('=') || s[i + 1].is_punct('-'));
            if (!glued_before && !glued_after) ++f.angles;
        } else if (t.is_punct('>')) {
            if (i > 0 && joint_punct(s, i - 1, '=')) {
                f.angles = 0;  // `=>` never stands inside generics
                return;
            }
            const bool arrow = i > 0 && joint_punct(s, i - 1, '-');
            const bool compare = t.spacing == Spacing::Joint && i + 1 < s.size() && s[i + 1].is_punct('=');
            if (!arrow && !compare && f.angles > 0) --f.angles;
        }
    }

    void step() {
        Frame& f = stack_.back();
        if (f.next == f.stream->size()) return close_frame();
        const std::size_t i = f.next++;
        const TokenTree& t = (*f.stream)[i];
        if (t.kind == TokenTree::Kind::Group) {
            const GroupInfo& info = infos_[next_info_++];
            if (t.delimiter == Delimiter::None) {
                // Transparent: its tokens sit in the surrounding layout.
                stack_.push_back({&t.stream, 0, &t, f.block, f.list, f.level, 0});
                return;
            }
            separate(t, f.level);
            const std::size_t column = out_.size() - line_start_;
            const bool too_wide = column + info.flat + 2 > kLineWidth;
            bool block = false;
            if (t.delimiter == Delimiter::Brace) {
                block = info.structural_block || (too_wide && !t.stream.empty());
            } else {
                block = info.comma && too_wide;
            }
            out_ += opening_char(t.delimiter);
            after_slash_ = false;
            prev_ = nullptr;  // nothing to glue to right after an opening delimiter
            if (block) {
                sep_ = Sep::Newline;
            } else {
                sep_ = t.delimiter == Delimiter::Brace && !t.stream.empty() ? Sep::Space : Sep::None;
            }
            stack_.push_back(
                {&t.stream, 0, &t, block, block && !info.semicolon, block ? f.level + 1 : f.level, 0});
            return;
        }
        separate(t, f.level);
        out_ += t.text;
        printed(t);
        if (t.kind == TokenTree::Kind::Punct) track_angles(f, i);
        if (is_joint(t)) {
            sep_ = Sep::None;
            after_slash_ = t.text == "/";
            return;
        }
        after_slash_ = false;
        const bool breaks = f.block && (t.is_punct(';') || (f.list && f.angles == 0 && t.is_punct(',')));
        sep_ = breaks ? Sep::Newline : Sep::Space;
    }

    void close_frame() {
        const Frame f = stack_.back();
        stack_.pop_back();
        if (!f.group) return;
        if (f.group->delimiter == Delimiter::None) return;
        if (f.block) {
            sep_ = Sep::None;
            newline(f.level - 1);
        } else if (f.group->delimiter == Delimiter::Brace && !f.stream->empty()) {
            out_ += ' ';
        }
        out_ += closing_char(f.group->delimiter);
        after_slash_ = false;
        printed(*f.group);

        const Frame& parent = stack_.back();
        sep_ = Sep::Space;
        if (!parent.block) return;
        const TokenStream& s = *parent.stream;
        const std::size_t at = parent.next - 1;  // the group just closed
        const bool more = parent.next < s.size();
        if (f.group->delimiter == Delimiter::Brace && more && starts_item(s[parent.next]))
            sep_ = Sep::Newline;
        if (f.group->delimiter == Delimiter::Bracket && more && at >= 1 &&
            (is_attribute_at(s, at - 1) || (at >= 2 && is_attribute_at(s, at - 2)))) {
            sep_ = Sep::Newline;
        }
    }
};

}  // namespace

std::string to_pretty_string(const TokenStream& ts) { return Pretty(ts).run(); }

}  // namespace kem
