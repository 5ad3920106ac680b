/*
 * Reads Rust literals out of source text and writes strings and bytes back as literals. On the
 * reading side, scan() tells the form by its first characters, delimits the body, checks the
 * suffix and runs unescape() once as a check; the public readers call it first and then decode the
 * body it found, so text that rustc would refuse yields no value. On the writing side, the write_
 * functions fill a buffer that the caller has sized, and the quote_ functions allocate that buffer
 * and trim it to the length written. No state is kept between calls.
 */
#include "tokens/literal.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "blocks.hpp"

namespace kem {

namespace {

// A count of exactly 255 still passes; scan_raw refuses only what goes beyond it.
constexpr std::size_t kMaxRawHashes = 255;  // rustc's limit for `r#…#"…"#…#`

// The wording is that of Rust's own integer parse errors, which integer_literal_value hands back
// in place of a number.
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kEmpty = "cannot parse integer from empty string";

// How the body of a quoted literal is read: what it may hold raw and which escapes it knows.
enum class Mode { Char, Byte, Str, ByteStr, CStr, RawStr, RawByteStr, RawCStr };

bool is_raw(Mode m) { return m == Mode::RawStr || m == Mode::RawByteStr || m == Mode::RawCStr; }
// Concerns characters written raw in the source. Byte forms refuse them even when raw, while C
// strings take them and store their UTF-8 bytes.
bool allows_non_ascii(Mode m) { return m != Mode::Byte && m != Mode::ByteStr && m != Mode::RawByteStr; }
// Tells where `\x80` to `\xff` may be written. Char and string literals stop at `\x7f`, because
// there the escape names a character and not a byte.
bool allows_high_bytes(Mode m) { return m == Mode::Byte || m == Mode::ByteStr || m == Mode::CStr; }
bool allows_unicode_escapes(Mode m) { return m == Mode::Char || m == Mode::Str || m == Mode::CStr; }
bool is_c_string(Mode m) { return m == Mode::CStr || m == Mode::RawCStr; }
bool is_single(Mode m) { return m == Mode::Char || m == Mode::Byte; }

// What the scanner found: the kind, the body between the quotes (or the digits of an
// integer, without radix prefix and suffix) and the reading mode of a quoted body.
struct Scanned {
    LiteralKind kind = LiteralKind::Str;
    // A view into the text given to scan(), so it is usable only as long as that text lives.
    std::string_view body;
    // Has meaning only for quoted kinds; for numbers it keeps its default and is not read.
    Mode mode = Mode::Str;
    unsigned base = 10;
    bool negative = false;
};

// The code point at s[i] of valid UTF-8, or 0 past the end (rustc's EOF_CHAR).
char32_t at(std::string_view s, std::size_t i) { return i < s.size() ? decode_utf8(s, i).code_point : 0; }
// Needs i inside the text and on a character boundary; the loops that advance by it rely on scan()
// having refused invalid UTF-8 first.
std::size_t width(std::string_view s, std::size_t i) { return decode_utf8(s, i).length; }

bool is_id_start(char32_t c) { return c == U'_' || is_xid_start(c); }

// A literal suffix takes the rest of the text: one identifier (not raw).
bool is_suffix(std::string_view s) {
    // No suffix is the common case and is acceptable. Otherwise every character up to the end must
    // fit, so `"a"_x` passes and `"a" ` with a trailing space does not.
    if (s.empty()) return true;
    for (std::size_t i = 0; i < s.size(); i += width(s, i)) {
        const char32_t c = at(s, i);
        if (!(i == 0 ? is_id_start(c) : is_xid_continue(c))) return false;
    }
    return true;
}

// Returns -1 for a character that is no hex digit, which callers test before using the value. Both
// letter cases are accepted.
int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// Source text holds CRLF as LF: the compiler normalizes line ends before it lexes.
std::string normalize_crlf(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Only the CR of a CRLF pair is dropped. A lone CR stays in the text so that unescape can
        // refuse it.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        out += body[i];
    }
    return out;
}

void append_unit(std::string& out, char32_t c, Mode m) {
    // Byte modes hold bytes; the others hold characters, written as UTF-8.
    if (m == Mode::Byte || m == Mode::ByteStr || m == Mode::RawByteStr || c < 0x80) {
        out += static_cast<char>(c);
    } else {
        append_utf8(out, c);
    }
}

// One escape after its backslash, at src[i]; advances i. `byte_value` is set for `\x` in
// byte modes, whose value is a byte rather than a character.
bool scan_escape(std::string_view src, std::size_t& i, Mode m, char32_t& value, bool& byte_value) {
    // Cleared on each call, so only a high `\x` escape leaves it set. On false, i and value may be
    // partly updated, and the caller gives up at once.
    byte_value = false;
    if (i >= src.size()) return false;
    const char c = src[i++];
    switch (c) {
        case '"':
            value = U'"';
            return true;
        case 'n':
            value = U'\n';
            return true;
        case 'r':
            value = U'\r';
            return true;
        case 't':
            value = U'\t';
            return true;
        case '\\':
            value = U'\\';
            return true;
        case '\'':
            value = U'\'';
            return true;
        case '0':
            value = 0;
            return true;
        case 'x': {
            if (i + 2 > src.size()) return false;
            const int hi = hex_value(static_cast<unsigned char>(src[i]));
            const int lo = hex_value(static_cast<unsigned char>(src[i + 1]));
            if (hi < 0 || lo < 0) return false;
            i += 2;
            // Two digits are required, so the range is 0 to 255: `\x41` gives 4 * 16 + 1 = 65, the
            // letter A.
            value = static_cast<char32_t>(hi * 16 + lo);
            if (value >= 0x80) {
                if (!allows_high_bytes(m)) return false;
                // Lets a C string keep `\xff` as the single byte FF. Sent through append_unit it
                // would become the two bytes C3 BF, the UTF-8 form of U+00FF.
                byte_value = true;
            }
            return true;
        }
        case 'u': {
            if (i >= src.size() || src[i] != '{') return false;
            ++i;
            if (i >= src.size() || src[i] == '_' || src[i] == '}') return false;
            std::uint32_t v = 0;
            int digits = 0;
            for (;;) {
                if (i >= src.size()) return false;
                const char d = src[i++];
                if (d == '_') continue;
                if (d == '}') break;
                const int h = hex_value(static_cast<unsigned char>(d));
                if (h < 0) return false;
                // Underscores do not count towards the six digits. The limit also keeps v at or
                // below 0xFFFFFF, so the 32-bit accumulation cannot overflow.
                if (++digits > 6) return false;
                v = v * 16 + static_cast<std::uint32_t>(h);
            }
            if (!allows_unicode_escapes(m)) return false;
            // Surrogates and values past U+10FFFF are not Rust characters and have no valid UTF-8
            // form.
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
            value = v;
            return true;
        }
        default:
            return false;
    }
}

// The value of a quoted body as rustc reads it; false on anything rustc refuses.
bool unescape(std::string_view raw_body, Mode m, std::string& out) {
    // Done before anything else so that a backslash followed by CRLF is seen as a line
    // continuation, and a CRLF inside the body counts as one newline. The copy must outlive src,
    // which views it.
    const std::string body = normalize_crlf(raw_body);
    const std::string_view src = body;
    std::size_t units = 0;
    for (std::size_t i = 0; i < src.size();) {
        const Utf8Char ch = decode_utf8(src, i);
        char32_t c = ch.code_point;
        bool byte_value = false;
        if (!is_raw(m) && c == U'\\') {
            ++i;
            // Char and byte literals have no line continuation; there the newline reaches
            // scan_escape, which knows no such escape and fails.
            if (!is_single(m) && i < src.size() && src[i] == '\n') {
                // Line continuation: the newline and the whitespace after it are skipped.
                while (i < src.size() &&
                       (src[i] == ' ' || src[i] == '\t' || src[i] == '\n' || src[i] == '\r'))
                    ++i;
                // A continuation adds no output and no unit.
                continue;
            }
            if (!scan_escape(src, i, m, c, byte_value)) return false;
        } else {
            i += ch.length;
            // Applies to raw forms too. CRLF pairs are already gone, so this CR stands alone; in
            // an escaped form the author of the literal has to write `\r`.
            if (c == U'\r') return false;
            if (is_single(m) && (c == U'\n' || c == U'\t' || c == U'\'')) return false;
            if (c >= 0x80 && !allows_non_ascii(m)) return false;
        }
        // Checked after escapes are resolved, so a raw NUL, `\0` and `\x00` are all refused in a C
        // string, which could not hold them before its terminator.
        if (is_c_string(m) && c == 0) return false;
        if (byte_value) {
            out += static_cast<char>(c);
        } else {
            append_unit(out, c, m);
        }
        ++units;
    }
    // A char or byte literal holds exactly one unit: `''` has none and `'ab'` has two, and both
    // fail here, whereas `'\n'` counts as one.
    return !is_single(m) || units == 1;
}

// The body of a `"…"` literal whose opening quote is at s[open]; sets `end` past the closing quote.
bool scan_quoted(std::string_view s, std::size_t open, std::string_view& body, std::size_t& end) {
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            body = s.substr(open + 1, i - open - 1);
            end = i + 1;
            return true;
        }
        // Steps over an escaped quote or backslash so that it cannot be taken for the end. In
        // `"a\\"` the two backslashes are consumed as a pair and the last quote closes. Other
        // escapes are left for unescape to judge.
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
    }
    return false;
}

