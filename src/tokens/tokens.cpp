/*
 * Builds the tokens of generated Rust code and gives token trees their copying, moving, comparison
 * and destruction. Builders that take source text check it before they fill a TokenTree:
 * identifiers go from is_valid_ident through the UTF-8 decoder to the range tables, and literals
 * go to classify_literal. The tree operations visit nested groups from explicit stacks on the
 * heap, so the depth they can handle is bounded by memory and not by the call stack. No function
 * depends on an earlier call.
 */
#include "tokens/tokens.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "blocks.hpp"
#include "tokens/literal.hpp"

namespace kem {

namespace {

// Both ends belong to the range, so a single code point has first equal to last.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "tokens/xid_table.inc"

template <std::size_t N>
bool in_table(const CodePointRange (&table)[N], char32_t c) {
    // Finds the first range that starts after c; the one before it is the only range that can hold
    // c. This needs the table sorted and without overlaps. With ranges 10-20 and 30-40, c = 25
    // stops at 30-40 and then fails against 20.
    const auto* it = std::upper_bound(std::begin(table), std::end(table), c,
                                      [](char32_t v, const CodePointRange& r) { return v < r.first; });
    // If the first range already starts after c, there is no range before it for std::prev to
    // reach.
    return it != std::begin(table) && c <= std::prev(it)->last;
}

bool ascii_ident_start(unsigned char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_ident_continue(unsigned char c) { return ascii_ident_start(c) || (c >= '0' && c <= '9'); }

bool is_plain_ident(std::string_view text) {
    if (text.empty()) return false;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        if (!ascii_ident_start(static_cast<unsigned char>(text[0]))) return false;
        return std::all_of(text.begin() + 1, text.end(),
                           [](char c) { return ascii_ident_continue(static_cast<unsigned char>(c)); });
    }
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = decode_utf8(text, i);
        if (!ch.valid) return false;
        // `_` is let in by hand at the start, because is_xid_start turns it down; later positions
        // get it from is_xid_continue.
        const bool ok =
            i == 0 ? (ch.code_point == U'_' || is_xid_start(ch.code_point)) : is_xid_continue(ch.code_point);
        if (!ok) return false;
        i += ch.length;
    }
    return true;
}

bool is_punct_char(char c) {
    // Double quotes and brackets are absent, as they belong to literals and groups. The single
    // quote is here because a proc macro sees a lifetime as a joint `'` before an identifier.
    constexpr std::string_view kPunct = "=<>!~+-*/%^&|@.,;:#$?'";
    return c != '\0' && kPunct.find(c) != std::string_view::npos;
}

// Takes the text as finished source without looking at it, so the caller answers for text and kind
// agreeing.
TokenTree make_literal(std::string text, LiteralKind kind, Span span) {
    TokenTree t;
    t.kind = TokenTree::Kind::Literal;
    t.text = std::move(text);
    t.literal_kind = kind;
    t.span = span;
    return t;
}

}  // namespace

bool is_xid_start(char32_t c) {
    if (c < 0x80) return c != U'_' && ascii_ident_start(static_cast<unsigned char>(c));
    return in_table(kXidStart, c);
}

bool is_xid_continue(char32_t c) {
    if (c < 0x80) return ascii_ident_continue(static_cast<unsigned char>(c));
    return in_table(kXidContinue, c);
}

bool is_debug_escaped(char32_t c) {
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    return in_table(kDebugEscaped, c);
}

// Takes the payload bits of the lead byte, then six bits from each continuation byte. For E2 82
// AC, cp goes 0x2, 0x82, 0x20AC.
Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    // The bounds of the second byte exclude overlong forms, surrogates and values past U+10FFFF,
    // so an invalid sequence ends exactly where Rust's decoder gives up.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms and F5 and above lie past U+10FFFF, so they end in
    // the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    // Counts the bytes accepted so far, so a failure leaves out the byte that broke the sequence:
    // E2 82 41 gives length 2, and a caller that steps by it reads 41 next as `A`.
    std::uint8_t len = 1;
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t i = pos + 1 + k;
        if (i >= s.size()) return {0xFFFD, len, false};
        const unsigned char b = byte(i);
        if (b < lo || b > hi) return {0xFFFD, len, false};
        // Only the second byte has narrowed bounds; later ones take the full 80-BF.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return {cp, len, true};
}

