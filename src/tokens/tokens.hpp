// The token model: the macro input, the templates before they are compiled,
// and the tests that read generated code back.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/span.hpp"

namespace kem {

enum class Delimiter : std::uint8_t { Parenthesis, Brace, Bracket, None };
// The characters of a delimiter; '\0' for the invisible `None`.
char opening_char(Delimiter d);
char closing_char(Delimiter d);
enum class Spacing : std::uint8_t { Alone, Joint };
enum class LiteralKind : std::uint8_t {
    Str,
    RawStr,
    ByteStr,
    RawByteStr,
    CStr,
    RawCStr,
    Char,
    Byte,
    Integer,
    Float,
    // A literal the compiler handed over in a form this lexer does not know
    // (a newer language edition): no grammar of ours accepts it.
    Other,
};

struct TokenTree {
    enum class Kind : std::uint8_t { Ident, Punct, Literal, Group };

    Kind kind = Kind::Punct;
    // Ident: the text as written ("r#" kept for raw identifiers).
    // Punct: the one character. Literal: its source text, suffix included.
    std::string text;
    Spacing spacing = Spacing::Alone;             // Punct only
    LiteralKind literal_kind = LiteralKind::Str;  // Literal only
    Delimiter delimiter = Delimiter::None;        // Group only
    TokenStream stream;                           // Group only
    Span span;

    bool is_ident() const { return kind == Kind::Ident; }
    bool is_punct(char c) const { return kind == Kind::Punct && text.size() == 1 && text[0] == c; }
    bool is_literal() const { return kind == Kind::Literal; }
    bool is_group() const { return kind == Kind::Group; }

    // Copying and destruction walk the tree with heap worklists, not the
    // machine stack: macro input nests as deep as its writer likes.
    TokenTree() = default;
    TokenTree(const TokenTree& other);
    TokenTree(TokenTree&& other) noexcept = default;
    TokenTree& operator=(const TokenTree& other);
    TokenTree& operator=(TokenTree&& other) noexcept;
    ~TokenTree() {
        if (!stream.empty()) release_nested();
    }

private:
    void release_nested() noexcept;
};

// Kind and span, and what the kind uses: the text (spacing too for punctuation, the
// literal kind for literals), or the delimiter and stream of a group. Iterative too.
bool operator==(const TokenTree& a, const TokenTree& b);

// Rust's identifier rules (XID_Start/XID_Continue, `_`, raw `r#` form), on the text as
// it is: rustc reads identifiers in NFC, which maps identifiers to identifiers.
bool is_valid_ident(std::string_view text);

// Rust's strict and reserved keywords and `_`: valid identifier tokens that
// cannot stand where the grammar wants a name.
bool is_keyword(std::string_view text);

// The Unicode data behind the identifier rules (generated table, tokens/xid_table.inc).
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);
// Whether Rust's `{:?}` of a str writes `c` as `\u{..}` (controls, format and
// separator characters, unassigned code points, grapheme extenders).
bool is_debug_escaped(char32_t c);

// The UTF-8 sequence that starts at s[pos] (pos < s.size()). An invalid one has
// `valid` false and `length` its maximal invalid prefix, at least 1: the bytes
// that Rust's lossy decoding replaces with one U+FFFD.
struct Utf8Char {
    char32_t code_point = 0;
    std::uint8_t length = 1;
    bool valid = false;
};
Utf8Char decode_utf8(std::string_view s, std::size_t pos);
void append_utf8(std::string& out, char32_t code_point);
// Well-formed UTF-8 as a Rust str must be: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// What `ident` aborts with for a text that is no identifier.
std::string invalid_ident_message(std::string_view text);

// Builders. `ident` aborts, naming the text, when it is no identifier.
TokenTree ident(std::string_view text, Span span = Span::call_site());
TokenTree punct(char c, Spacing spacing = Spacing::Alone, Span span = Span::call_site());
// A multi-character operator such as "::" or "->": joint up to its last char.
TokenStream puncts(std::string_view op, Span span = Span::call_site());
TokenTree group(Delimiter delimiter, TokenStream stream, Span span = Span::call_site());
// A literal from its source text; the kind is read off the text.
TokenTree literal(std::string_view source_text, Span span = Span::call_site());
// A string literal whose value, as rustc reads it, is exactly `value`.
TokenTree string_lit(std::string_view value, Span span = Span::call_site());
TokenTree byte_string_lit(std::string_view bytes, Span span = Span::call_site());
TokenTree u32_suffixed(std::uint32_t v, Span span = Span::call_site());
TokenTree u64_suffixed(std::uint64_t v, Span span = Span::call_site());
TokenTree usize_suffixed(std::uint64_t v, Span span = Span::call_site());
TokenTree unsuffixed(std::uint64_t v, Span span = Span::call_site());

inline void append(TokenStream& out, TokenTree t) { out.push_back(std::move(t)); }
inline void append(TokenStream& out, const TokenStream& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline void append(TokenStream& out, TokenStream&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace kem