// A raw body: s[p] is the first `#` or the opening quote.
bool scan_raw(std::string_view s, std::size_t p, std::string_view& body, std::size_t& end) {
    std::size_t hashes = 0;
    for (; p < s.size() && s[p] == '#'; ++p) ++hashes;
    // A raw identifier such as `r#foo` also gets this far and fails here, since no quote follows
    // its hashes.
    if (hashes > kMaxRawHashes || p >= s.size() || s[p] != '"') return false;
    const std::size_t start = p + 1;
    for (std::size_t i = start; i < s.size(); ++i) {
        if (s[i] != '"') continue;
        std::size_t n = 0;
        while (n < hashes && i + 1 + n < s.size() && s[i + 1 + n] == '#') ++n;
        // A quote with too few hashes belongs to the body: in `r##"a"#b"##` the second quote has
        // one hash and is passed over, and the third has two and closes. Surplus hashes are not
        // counted and then fail as a suffix.
        if (n == hashes) {
            body = s.substr(start, i - start);
            end = i + 1 + hashes;
            return true;
        }
    }
    return false;
}

// The body of a `'…'` literal whose opening quote is at s[open], delimited as rustc does.
bool scan_single_quoted(std::string_view s, std::size_t open, std::string_view& body, std::size_t& end) {
    std::size_t i = open + 1;
    // Tries one whole character followed by a quote first. This accepts `'/'`, which the loop
    // below would refuse, and delimits `'''` with a quote as its body, which unescape then
    // refuses.
    if (i < s.size() && s[i] != '\\') {
        const std::size_t next = i + width(s, i);
        if (next < s.size() && s[next] == '\'') {
            body = s.substr(i, next - i);
            end = next + 1;
            return true;
        }
    }
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            body = s.substr(open + 1, i - open - 1);
            end = i + 1;
            return true;
        }
        // Past the one-character form, a slash or a newline ends the search, so an unclosed quote
        // does not run on through the text that follows. A newline directly before the closing
        // quote is still delimited, and unescape refuses it.
        if (c == '/') return false;
        if (c == '\n' && !(i + 1 < s.size() && s[i + 1] == '\'')) return false;
        if (c == '\\') {
            // The character after a backslash is skipped along with it, so the quote in `'\''`
            // does not close the literal.
            ++i;
            if (i >= s.size()) return false;
        }
        i += width(s, i);
    }
    return false;
}