char opening_char(Delimiter d) {
    switch (d) {
        case Delimiter::Parenthesis:
            return '(';
        case Delimiter::Brace:
            return '{';
        case Delimiter::Bracket:
            return '[';
        case Delimiter::None:
            break;
    }
    return '\0';
}

char closing_char(Delimiter d) {
    switch (d) {
        case Delimiter::Parenthesis:
            return ')';
        case Delimiter::Brace:
            return '}';
        case Delimiter::Bracket:
            return ']';
        case Delimiter::None:
            break;
    }
    return '\0';
}

bool is_valid_utf8(std::string_view s) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    // ASCII a block at a time, the rest a character at a time.
    for (const char* p = blocks::first_high(begin, end); p != end;) {
        const Utf8Char c = decode_utf8(s, static_cast<std::size_t>(p - begin));
        if (!c.valid) return false;
        // The step cannot pass end, since decode_utf8 reports a cut-off sequence as invalid.
        p = blocks::first_high(p + c.length, end);
    }
    return true;
}

// cp must be a Unicode scalar value, as no branch checks for surrogates or an upper limit. U+00E9
// takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Everything of a tree but its contents.
TokenTree shallow_copy(const TokenTree& t) {
    // Copied field by field so that stream stays empty. A field added to TokenTree has to be added
    // here, in the copy constructor and in the move assignment.
    TokenTree c;
    c.kind = t.kind;
    c.text = t.text;
    c.spacing = t.spacing;
    c.literal_kind = t.literal_kind;
    c.delimiter = t.delimiter;
    c.span = t.span;
    return c;
}

bool has_nested_group(const TokenStream& s) {
    // An empty group does not count: copying or destroying it goes no deeper than the element
    // itself.
    return std::any_of(s.begin(), s.end(), [](const TokenTree& t) { return !t.stream.empty(); });
}

// Kept allocated for good: the price of taking a tree apart without memory
// to spare, where recursion could overflow the stack instead.
void abandon(TokenStream&& s) noexcept {
    // A union does not destroy its members by itself and this destructor is empty, so the vector
    // moved in below is never torn down and its tree never walked.
    union Abandoned {
        TokenStream stream;
        Abandoned() {}
        ~Abandoned() {}
    } abandoned;
    new (&abandoned.stream) TokenStream(std::move(s));
}

// The same tree apart from the contents of groups, which the caller compares.
bool same_node(const TokenTree& a, const TokenTree& b) {
    // Spans count, so equal text from two places in the input compares unequal.
    if (a.kind != b.kind || a.span != b.span) return false;
    switch (a.kind) {
        case TokenTree::Kind::Ident:
            return a.text == b.text;
        case TokenTree::Kind::Punct:
            return a.text == b.text && a.spacing == b.spacing;
        case TokenTree::Kind::Literal:
            return a.text == b.text && a.literal_kind == b.literal_kind;
        case TokenTree::Kind::Group:
            // The equal size checked here lets operator== walk both streams with one index.
            return a.delimiter == b.delimiter && a.stream.size() == b.stream.size();
    }
    return false;
}

}  // namespace

TokenTree::TokenTree(const TokenTree& other)
    : kind(other.kind),
      text(other.text),
      spacing(other.spacing),
      literal_kind(other.literal_kind),
      delimiter(other.delimiter),
      span(other.span) {
    if (other.stream.empty()) return;
    if (!has_nested_group(other.stream)) {
        stream = other.stream;  // one level: the element copies end here
        return;
    }
    struct Frame {
        const TokenStream* from;
        TokenStream* to;
        std::size_t next;
    };
    // Each destination is reserved to its final size before it is filled, so
    // the pointers to the streams inside it stay valid.
    stream.reserve(other.stream.size());
    // A frame is one group in progress: its source, its copy and the next element to take. The
    // stack grows only with the nesting, not with the number of tokens.
    std::vector<Frame> stack{{&other.stream, &stream, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.from->size()) {
            stack.pop_back();
            continue;
        }
        // next moves on before the push_back at the end of the loop, which may reallocate the
        // stack and leave f dangling.
        const TokenTree& t = (*f.from)[f.next++];
        f.to->push_back(shallow_copy(t));
        if (!t.stream.empty()) {
            TokenStream* to = &f.to->back().stream;
            to->reserve(t.stream.size());
            stack.push_back({&t.stream, to, 0});
        }
    }
}

