/*
 * Turns Rust source text into a tree of tokens in one pass from left to right, or into the first
 * error met with its byte offset. `lex` builds a Lexer whose `run` first checks the encoding, then
 * alternates between skipping whitespace and comments and taking one token at `pos_`. Opening
 * delimiters push a frame and closing ones pop it, so a finished group becomes a single token of
 * the frame beneath. Errors are thrown from any depth as Failure and become a return value in
 * `lex`. `line_column` stands apart and turns such a byte offset into a line and column.
 */
#include "tokens/lexer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace kem {

namespace {

// No token can start at this offset, so comparing against it never yields Joint.
constexpr std::size_t kNoJoint = std::numeric_limits<std::size_t>::max();

// Delimiters and quotes are missing here because `token` handles them before it asks; `_` is
// missing because it lexes as an identifier.
bool is_punct_byte(unsigned char c) {
    switch (c) {
        case '=':
        case '<':
        case '>':
        case '!':
        case '~':
        case '+':
        case '-':
        case '*':
        case '/':
        case '%':
        case '^':
        case '&':
        case '|':
        case '@':
        case '.':
        case ',':
        case ';':
        case ':':
        case '#':
        case '$':
        case '?':
            return true;
        default:
            return false;
    }
}

bool is_ascii_ident_start(unsigned char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_ident_continue(unsigned char c) { return is_ascii_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Takes a whole code point, so that a decoded character is tested without being narrowed to a byte
// first.
bool is_hex_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked `is_hex_digit`. The tests rely on ASCII order, digits before
// capitals before small letters: 'B' passes neither test and gives 11.
std::uint32_t hex_digit_value(char32_t c) {
    if (c <= '9') return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

// How rustc shows a character in its lexer messages: printable ASCII as is,
// everything else as Rust's `char::escape_default`.
std::string shown_char(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return std::string(1, static_cast<char>(c));
    switch (c) {
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        default:
            break;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string digits;
    for (char32_t v = c;; v >>= 4) {
        digits.insert(digits.begin(), kHex[v & 0xF]);
        if (v < 16) break;
    }
    return "\\u{" + digits + "}";
}

// The escape rules differ by literal kind exactly where rustc's `unescape` modes differ.
enum class QuoteMode { Char, Byte, Str, ByteStr, CStr };

bool byte_mode(QuoteMode m) { return m == QuoteMode::Byte || m == QuoteMode::ByteStr; }
bool single_quoted(QuoteMode m) { return m == QuoteMode::Char || m == QuoteMode::Byte; }

// The private exception type that carries an error out of nested calls. As `lex` catches just this
// type, other exceptions, such as a failed allocation, pass through it.
struct Failure {
    LexError error;
};

// A delimiter group still being filled. The bottom frame of the stack is the file's top level,
// which has no delimiter and is never closed.
struct Frame {
    TokenStream tokens;
    Delimiter delimiter = Delimiter::None;
    // Offset of the opening delimiter, where an unclosed group is reported.
    std::uint32_t open = 0;
    // Span number reserved when the group opened; it stays at this default when spans are not
    // indexed.
    std::uint32_t index = Span::kCallSite;
};

// Good for a single `run`, which moves the results out. It holds a view of the source, so the text
// must outlive it.
class Lexer {
public:
    Lexer(std::string_view src, SpanMode mode) : src_(src), index_spans_(mode == SpanMode::InputIndex) {}

    Lexed run() {
        // Has to come first: the decoding in `char_at` and the 32-bit offsets both rely on what it
        // checks.
        validate_utf8();
        // The top-level frame must exist before the first token, since `current` takes the last
        // frame without a test.
        frames_.emplace_back();
        for (;;) {
            skip_trivia();
            if (pos_ >= src_.size()) break;
            token();
        }
        // A frame above the bottom one means a delimiter was left open. The innermost is reported:
        // `([` names the `[` at offset 1.
        if (frames_.size() > 1) {
            const Frame& f = frames_.back();
            fail(std::string("unclosed delimiter `") + opening_char(f.delimiter) + "`", f.open);
        }
        Lexed out;
        out.tokens = std::move(frames_.front().tokens);
        out.ranges = std::move(ranges_);
        return out;
    }

private:
    std::string_view src_;
    std::size_t pos_ = 0;
    bool index_spans_;
    std::vector<Frame> frames_;
    // Source range of each indexed span, at the position of its number. It stays empty when spans
    // are not indexed.
    std::vector<SourceRange> ranges_;
    // Equals `ranges_.size()` between calls when spans are indexed; whoever takes a number must
    // add a range along with it.
    std::uint32_t next_index_ = 0;
    // End offset of the punct last pushed; a punct that starts right there makes it Joint.
    std::size_t joint_end_ = kNoJoint;

    // Never returns, so callers need no code after it. The cast loses nothing, because longer
    // sources are refused before lexing, with offset 0.
    [[noreturn]] static void fail(std::string message, std::size_t offset) {
        throw Failure{LexError{std::move(message), static_cast<std::uint32_t>(offset)}};
    }

    // Gives 0 past the end, which lets callers look ahead without a bounds test. A NUL in the
    // source reads as 0 too, so where that matters the position must be tested.
    unsigned char byte(std::size_t p) const {
        return p < src_.size() ? static_cast<unsigned char>(src_[p]) : 0;
    }
    // False past the end for any `c`, so lookahead by several characters needs no length check.
    bool at(std::size_t p, char c) const { return p < src_.size() && src_[p] == c; }

    // The input is valid UTF-8 (checked first), so decoding cannot fail here.
    Utf8Char char_at(std::size_t p) const { return decode_utf8(src_, p); }

    // Length of the identifier-start character at p, 0 if there is none.
    std::size_t id_start_len(std::size_t p) const {
        if (p >= src_.size()) return 0;
        const unsigned char c = byte(p);
        // ASCII is decided without decoding; the Unicode tables are consulted for other characters
        // alone.
        if (c < 0x80) return is_ascii_ident_start(c) ? 1 : 0;
        const Utf8Char ch = char_at(p);
        return is_xid_start(ch.code_point) ? ch.length : 0;
    }

    std::size_t id_continue_len(std::size_t p) const {
        if (p >= src_.size()) return 0;
        const unsigned char c = byte(p);
        if (c < 0x80) return is_ascii_ident_continue(c) ? 1 : 0;
        const Utf8Char ch = char_at(p);
        return is_xid_continue(ch.code_point) ? ch.length : 0;
    }

    // Returns the offset of the first character that cannot continue an identifier, which is `p`
    // itself when none can. It does not check the start character; callers step over that first.
    std::size_t eat_ident_rest(std::size_t p) const {
        for (;;) {
            if (p < src_.size() && is_ascii_ident_continue(byte(p))) {
                ++p;
                continue;
            }
            // At the end of the source `byte` gives 0, so the length is 0 and the loop stops
            // there.
            const std::size_t n = byte(p) >= 0x80 ? id_continue_len(p) : 0;
            if (n == 0) return p;
            p += n;
        }
    }

    // Pattern_White_Space, the whitespace of Rust source.
    std::size_t whitespace_len(std::size_t p) const {
        const unsigned char c = byte(p);
        // The range from tab to CR also covers LF, vertical tab and form feed.
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        // The two UTF-8 bytes of U+0085, the next-line character.
        if (c == 0xC2 && byte(p + 1) == 0x85) return 2;
        if (c == 0xE2 && byte(p + 1) == 0x80) {
            const unsigned char c2 = byte(p + 2);
            // With the two lead bytes these are U+200E, U+200F, U+2028 and U+2029. Other
            // characters that share the lead bytes, such as U+2003, are not whitespace here.
            if (c2 == 0x8E || c2 == 0x8F || c2 == 0xA8 || c2 == 0xA9) return 3;
        }
        return 0;
    }

    void validate_utf8() {
        // Keeps offsets within 32 bits. It also keeps span numbers below `kCallSite`, since each
        // numbered token covers at least one byte of its own.
        if (src_.size() >= Span::kCallSite) fail("source text too large", 0);
        for (std::size_t p = 0; p < src_.size();) {
            if (static_cast<unsigned char>(src_[p]) < 0x80) {
                ++p;
                continue;
            }
            const Utf8Char ch = decode_utf8(src_, p);
            if (!ch.valid) fail("stream did not contain valid UTF-8", p);
            p += ch.length;
        }
    }

    void skip_trivia() {
        while (pos_ < src_.size()) {
            if (const std::size_t n = whitespace_len(pos_)) {
                pos_ += n;
            } else if (src_[pos_] == '/' && at(pos_ + 1, '/')) {
                const std::size_t nl = src_.find('\n', pos_ + 2);
                // Stops on the newline rather than past it; the next round takes it as whitespace.
                // A comment on the last line runs to the end of the source.
                pos_ = nl == std::string_view::npos ? src_.size() : nl;
            } else if (src_[pos_] == '/' && at(pos_ + 1, '*')) {
                block_comment();
            } else {
                // Also reached by a `/` that starts no comment, which `token` then takes as
                // punctuation.
                return;
            }
        }
    }

    void block_comment() {
        const std::size_t start = pos_;
        std::size_t p = pos_ + 2;
        std::size_t depth = 1;
        while (p < src_.size()) {
            const char c = src_[p];
            if (c == '/' && at(p + 1, '*')) {
                ++depth;
                // Both characters are consumed together, for the same reason at inner levels.
                p += 2;
            } else if (c == '*' && at(p + 1, '/')) {
                p += 2;
                if (--depth == 0) {
                    pos_ = p;
                    return;
                }
            } else {
                ++p;
            }
        }
        const bool doc =
            (at(start + 2, '*') && !at(start + 3, '*') && !at(start + 3, '/')) || at(start + 2, '!');
        fail(doc ? "unterminated block doc-comment" : "unterminated block comment", start);
    }

    // The stream of the innermost open group. The reference must not be held across a push or pop
    // of `frames_`, which can move or destroy the frame.
    TokenStream& current() { return frames_.back().tokens; }

    // Numbers follow the order of the calls, and a group takes its number when it opens, before
    // its contents. In `a(b)`, `a` is 0 with range 0 to 1, the group is 1 with range 1 to 4, and
    // `b` is 2 with range 2 to 3.
    Span take_span(std::size_t begin, std::size_t end) {
        if (!index_spans_) return Span::call_site();
        ranges_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
        return Span::input(next_index_++);
    }

    // Records the character but leaves `pos_` to the caller.
    void push_punct(char c, std::size_t start) {
        TokenStream& cur = current();
        // Spacing is known only once the next token is seen, so the previous one is marked in
        // hindsight. In `+=` the `+` ends at 1 and the `=` starts at 1, which makes `+` Joint; in
        // `+ =` the `=` starts at 2 and nothing changes.
        if (start == joint_end_ && !cur.empty()) cur.back().spacing = Spacing::Joint;
        TokenTree t;
        t.kind = TokenTree::Kind::Punct;
        t.text.assign(1, c);
        t.span = take_span(start, start + 1);
        cur.push_back(std::move(t));
        joint_end_ = start + 1;
    }

    void push_ident(std::size_t start, std::size_t end) {
        TokenTree t;
        t.kind = TokenTree::Kind::Ident;
        // For a raw identifier the range begins at its `r`, so the text keeps the `r#`.
        t.text.assign(src_.substr(start, end - start));
        t.span = take_span(start, end);
        current().push_back(std::move(t));
        joint_end_ = kNoJoint;
    }

    void push_literal(LiteralKind kind, std::size_t start, std::size_t end) {
        TokenTree t;
        t.kind = TokenTree::Kind::Literal;
        t.literal_kind = kind;
        const std::string_view text = src_.substr(start, end - start);
        // rustc reads CRLF as LF before it lexes, so a literal that spans lines holds LF only.
        // The literal has been checked: any other CR stands in the whitespace after a line
        // continuation, which the value skips, so dropping it too keeps the value and makes the
        // text print and lex back the same (CR CR LF would otherwise shrink once per pass).
        if (text.find('\r') == std::string_view::npos) {
            t.text.assign(text);
        } else {
            t.text.reserve(text.size());
            for (const char c : text) {
                if (c != '\r') t.text += c;
            }
        }
        // The range covers the source as written, so it can be longer than the text when CRs were
        // dropped.
        t.span = take_span(start, end);
        current().push_back(std::move(t));
        joint_end_ = kNoJoint;
    }

    // Starts a new frame, so that later tokens land in the group until `close_group` takes it
    // down.
    void open_group(Delimiter d) {
        Frame f;
        f.delimiter = d;
        f.open = static_cast<std::uint32_t>(pos_);
        if (index_spans_) {
            f.index = next_index_++;
            // The end is a placeholder until the closing delimiter is found. Adding the entry now
            // keeps the position in `ranges_` equal to the number taken.
            ranges_.push_back({f.open, 0});
        }
        frames_.push_back(std::move(f));
        ++pos_;
        joint_end_ = kNoJoint;
    }

    void close_group(Delimiter d, char c) {
        // The bottom frame has no opening delimiter; popping it would leave the tokens after it
        // without a stream.
        if (frames_.size() == 1) fail(std::string("unexpected closing delimiter `") + c + "`", pos_);
        Frame& f = frames_.back();
        // In `(]` the closing delimiter is reported, not the one it fails to match.
        if (f.delimiter != d) fail(std::string("mismatched closing delimiter `") + c + "`", pos_);
        TokenTree g;
        g.kind = TokenTree::Kind::Group;
        g.delimiter = d;
        // The tokens are moved out before the pop, which destroys the frame that `f` refers to.
        g.stream = std::move(f.tokens);
        if (index_spans_) {
            g.span = Span::input(f.index);
            ranges_[f.index].end = static_cast<std::uint32_t>(pos_ + 1);
        }
        frames_.pop_back();
        // After the pop, `current` is the enclosing stream, which is where the finished group
        // belongs.
        current().push_back(std::move(g));
        ++pos_;
        joint_end_ = kNoJoint;
    }

    // Expects `pos_` on a character that is neither whitespace nor the start of a comment. Each
    // path either moves `pos_` past what it took or fails, so the loop in `run` makes progress.
    void token() {
        const std::size_t start = pos_;
        const unsigned char c = byte(pos_);
        switch (c) {
            case '(':
                return open_group(Delimiter::Parenthesis);
            case '[':
                return open_group(Delimiter::Bracket);
            case '{':
                return open_group(Delimiter::Brace);
            case ')':
                return close_group(Delimiter::Parenthesis, ')');
            case ']':
                return close_group(Delimiter::Bracket, ']');
            case '}':
                return close_group(Delimiter::Brace, '}');
            case '\'':
                return lifetime_or_char();
            case '"':
                return quoted_string(start, 0, QuoteMode::Str, LiteralKind::Str);
            case 'b':
                // Literal prefixes are tested before the identifier path. There the `b` of `b"x"`
                // would be read as a name touching a quote and refused as an unknown prefix.
                if (at(pos_ + 1, '\'')) return char_literal(start, 1, QuoteMode::Byte, LiteralKind::Byte);
                if (at(pos_ + 1, '"'))
                    return quoted_string(start, 1, QuoteMode::ByteStr, LiteralKind::ByteStr);
                if (at(pos_ + 1, 'r') && (at(pos_ + 2, '"') || at(pos_ + 2, '#')))
                    return raw_string(start, 1, QuoteMode::ByteStr, LiteralKind::RawByteStr);
                return identifier();
            case 'c':
                if (at(pos_ + 1, '"')) return quoted_string(start, 1, QuoteMode::CStr, LiteralKind::CStr);
                if (at(pos_ + 1, 'r') && (at(pos_ + 2, '"') || at(pos_ + 2, '#')))
                    return raw_string(start, 1, QuoteMode::CStr, LiteralKind::RawCStr);
                return identifier();
            case 'r':
                // An identifier start after `r#` decides: `r#type` is a raw identifier, while
                // `r#"x"#` and `r##"x"##` go on to the raw string test.
                if (at(pos_ + 1, '#') && id_start_len(pos_ + 2)) return raw_identifier();
                if (at(pos_ + 1, '#') || at(pos_ + 1, '"'))
                    return raw_string(start, 0, QuoteMode::Str, LiteralKind::RawStr);
                return identifier();
            default:
                break;
        }
        if (is_digit(c)) return number();
        if (is_punct_byte(c)) {
            push_punct(static_cast<char>(c), start);
            ++pos_;
            return;
        }
        if (id_start_len(pos_)) return identifier();
        // The whole character is decoded for the message, so a multibyte one is shown by its code
        // point and not by its first byte.
        fail("unknown start of token: " + shown_char(char_at(pos_).code_point), pos_);
    }

    // Needs an identifier start at `pos_`.
    void identifier() {
        const std::size_t start = pos_;
        const std::size_t end = eat_ident_rest(pos_ + id_start_len(pos_));
        // Since Rust 2021 an identifier glued to `#`, `"` or `'` is a reserved prefix.
        if (at(end, '#') || at(end, '"') || at(end, '\'')) {
            fail("prefix `" + std::string(src_.substr(start, end - start)) + "` is unknown", start);
        }
        push_ident(start, end);
        pos_ = end;
    }

    void raw_identifier() {
        const std::size_t start = pos_;
        const std::size_t name = pos_ + 2;
        const std::size_t end = eat_ident_rest(name + id_start_len(name));
        const std::string_view text = src_.substr(name, end - name);
        // These names stay reserved even with `r#`. The whole name is compared, so `r#selfish`
        // passes.
        if (text == "crate" || text == "self" || text == "super" || text == "Self" || text == "_") {
            std::string message = "`";  // built in steps: g++ 12 warns falsely on "`" + std::string
            message.append(text).append("` cannot be a raw identifier");
            fail(message, start);
        }
        push_ident(start, end);
        pos_ = end;
    }

    // A literal's suffix is any identifier written right after it.
    std::size_t eat_suffix(std::size_t p) const {
        // Returns `p` unchanged when no identifier starts there, so callers can use the result as
        // the literal's end in either case: 2 for `42`, 4 for `42u8`.
        const std::size_t n = id_start_len(p);
        return n ? eat_ident_rest(p + n) : p;
    }

    // Tells a lifetime from a character literal, as both open with the same quote.
    void lifetime_or_char() {
        const std::size_t start = pos_;
        const std::size_t first = pos_ + 1;
        // `'a'` is a char; `'a` (not followed by a quote after the name) a lifetime.
        const bool can_be_lifetime = first < src_.size() && !at(first + char_at(first).length, '\'') &&
                                     (id_start_len(first) || is_digit(byte(first)));
        if (can_be_lifetime) {
            // A digit is no identifier start, so its length of one is given by hand. This lets the
            // number error cover names such as `'1a`.
            const std::size_t end = eat_ident_rest(first + (is_digit(byte(first)) ? 1 : id_start_len(first)));
            // A quote after a longer name, as in `'ab'`, makes it a character literal after all,
            // which then fails for holding more than one codepoint.
            if (!at(end, '\'')) {
                if (is_digit(byte(first))) fail("lifetimes cannot start with a number", start);
                push_punct('\'', start);
                // A lifetime is two tokens, a quote and a name. `push_punct` marks a token Joint
                // only when punctuation follows, so the link to the name is set here.
                current().back().spacing = Spacing::Joint;
                push_ident(first, end);
                pos_ = end;
                return;
            }
        }
        char_literal(start, 0, QuoteMode::Char, LiteralKind::Char);
    }

    // A char or byte literal; `prefix` is the length of `b`.
    void char_literal(std::size_t start, std::size_t prefix, QuoteMode mode, LiteralKind kind) {
        const std::size_t open = start + prefix;
        std::size_t p = open + 1;
        bool terminated = false;
        // One plain character followed by a quote is taken directly. `'/'` depends on this, since
        // the loop below gives up at a slash, and so does `'''`, whose middle quote is then
        // reported as needing an escape.
        if (p < src_.size() && src_[p] != '\\' && at(p + char_at(p).length, '\'')) {
            p += char_at(p).length + 1;
            terminated = true;
        } else {
            while (p < src_.size()) {
                const char c = src_[p];
                if (c == '\'') {
                    ++p;
                    terminated = true;
                    break;
                }
                // Giving up at a slash or at most line ends keeps a stray quote from running on
                // through the rest of the source in search of a partner.
                if (c == '/') break;
                if (c == '\n' && !at(p + 1, '\'')) break;
                if (c == '\\') {
                    // Steps over the backslash and the character after it, so the escaped quote in
                    // `'\''` does not end the literal.
                    ++p;
                    if (p < src_.size()) p += char_at(p).length;
                    continue;
                }
                p += char_at(p).length;
            }
        }
        if (!terminated)
            fail(mode == QuoteMode::Byte ? "unterminated byte constant" : "unterminated character literal",
                 start);
        // Here `p` is past the closing quote, so `p - 1` leaves that quote out of the check.
        check_escapes(start, open + 1, p - 1, mode);
        const std::size_t end = eat_suffix(p);
        push_literal(kind, start, end);
        pos_ = end;
    }

    void quoted_string(std::size_t start, std::size_t prefix, QuoteMode mode, LiteralKind kind) {
        const std::size_t open = start + prefix;
        std::size_t p = open + 1;
        for (;;) {
            if (p >= src_.size()) {
                fail(mode == QuoteMode::Str       ? "unterminated double quote string"
                     : mode == QuoteMode::ByteStr ? "unterminated double quote byte string"
                                                  : "unterminated C string",
                     start);
            }
            const char c = src_[p];
            if (c == '"') break;
            // Just these two escapes can mislead the search for the closing quote. In `"a\\"` the
            // pair of backslashes is skipped as one, so the last quote closes the string. Stepping
            // by bytes works for other text, because a UTF-8 multibyte character contains no ASCII
            // byte.
            if (c == '\\' && (at(p + 1, '\\') || at(p + 1, '"'))) {
                p += 2;
            } else {
                ++p;
            }
        }
        // The content is checked once its end is known, so an unterminated string is reported
        // ahead of a bad escape inside it.
        check_escapes(start, open + 1, p, mode);
        const std::size_t end = eat_suffix(p + 1);
        push_literal(kind, start, end);
        pos_ = end;
    }

    void raw_string(std::size_t start, std::size_t prefix, QuoteMode mode, LiteralKind kind) {
        std::size_t p = start + prefix + 1;  // past the `r`
        const std::size_t hashes_begin = p;
        while (at(p, '#')) ++p;
        const std::size_t hashes = p - hashes_begin;
        // Exactly 255 is still accepted.
        if (hashes > 255) {
            fail("too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, but found " +
                     std::to_string(hashes),
                 start);
        }
        if (p >= src_.size()) fail("unterminated raw string", start);
        if (src_[p] != '"') {
            fail("found invalid character; only `#` is allowed in raw string delimitation: " +
                     shown_char(char_at(p).code_point),
                 p);
        }
        const std::size_t content = p + 1;
        std::size_t close = content;
        for (;;) {
            // A quote closes the string only when at least as many `#` follow it as stood before
            // the opening one. In `r##"a"#b"##` the quote after `a` has one of the two it needs,
            // so the search goes on to the last quote.
            close = src_.find('"', close);
            if (close == std::string_view::npos) fail("unterminated raw string", start);
            std::size_t h = 0;
            while (h < hashes && at(close + 1 + h, '#')) ++h;
            if (h == hashes) break;
            ++close;
        }
        // Raw strings have no escapes, so a scan of the bytes is enough.
        for (std::size_t i = content; i < close; ++i) {
            const unsigned char c = byte(i);
            // A CR before LF is accepted here and dropped by `push_literal`. One right before the
            // closing quote counts as bare.
            if (c == '\r' && !at(i + 1, '\n')) fail("bare CR not allowed in raw string", i);
            if (mode == QuoteMode::ByteStr && c >= 0x80)
                fail("non-ASCII character in raw byte string literal", i);
            if (mode == QuoteMode::CStr && c == 0)
                fail("null characters in C string literals are not supported", i);
        }
        // Skips the closing quote and its hashes before looking for a suffix.
        const std::size_t end = eat_suffix(close + 1 + hashes);
        push_literal(kind, start, end);
        pos_ = end;
    }

    // Checks the text between the quotes as rustc's unescaping does.
    void check_escapes(std::size_t literal_start, std::size_t begin, std::size_t end, QuoteMode mode) const {
        const bool bytes = byte_mode(mode);
        // Counts characters of the value, not bytes; it matters for the single-quoted kinds alone.
        std::size_t count = 0;
        std::size_t p = begin;
        while (p < end) {
            const unsigned char c = byte(p);
            if (c != '\\') {
                const Utf8Char ch = char_at(p);
                const char32_t cp = ch.code_point;
                if (single_quoted(mode) && (cp == '\'' || cp == '\n' || cp == '\r' || cp == '\t')) {
                    fail(std::string(mode == QuoteMode::Byte ? "byte" : "character") +
                             " constant must be escaped: `" + shown_char(cp) + "`",
                         p);
                }
                if (cp == '\r') {
                    // Moves onto the LF without counting, so the next round counts the pair as one
                    // character.
                    if (at(p + 1, '\n') && p + 1 < end) {
                        ++p;  // CRLF reads as LF
                        continue;
                    }
                    fail("bare CR not allowed in string, use `\\r` instead", p);
                }
                if (bytes && cp >= 0x80) {
                    fail(mode == QuoteMode::Byte ? "non-ASCII character in byte literal"
                                                 : "non-ASCII character in byte string literal",
                         p);
                }
                if (mode == QuoteMode::CStr && cp == 0)
                    fail("null characters in C string literals are not supported", p);
                p += ch.length;
                ++count;
                continue;
            }
            // Kept because `p` moves on while the escape is read, and many errors point back at
            // the backslash.
            const std::size_t esc = p;
            if (p + 1 >= end) fail("invalid trailing slash in literal", esc);
            const Utf8Char ech = char_at(p + 1);
            p += 1 + ech.length;
            switch (ech.code_point) {
                case 'n':
                case 'r':
                case 't':
                case '\\':
                case '\'':
                case '"':
                    break;
                case '0':
                    if (mode == QuoteMode::CStr)
                        fail("null characters in C string literals are not supported", esc);
                    break;
                case 'x': {
                    std::uint32_t value = 0;
                    // Exactly two digits are read: `\x41` gives 4 * 16 + 1 = 65, and `"\x4"` ends
                    // too early.
                    for (int k = 0; k < 2; ++k) {
                        if (p >= end) fail("numeric character escape is too short", esc);
                        const Utf8Char d = char_at(p);
                        if (!is_hex_digit(d.code_point)) {
                            fail("invalid character in numeric character escape: `" +
                                     shown_char(d.code_point) + "`",
                                 p);
                        }
                        value = value * 16 + hex_digit_value(d.code_point);
                        p += d.length;
                    }
                    // In text literals `\x` reaches ASCII only; byte and C strings accept values
                    // up to 0xFF.
                    if (!bytes && mode != QuoteMode::CStr && value > 0x7F)
                        fail("out of range hex escape", esc);
                    if (mode == QuoteMode::CStr && value == 0)
                        fail("null characters in C string literals are not supported", esc);
                    break;
                }
                case 'u':
                    p = unicode_escape(esc, p, end, mode);
                    break;
                case '\n':
                case '\r':
                    // A line continuation (LF or CRLF): the newline and the whitespace after it are skipped.
                    if (!single_quoted(mode) && (ech.code_point == '\n' || (at(p, '\n') && p < end))) {
                        while (p < end &&
                               (src_[p] == ' ' || src_[p] == '\t' || src_[p] == '\n' || src_[p] == '\r'))
                            ++p;
                        // Skips the count, as a continuation adds nothing to the string's value.
                        continue;
                    }
                    // Reached in a single-quoted literal, or by a backslash and CR without an LF;
                    // neither is a continuation, so both are unknown escapes.
                    [[fallthrough]];
                default:
                    fail(std::string(bytes ? "unknown byte escape: `" : "unknown character escape: `") +
                             shown_char(ech.code_point) + "`",
                         esc);
            }
            ++count;
        }
        // Exactly one character must remain: `''` counts 0 and `'ab'` counts 2, while a multibyte
        // character or an escape counts 1.
        if (single_quoted(mode)) {
            if (count == 0)
                fail(mode == QuoteMode::Byte ? "empty byte literal" : "empty character literal",
                     literal_start);
            if (count > 1) {
                fail(mode == QuoteMode::Byte ? "byte literal may only contain one byte"
                                             : "character literal may only contain one codepoint",
                     literal_start);
            }
        }
    }

    // `\u{...}`: p is just past the `u`; returns the offset past the closing brace.
    std::size_t unicode_escape(std::size_t esc, std::size_t p, std::size_t end, QuoteMode mode) const {
        if (p >= end || src_[p] != '{') fail("incorrect unicode escape sequence", esc);
        ++p;
        if (p >= end) fail("unterminated unicode escape", esc);
        if (src_[p] == '_') fail("invalid start of unicode escape: `_`", p);
        if (src_[p] == '}') fail("empty unicode escape", esc);
        std::uint32_t value = 0;
        int digits = 0;
        for (;;) {
            if (p >= end) fail("unterminated unicode escape", esc);
            const Utf8Char d = char_at(p);
            if (d.code_point == '}') {
                ++p;
                break;
            }
            if (d.code_point != '_') {
                if (!is_hex_digit(d.code_point)) {
                    fail("invalid character in unicode escape: `" + shown_char(d.code_point) + "`", p);
                }
                // Digits past the sixth are counted but not added. The value therefore stays at or
                // below 0xFFFFFF and cannot overflow, however long the escape is.
                if (++digits <= 6) value = value * 16 + hex_digit_value(d.code_point);
            }
            p += d.length;
        }
        if (digits > 6) fail("overlong unicode escape", esc);
        // Tested after the braces have been read, so a malformed escape in a byte string is
        // reported as malformed first.
        if (byte_mode(mode)) fail("unicode escape in byte string", esc);
        // Surrogates and values above U+10FFFF are not Unicode scalar values, so no Rust `char`
        // can hold them.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            fail("invalid unicode character escape", esc);
        if (mode == QuoteMode::CStr && value == 0)
            fail("null characters in C string literals are not supported", esc);
        return p;
    }

    // Moves `p` past digits and underscores but counts digits alone, so `0b_` counts zero and is
    // refused as having no digits.
    std::size_t eat_decimal_digits(std::size_t& p) const {
        std::size_t digits = 0;
        while (p < src_.size()) {
            const unsigned char c = byte(p);
            if (is_digit(c)) {
                ++digits;
            } else if (c != '_') {
                break;
            }
            ++p;
        }
        return digits;
    }

    std::size_t eat_hex_digits(std::size_t& p) const {
        std::size_t digits = 0;
        while (p < src_.size()) {
            const unsigned char c = byte(p);
            if (is_hex_digit(c)) {
                ++digits;
            } else if (c != '_') {
                break;
            }
            ++p;
        }
        return digits;
    }

    // Follows rustc: the digits are taken greedily in the radix's digit class, then
    // `.` makes a float only when no `.` or identifier follows it (`1..2`, `1.foo()`).
    void number() {
        const std::size_t start = pos_;
        // The caller has seen the first digit, so scanning starts after it; for a leading `0` this
        // is where a radix letter would stand.
        std::size_t p = pos_ + 1;
        int base = 10;
        bool empty_int = false;
        if (src_[start] == '0') {
            const unsigned char c = byte(p);
            if (c == 'b' || c == 'o') {
                base = c == 'b' ? 2 : 8;
                ++p;
                // Takes all decimal digits even in base 2 or 8, so `0b12` stays one token whose
                // `2` can be reported, instead of splitting in two.
                empty_int = eat_decimal_digits(p) == 0;
            } else if (c == 'x') {
                base = 16;
                ++p;
                empty_int = eat_hex_digits(p) == 0;
            } else if (is_digit(c) || c == '_') {
                // A leading zero without a radix letter changes nothing: `007` is a decimal
                // literal.
                eat_decimal_digits(p);
            }
        } else {
            eat_decimal_digits(p);
        }

        bool is_float = false;
        bool empty_exponent = false;
        if (!empty_int) {
            if (at(p, '.') && !at(p + 1, '.') && !id_start_len(p + 1)) {
                is_float = true;
                ++p;
                // A point may end the number, as in `1.`; an exponent after a point is looked for
                // only when a digit follows the point.
                if (is_digit(byte(p))) {
                    eat_decimal_digits(p);
                    if (at(p, 'e') || at(p, 'E')) {
                        ++p;
                        empty_exponent = !eat_exponent(p);
                    }
                }
            } else if (at(p, 'e') || at(p, 'E')) {
                is_float = true;
                ++p;
                empty_exponent = !eat_exponent(p);
            }
        }
        // Marks where the number ends and its suffix begins.
        const std::size_t digits_end = p;
        const std::size_t end = eat_suffix(p);

        if (empty_int) fail("no valid digits found for number", start);
        if (empty_exponent) fail("expected at least one digit in exponent", start);
        // Must precede the digit check below, which expects nothing but digits and underscores up
        // to `digits_end`.
        if (is_float && base != 10) {
            fail(base == 2   ? "binary float literal is not supported"
                 : base == 8 ? "octal float literal is not supported"
                             : "hexadecimal float literal is not supported",
                 start);
        }
        if (base == 2 || base == 8) {
            // Starts past the two-character radix prefix. In `0o18` the `8` at offset 3 is not
            // below the base, so the error points there.
            for (std::size_t i = start + 2; i < digits_end; ++i) {
                const unsigned char c = byte(i);
                if (c != '_' && static_cast<int>(c - '0') >= base) {
                    fail("invalid digit for a base " + std::to_string(base) + " literal", i);
                }
            }
        }
        // `1f32` reads as a float whose digits have no point, as rustc and syn read it.
        const std::string_view suffix = src_.substr(digits_end, end - digits_end);
        if (!is_float && base == 10 && (suffix == "f32" || suffix == "f64")) is_float = true;
        push_literal(is_float ? LiteralKind::Float : LiteralKind::Integer, start, end);
        pos_ = end;
    }

    // Takes an optional sign, then needs at least one digit: `1e+` is refused, `1e-3` passes.
    bool eat_exponent(std::size_t& p) const {
        if (at(p, '+') || at(p, '-')) ++p;
        return eat_decimal_digits(p) > 0;
    }
};

}  // namespace

std::variant<Lexed, LexError> lex(std::string_view source, SpanMode mode) {
    try {
        return Lexer(source, mode).run();
    } catch (Failure& f) {
        // Caught by non-const reference so that the message can be moved out instead of copied.
        return std::move(f.error);
    }
}

// Takes a byte offset; one past the end is treated as the end of the source. Lines are added per
// LF before the offset.
LineColumn line_column(std::string_view source, std::uint32_t offset) {
    const std::size_t end = std::min<std::size_t>(offset, source.size());
    LineColumn lc;
    std::size_t line_start = 0;
    for (std::size_t p = 0; p < end;) {
        const void* nl = std::memchr(source.data() + p, '\n', end - p);
        if (!nl) break;
        p = static_cast<std::size_t>(static_cast<const char*>(nl) - source.data()) + 1;
        line_start = p;
        ++lc.line;
    }
    for (std::size_t p = line_start; p < end; ++p) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the column
        // counts characters. With `a`, LF, `é`, `=`, offset 4 is the `=`: one line is added, and
        // bytes 2 and 3 add one column.
        if ((static_cast<unsigned char>(source[p]) & 0xC0) != 0x80) ++lc.column;
    }
    return lc;
}

}  // namespace kem