// Returns the position after the run of digits and underscores. `any` tells whether a real digit
// was among them, so `0x_` can be told from `0x_1`.
std::size_t eat_digits(std::string_view s, std::size_t p, bool hex, bool& any) {
    any = false;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        if (c == '_') continue;
        const bool digit = hex ? hex_value(static_cast<unsigned char>(c)) >= 0 : (c >= '0' && c <= '9');
        if (!digit) break;
        any = true;
    }
    return p;
}

// A numeric literal at s[p] (a digit), read as rustc's lexer reads it.
std::optional<Scanned> scan_number(std::string_view s, std::size_t p) {
    Scanned r;
    r.kind = LiteralKind::Integer;
    bool any = false;
    std::size_t digits_begin = p;
    if (s[p] == '0' && p + 1 < s.size() && (s[p + 1] == 'b' || s[p + 1] == 'o' || s[p + 1] == 'x')) {
        r.base = s[p + 1] == 'b' ? 2 : s[p + 1] == 'o' ? 8 : 16;
        digits_begin = p + 2;
        // Binary and octal take all decimal digits here, so that `0b12` is caught by the check
        // against the base below and the 2 is not read as part of a suffix.
        p = eat_digits(s, digits_begin, r.base == 16, any);
        if (!any) return std::nullopt;  // "no valid digits found for number"
    } else {
        p = eat_digits(s, p, false, any);
    }
    // Fixed before a fraction or exponent moves p, because an integer's body must end here, ahead
    // of the suffix.
    std::size_t digits_end = p;
    bool is_float = false;
    const auto eat_exponent = [&]() {
        ++p;  // the `e`
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        bool exp_digits = false;
        p = eat_digits(s, p, false, exp_digits);
        return exp_digits;
    };
    // A point belongs to the number unless another point or an identifier follows, as in the range
    // `1..2` or the method call `1.max`. At the end of the text at() gives 0, so `1.` is a float.
    // When the point is not taken, it is left over and fails as a suffix.
    if (p < s.size() && s[p] == '.' && at(s, p + 1) != U'.' && !is_id_start(at(s, p + 1))) {
        is_float = true;
        ++p;
        if (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            p = eat_digits(s, p, false, any);
            if (p < s.size() && (s[p] == 'e' || s[p] == 'E') && !eat_exponent()) return std::nullopt;
        }
    } else if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        is_float = true;
        if (!eat_exponent()) return std::nullopt;  // "expected at least one digit in exponent"
    }
    if (is_float && r.base != 10) return std::nullopt;  // no binary, octal or hexadecimal floats
    // p now stands after the digits, fraction and exponent, so for `2.5e3f64` the suffix is `f64`
    // and the body `2.5e3`.
    const std::string_view suffix = s.substr(p);
    if (!is_suffix(suffix)) return std::nullopt;
    if (!is_float && r.base < 10) {
        for (std::size_t i = digits_begin; i < digits_end; ++i) {
            if (s[i] != '_' && static_cast<unsigned>(s[i] - '0') >= r.base) return std::nullopt;
        }
    }
    // As syn reads them: `1f32` is a float whose digits happen to have no point.
    if (!is_float && r.base == 10 && (suffix == "f32" || suffix == "f64")) is_float = true;
    if (is_float) {
        r.kind = LiteralKind::Float;
        r.body = s.substr(digits_begin, p - digits_begin);
    } else {
        r.body = s.substr(digits_begin, digits_end - digits_begin);
    }
    return r;
}