TokenTree& TokenTree::operator=(const TokenTree& other) {
    // The full copy is made before anything is overwritten, so a failed allocation leaves this
    // tree as it was, and other may sit inside it.
    if (this != &other) *this = TokenTree(other);
    return *this;
}

TokenTree& TokenTree::operator=(TokenTree&& other) noexcept {
    if (this == &other) return *this;
    // `other` may live inside this tree's own contents: take its contents
    // first and drop the old ones only when nothing of `other` is read again.
    TokenStream contents = std::move(other.stream);
    kind = other.kind;
    text = std::move(other.text);
    spacing = other.spacing;
    literal_kind = other.literal_kind;
    delimiter = other.delimiter;
    span = other.span;
    // The old contents go into the local and die on return, after the last read of other. In t =
    // std::move(t.stream[0]) the source is one of those old elements.
    stream.swap(contents);
    return *this;
}

void TokenTree::release_nested() noexcept {
    // One level deep, the member destructor is as flat as it gets.
    if (!has_nested_group(stream)) return;
    // Deeper trees are flattened into one worklist whose elements are
    // destroyed only once they hold nothing.
    TokenStream work;
    // The member is empty from here on, so its own destructor has nothing to descend into.
    work.swap(stream);
    while (!work.empty()) {
        if (work.back().stream.empty()) {
            work.pop_back();
            continue;
        }
        // The children are detached before their node is popped, so its destructor finds an empty
        // stream and does not call back into this function.
        TokenStream inner;
        inner.swap(work.back().stream);
        work.pop_back();
        // The order of elements about to be destroyed does not matter, so either buffer may be the
        // target. With work empty at capacity 1 and inner full at 3 of 3, the swap leaves nothing
        // to insert or allocate.
        if (work.capacity() - work.size() < inner.size() && inner.capacity() - inner.size() >= work.size())
            work.swap(inner);  // the roomier buffer takes the other's elements
        try {
            // Moving leaves the elements of inner with empty streams, so inner itself is destroyed
            // without recursion.
            work.insert(work.end(), std::make_move_iterator(inner.begin()),
                        std::make_move_iterator(inner.end()));
        } catch (...) {
            // Elements move without throwing, so on failure both are intact.
            abandon(std::move(inner));
            abandon(std::move(work));
            return;
        }
    }
}

bool operator==(const TokenTree& a, const TokenTree& b) {
    if (!same_node(a, b)) return false;
    if (a.stream.empty() || a.kind != TokenTree::Kind::Group) return true;
    struct Frame {
        const TokenStream* a;
        const TokenStream* b;
        std::size_t next;
    };
    std::vector<Frame> stack{{&a.stream, &b.stream, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.a->size()) {
            stack.pop_back();
            continue;
        }
        // Advanced before the push_back below for the same reason as in the copy constructor: f
        // may dangle afterwards.
        const std::size_t i = f.next++;
        const TokenTree& x = (*f.a)[i];
        const TokenTree& y = (*f.b)[i];
        if (!same_node(x, y)) return false;
        if (x.kind == TokenTree::Kind::Group && !x.stream.empty()) stack.push_back({&x.stream, &y.stream, 0});
    }
    return true;
}

// The comparison is exact: `Self` and `self` are listed apart, and a raw form such as `r#fn` is no
// keyword.
bool is_keyword(std::string_view s) {
    static constexpr std::string_view kKeywords[] = {
        "_",        "abstract", "as",     "async",    "await", "become", "box",    "break",  "const",
        "continue", "crate",    "do",     "dyn",      "else",  "enum",   "extern", "false",  "final",
        "fn",       "for",      "if",     "impl",     "in",    "let",    "loop",   "macro",  "match",
        "mod",      "move",     "mut",    "override", "priv",  "pub",    "ref",    "return", "Self",
        "self",     "static",   "struct", "super",    "trait", "true",   "try",    "type",   "typeof",
        "unsafe",   "unsized",  "use",    "virtual",  "where", "while",  "yield",
    };
    for (std::string_view k : kKeywords) {
        if (k == s) return true;
    }
    return false;
}