// Accepts the text only if it is one literal from end to end. Validating the UTF-8 up front is
// what allows the helpers to step through it by character width.
std::optional<Scanned> scan(std::string_view text) {
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    std::size_t p = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        p = 1;
        // A minus sign goes with numbers only, and with no space between; `-"a"` and `- 1` are
        // refused.
        if (p >= text.size() || text[p] < '0' || text[p] > '9') return std::nullopt;
    }
    if (text[p] >= '0' && text[p] <= '9') {
        auto r = scan_number(text, p);
        if (r) r->negative = negative;
        return r;
    }

    Scanned r;
    std::size_t end = 0;
    // Gives NUL past the end, which matches none of the characters tested, so short texts such as
    // `b` or `br` fall through with ok still false.
    const auto next = [&](std::size_t k) { return p + k < text.size() ? text[p + k] : '\0'; };
    bool ok = false;
    if (text[p] == '"') {
        r.kind = LiteralKind::Str;
        r.mode = Mode::Str;
        ok = scan_quoted(text, p, r.body, end);
    } else if (text[p] == '\'') {
        r.kind = LiteralKind::Char;
        r.mode = Mode::Char;
        ok = scan_single_quoted(text, p, r.body, end);
    } else if (text[p] == 'r' && (next(1) == '"' || next(1) == '#')) {
        r.kind = LiteralKind::RawStr;
        r.mode = Mode::RawStr;
        ok = scan_raw(text, p + 1, r.body, end);
    } else if (text[p] == 'b' && next(1) == '"') {
        r.kind = LiteralKind::ByteStr;
        r.mode = Mode::ByteStr;
        ok = scan_quoted(text, p + 1, r.body, end);
    } else if (text[p] == 'b' && next(1) == '\'') {
        r.kind = LiteralKind::Byte;
        r.mode = Mode::Byte;
        ok = scan_single_quoted(text, p + 1, r.body, end);
    } else if (text[p] == 'b' && next(1) == 'r' && (next(2) == '"' || next(2) == '#')) {
        r.kind = LiteralKind::RawByteStr;
        r.mode = Mode::RawByteStr;
        ok = scan_raw(text, p + 2, r.body, end);
    } else if (text[p] == 'c' && next(1) == '"') {
        r.kind = LiteralKind::CStr;
        r.mode = Mode::CStr;
        ok = scan_quoted(text, p + 1, r.body, end);
    } else if (text[p] == 'c' && next(1) == 'r' && (next(2) == '"' || next(2) == '#')) {
        r.kind = LiteralKind::RawCStr;
        r.mode = Mode::RawCStr;
        ok = scan_raw(text, p + 2, r.body, end);
    }
    // `end` is set only on success, so ok has to be tested first.
    if (!ok || !is_suffix(text.substr(end))) return std::nullopt;
    std::string ignored;
    // The value is thrown away: this run makes classification as strict as reading, so `"\q"` has
    // no kind at all.
    if (!unescape(r.body, r.mode, ignored)) return std::nullopt;
    return r;
}

// The escapes that string literals and `{:?}` share; false for any other character.
bool append_short_escape(std::string& out, char32_t c) {
    switch (c) {
        case U'"':
            out += "\\\"";
            return true;
        case U'\\':
            out += "\\\\";
            return true;
        case U'\n':
            out += "\\n";
            return true;
        case U'\r':
            out += "\\r";
            return true;
        case U'\t':
            out += "\\t";
            return true;
        case 0:
            out += "\\0";
            return true;
        default:
            return false;
    }
}

void append_unicode_escape(std::string& out, char32_t c) {
    static const char* const kHex = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    out += "\\u{";
    out += digits;
    out += '}';
}

// These characters reorder the text around them when displayed, so they are written as escapes.
bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::optional<LiteralKind> classify_literal(std::string_view source_text) {
    const auto r = scan(source_text);
    if (!r) return std::nullopt;
    return r->kind;
}

// Gives the text for plain and raw strings only; a char, byte or C string yields nothing.
std::optional<std::string> string_literal_value(std::string_view source_text) {
    const auto r = scan(source_text);
    if (!r || (r->kind != LiteralKind::Str && r->kind != LiteralKind::RawStr)) return std::nullopt;
    std::string out;
    if (!unescape(r->body, r->mode, out)) return std::nullopt;
    return out;
}