bool is_valid_ident(std::string_view text) {
    // A bare `r#` is too short for the raw form and fails in is_plain_ident on its `#`.
    if (text.size() > 2 && text[0] == 'r' && text[1] == '#') {
        const std::string_view rest = text.substr(2);
        // Rust has no raw form of these names. Other keywords pass, so `r#fn` is valid because
        // `fn` is a plain identifier.
        if (rest == "crate" || rest == "self" || rest == "super" || rest == "Self" || rest == "_")
            return false;
        return is_plain_ident(rest);
    }
    return is_plain_ident(text);
}

std::string invalid_ident_message(std::string_view text) {
    std::string message = "`";  // built in steps: g++ 12 warns falsely on "`" + std::string
    message.append(debug_str(text)).append("` is not a valid identifier");
    return message;
}

TokenTree ident(std::string_view text, Span span) {
    // Abort is a std::runtime_error, while punct, puncts and literal throw std::logic_error, so a
    // handler for Abort does not catch theirs.
    if (!is_valid_ident(text)) throw Abort(invalid_ident_message(text));
    TokenTree t;
    t.kind = TokenTree::Kind::Ident;
    t.text = std::string(text);
    t.span = span;
    return t;
}

TokenTree punct(char c, Spacing spacing, Span span) {
    if (!is_punct_char(c)) {
        throw std::logic_error("punct: " + debug_str(std::string_view(&c, 1)) +
                               " is no punctuation character");
    }
    TokenTree t;
    t.kind = TokenTree::Kind::Punct;
    t.text = std::string(1, c);
    t.spacing = spacing;
    t.span = span;
    return t;
}

TokenStream puncts(std::string_view op, Span span) {
    if (op.empty()) throw std::logic_error("puncts: empty operator");
    TokenStream out;
    out.reserve(op.size());
    for (std::size_t i = 0; i < op.size(); ++i) {
        // Joint tells the compiler that the next character belongs to the same operator: `..=`
        // becomes Joint, Joint, Alone.
        out.push_back(punct(op[i], i + 1 < op.size() ? Spacing::Joint : Spacing::Alone, span));
    }
    return out;
}

TokenTree group(Delimiter delimiter, TokenStream stream, Span span) {
    TokenTree t;
    t.kind = TokenTree::Kind::Group;
    t.delimiter = delimiter;
    t.stream = std::move(stream);
    t.span = span;
    return t;
}

TokenTree literal(std::string_view source_text, Span span) {
    const auto kind = classify_literal(source_text);
    if (!kind) throw std::logic_error("literal: " + debug_str(source_text) + " is no Rust literal");
    return make_literal(std::string(source_text), *kind, span);
}

TokenTree string_lit(std::string_view value, Span span) {
    // The token's text is the quoted source form, not the value itself.
    return make_literal(quote_string(value), LiteralKind::Str, span);
}

TokenTree byte_string_lit(std::string_view bytes, Span span) {
    return make_literal(quote_byte_string(bytes), LiteralKind::ByteStr, span);
}

TokenTree u32_suffixed(std::uint32_t v, Span span) {
    return make_literal(std::to_string(v) + "u32", LiteralKind::Integer, span);
}

TokenTree u64_suffixed(std::uint64_t v, Span span) {
    return make_literal(std::to_string(v) + "u64", LiteralKind::Integer, span);
}

TokenTree usize_suffixed(std::uint64_t v, Span span) {
    // The value comes as 64 bits, whatever the size of std::size_t on the machine that runs the
    // generator.
    return make_literal(std::to_string(v) + "usize", LiteralKind::Integer, span);
}

TokenTree unsuffixed(std::uint64_t v, Span span) {
    // Without a suffix, rustc infers the type from where the literal stands.
    return make_literal(std::to_string(v), LiteralKind::Integer, span);
}

}  // namespace kem