// Takes C strings as well as byte strings. The result holds just the bytes written in the literal,
// with no closing NUL added for a C string.
std::optional<std::string> byte_string_literal_value(std::string_view source_text) {
    const auto r = scan(source_text);
    if (!r) return std::nullopt;
    switch (r->kind) {
        case LiteralKind::ByteStr:
        case LiteralKind::RawByteStr:
        case LiteralKind::CStr:
        case LiteralKind::RawCStr:
            break;
        default:
            return std::nullopt;
    }
    std::string out;
    if (!unescape(r->body, r->mode, out)) return std::nullopt;
    return out;
}

// Holds either the value or an error message. The suffix is accepted but not applied, so `300u8`
// gives 300; the range checked is that of 64 bits.
std::variant<std::uint64_t, std::string> integer_literal_value(std::string_view source_text, bool negative) {
    if (source_text.empty()) return std::string(kEmpty);
    const auto r = scan(source_text);
    // Like `u64::from_str` of the literal's decimal digits: a sign is an invalid digit,
    // whatever follows it, and so is anything that is no integer literal.
    if (!r || r->kind != LiteralKind::Integer || negative || r->negative) return std::string(kInvalidDigit);
    std::uint64_t value = 0;
    for (const char c : r->body) {
        if (c == '_') continue;
        // scan() has let through only digits of the right base and underscores, so hex_value does
        // not return -1 here.
        const auto digit = static_cast<std::uint64_t>(hex_value(static_cast<unsigned char>(c)));
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10
        // with value 1844674407370955161, a next digit 5 gives the limit 1844674407370955161 and
        // passes, reaching the 64-bit maximum; a digit 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - digit) / r->base) return std::string(kTooLarge);
        value = value * r->base + digit;
    }
    return value;
}

namespace {

// Eight bytes that a string literal holds as they are: printable ASCII
// other than `"` and `\\`. Most text is, so it is copied a word at a time.
bool plain_word(std::uint64_t w) {
    using blocks::kHigh;
    using blocks::kOnes;
    // A byte of 0x80 or more, then (ASCII from here on, so nothing carries
    // across bytes) one below 0x20 or of 0x7F, or one that needs a backslash.
    const std::uint64_t outside = (w | (w - kOnes * 0x20) | (w + kOnes * 0x01)) & kHigh;
    // Taken for one byte: 0x1F - 0x20 wraps to 0xFF and 0x7F + 1 is 0x80, both with the top bit
    // set, while a space gives 0x00 and 0x21 and passes.
    return !(outside | blocks::byte_is(w, '"') | blocks::byte_is(w, '\\'));
}

// Returns the new write position and does no bounds check; the room must have been reserved by the
// caller.
char* put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

char* put_unicode_escape(char* out, char32_t c) {
    static const char* const kHex = "0123456789abcdef";
    out = put(out, "\\u{");
    // Six hex digits cover the highest code point, so the search for the first nonzero one starts
    // at bit 20. For 0x202E it stops at shift 12 and writes `202e`. It also stops at shift 0, so
    // at least one digit is written.
    int shift = 20;
    while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) *out++ = kHex[(c >> shift) & 0xF];
    *out++ = '}';
    return out;
}

char* put_utf8(char* out, char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return put(out, s);
}

}  // namespace

char* write_string_literal(char* out, std::string_view value) {
    *out++ = '"';
    const char* p = value.data();
    const char* const end = p + value.size();
    while (p != end) {
#if KEM_BLOCKS_VECTOR
        // The room for the literal reaches far past a block of the value.
        if (end - p >= 16) {
            using blocks::splat;
            const blocks::Block v = blocks::load(p);
            const unsigned special =
                blocks::bits((v == splat('"')) | (v == splat('\\')) | (v < splat(0x20)) | (v >= splat(0x7F)));
            // Copies the whole block before looking at the result. If a special byte is in it, out
            // advances only over the plain bytes before that one, and the rest is overwritten by
            // what follows.
            std::memcpy(out, p, 16);
            if (!special) {
                out += 16;
                p += 16;
                continue;
            }
            // The lowest set bit marks the first special byte. The steps below then handle that
            // byte alone, and the loop comes back to whole blocks after it.
            const int plain = std::countr_zero(special);
            out += plain;
            p += plain;
        }
#endif
        // Serves the last stretch of under 16 bytes, and the whole value where vector blocks are
        // not compiled in.
        if (end - p >= 8 && plain_word(blocks::load_word(p))) {
            std::memcpy(out, p, 8);
            out += 8;
            p += 8;
            continue;
        }
        const auto b = static_cast<unsigned char>(*p);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            *out++ = *p++;
            continue;
        }
        // The fast paths pass over ASCII only, so p stands at the start of a character, or of an
        // invalid sequence, whenever decoding begins.
        const std::size_t i = static_cast<std::size_t>(p - value.data());
        const Utf8Char ch = decode_utf8(value, i);
        const char32_t c = ch.valid ? ch.code_point : char32_t{0xFFFD};
        // rustc refuses controls and bidi controls written raw; invalid bytes go as U+FFFD.
        std::string escape;
        if (append_short_escape(escape, c)) {
            out = put(out, escape);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c)) {
            out = put_unicode_escape(out, c);
        } else if (ch.valid) {
            out = put(out, value.substr(i, ch.length));
        } else {
            out = put_utf8(out, c);
        }
        p += ch.length;
    }
    *out++ = '"';
    return out;
}

std::string quote_string(std::string_view value) {
    // Allocates for the worst case, writes in place, then shrinks to the real length; an empty
    // value gives just the two quotes.
    std::string out(string_literal_room(value.size()), '\0');
    out.resize(static_cast<std::size_t>(write_string_literal(out.data(), value) - out.data()));
    return out;
}

// Works byte by byte without decoding, so any input is representable. A byte takes up to four
// characters, with three more for the `b` and the quotes; a newline becomes `\x0A`, not a short
// escape.
char* write_byte_string_literal(char* out, std::string_view bytes) {
    static const char* const kHex = "0123456789ABCDEF";
    *out++ = 'b';
    *out++ = '"';
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            *out++ = '\\';
            *out++ = ch;
        } else if (b >= 0x20 && b < 0x7F) {
            *out++ = ch;
        } else {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[b >> 4];
            *out++ = kHex[b & 0xF];
        }
    }
    *out++ = '"';
    return out;
}

std::string quote_byte_string(std::string_view bytes) {
    std::string out(byte_string_literal_room(bytes.size()), '\0');
    out.resize(static_cast<std::size_t>(write_byte_string_literal(out.data(), bytes) - out.data()));
    return out;
}

// Formats text as Rust's `{:?}` does, for display and not for source: invalid bytes appear one by
// one as `\xFF`, where write_string_literal would put U+FFFD.
std::string debug_str(std::string_view value) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const Utf8Char ch = decode_utf8(value, i);
        if (!ch.valid) {
            for (std::size_t k = 0; k < ch.length; ++k) {
                const auto b = static_cast<unsigned char>(value[i + k]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
            i += ch.length;
            continue;
        }
        const char32_t c = ch.code_point;
        // Appends to out itself when it returns true, so the empty branch is complete; the order
        // matters because quotes and backslashes must get their short form.
        if (append_short_escape(out, c)) {
            // done
        } else if (is_debug_escaped(c)) {
            append_unicode_escape(out, c);
        } else {
            out.append(value.substr(i, ch.length));
        }
        i += ch.length;
    }
    out += '"';
    return out;
}

}  // namespace kem
