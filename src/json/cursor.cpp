#include "json/cursor.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "json/rust_text.hpp"
#include "tokens/tokens.hpp"

namespace kem::json::detail {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end a plain run inside a string.
const std::array<bool, 256>& string_stops() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (std::size_t c = 0; c < 0x20; ++c) t[c] = true;
        t['"'] = true;
        t['\\'] = true;
        return t;
    }();
    return table;
}

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int Cursor::skip_whitespace() {
    while (index_ != doc_.size() && is_whitespace(doc_[index_])) ++index_;
    peeked_ = false;
    return peek();
}

LineColumn line_column(std::string_view document, std::size_t offset) {
    const std::string_view before = document.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
    return {line, column};
}

void Cursor::fail(std::string_view message) const {
    // Lines and columns are only needed here, so they are counted here and
    // the hot path pays nothing for them. A byte counts once looked at, so
    // the position is that of the last byte seen.
    const std::size_t seen = index_ + (peeked_ ? 1 : 0);
    LineColumn at = line_column(doc_, seen);
    at.column -= 1;
    std::string text(message);
    text += " at line ";
    text += std::to_string(at.line);
    text += " column ";
    text += std::to_string(at.column);
    throw Failure{std::move(text), std::string(message), at.line, at.column};
}

void Cursor::enter_nesting() {
    if (--remaining_depth_ == 0) fail("recursion limit exceeded");
}

void Cursor::expect_ident(std::string_view rest) {
    for (const char expected : rest) {
        const int c = next();
        if (c == kEof) fail("EOF while parsing a value");
        if (c != static_cast<unsigned char>(expected)) fail("expected ident");
    }
}

void Cursor::expect_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
        eat();
        return;
    }
    fail(c == kEof ? "EOF while parsing an object" : "expected `:`");
}

void Cursor::read_string(std::string& out) {
    const auto& stops = string_stops();
    out.clear();
    for (;;) {
        const std::size_t run = index_;
        while (index_ != doc_.size() && !stops[static_cast<unsigned char>(doc_[index_])]) ++index_;
        out.append(doc_.data() + run, index_ - run);
        peeked_ = false;
        const int c = next();
        if (c == kEof) fail("EOF while parsing a string");
        if (c == '"') break;
        if (c == '\\') {
            read_escape(out);
        } else {
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }
    // Checked once the string is whole, so the position is its closing quote.
    if (!is_valid_utf8(out)) fail("invalid unicode code point");
}

void Cursor::read_escape(std::string& out) {
    const int c = next();
    switch (c) {
        case kEof:
            fail("EOF while parsing a string");
        case '"':
            out += '"';
            return;
        case '\\':
            out += '\\';
            return;
        case '/':
            out += '/';
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            fail("invalid escape");
    }
    const std::uint16_t first = read_hex4();
    // serde_json words a lone trailing surrogate like a lone leading one.
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
        kem::append_utf8(out, first);
        return;
    }
    for (const char expected : std::string_view("\\u")) {
        const int d = peek();
        if (d == kEof) fail("EOF while parsing a string");
        eat();
        if (d != static_cast<unsigned char>(expected)) fail("unexpected end of hex escape");
    }
    const std::uint16_t second = read_hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
    kem::append_utf8(out,
                     0x10000 + ((std::uint32_t{first} - 0xD800) << 10) + (std::uint32_t{second} - 0xDC00));
}

std::uint16_t Cursor::read_hex4() {
    // All four bytes are read before any is judged, as serde_json does.
    std::array<int, 4> digits{};
    for (int& d : digits) {
        d = next();
        if (d == kEof) fail("EOF while parsing a string");
    }
    unsigned value = 0;
    for (const int d : digits) {
        const int v = hex_value(d);
        if (v < 0) fail("invalid escape");
        value = value * 16 + static_cast<unsigned>(v);
    }
    return static_cast<std::uint16_t>(value);
}

Number Cursor::read_number(bool negative) { return scan_number(negative, false); }

Number Cursor::scan_number(bool negative, bool skipping) {
    const char* const eof_message = skipping ? "invalid number" : "EOF while parsing a value";
    const std::size_t begin = index_ - (negative ? 1 : 0);
    bool nonzero = false;

    const int lead = next();
    if (lead == kEof) fail(eof_message);
    if (lead == '0') {
        if (is_digit(peek())) fail("invalid number");
    } else if (is_digit(lead)) {
        nonzero = true;
        while (is_digit(peek())) eat();
    } else {
        fail("invalid number");
    }

    bool integral = true;
    if (peek() == '.') {
        integral = false;
        eat();
        if (!is_digit(peek())) fail(skipping || peek() != kEof ? "invalid number" : eof_message);
        for (int c = peek(); is_digit(c); c = peek()) {
            nonzero = nonzero || c != '0';
            eat();
        }
    }

    bool vanishes = false;  // an exponent too negative for i32: the value is ±0
    const int e = peek();
    if (e == 'e' || e == 'E') {
        integral = false;
        eat();
        bool positive_exponent = true;
        const int sign = peek();
        if (sign == '+' || sign == '-') {
            positive_exponent = sign == '+';
            eat();
        }
        const int first = next();
        if (first == kEof) fail(eof_message);
        if (!is_digit(first)) fail("invalid number");
        std::int64_t exponent = first - '0';
        for (int c = peek(); is_digit(c); c = peek()) {
            eat();
            if (skipping || vanishes) continue;
            exponent = exponent * 10 + (c - '0');
            if (exponent > std::numeric_limits<std::int32_t>::max()) {
                if (nonzero && positive_exponent) fail("number out of range");
                vanishes = true;
            }
        }
    }

    Number n;
    if (skipping) return n;
    const char* const first = doc_.data() + begin;
    const char* const last = doc_.data() + index_;
    if (integral) {
        std::uint64_t magnitude = 0;
        const char* digits = first + (negative ? 1 : 0);
        if (std::from_chars(digits, last, magnitude).ec == std::errc{}) {
            constexpr std::uint64_t i64_min_magnitude = std::uint64_t{1} << 63;
            if (!negative) {
                n.kind = Number::Kind::Unsigned;
                n.unsigned_value = magnitude;
                return n;
            }
            // serde_json turns -0 and what i64 cannot hold into a double.
            if (magnitude != 0 && magnitude <= i64_min_magnitude) {
                n.kind = Number::Kind::Signed;
                n.signed_value = magnitude == i64_min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                                : -static_cast<std::int64_t>(magnitude);
                return n;
            }
        }
    }
    n.kind = Number::Kind::Float;
    if (vanishes) {
        n.float_value = negative ? -0.0 : 0.0;
        return n;
    }
    const auto parsed = std::from_chars(first, last, n.float_value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Out of range either way; only a large magnitude is an error, a tiny
        // one is zero. The decimal exponent of the leading digit tells which.
        std::string_view text(first, static_cast<std::size_t>(last - first));
        const std::size_t exp_at = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, exp_at);
        std::int64_t exponent = 0;
        if (exp_at != std::string_view::npos) {
            std::string_view digits = text.substr(exp_at + 1);
            const bool minus = digits.front() == '-';
            if (digits.front() == '+' || minus) digits.remove_prefix(1);
            std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
            if (minus) exponent = -exponent;
        }
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t lead_digit = mantissa.find_first_of("123456789");
        const std::int64_t magnitude =
            exponent + (lead_digit < point ? static_cast<std::int64_t>(point - lead_digit)
                                           : -static_cast<std::int64_t>(lead_digit - point - 1));
        if (magnitude > 0) fail("number out of range");
        n.float_value = negative ? -0.0 : 0.0;
    }
    return n;
}

void Cursor::skip_object_key() {
    const int c = skip_whitespace();
    if (c == '"') {
        eat();
        read_string(skipped_);
    } else {
        fail(c == kEof ? "EOF while parsing a value" : "key must be a string");
    }
    expect_colon();
}

void Cursor::skip_value() {
    // Iterative, with the open containers kept as their closing bytes, so that
    // no input reaches deep into the machine stack before the depth budget
    // stops it.
    std::string open;
    for (;;) {
        const int c = skip_whitespace();
        bool complete = true;
        switch (c) {
            case kEof:
                fail("EOF while parsing a value");
            case 'n':
                eat();
                expect_ident("ull");
                break;
            case 't':
                eat();
                expect_ident("rue");
                break;
            case 'f':
                eat();
                expect_ident("alse");
                break;
            case '-':
                eat();
                scan_number(true, true);
                break;
            case '"':
                eat();
                read_string(skipped_);
                break;
            case '[':
            case '{': {
                const char close = c == '[' ? ']' : '}';
                enter_nesting();
                eat();
                const int first = skip_whitespace();
                if (first == close) {
                    eat();
                    leave_nesting();
                    break;
                }
                if (first == kEof)
                    fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
                open += close;
                if (close == '}') skip_object_key();
                complete = false;
                break;
            }
            default:
                if (!is_digit(c)) fail("expected value");
                scan_number(false, true);
                break;
        }
        // After a complete value: close what it completes, up to the next one.
        while (complete) {
            if (open.empty()) return;
            const char close = open.back();
            const int d = skip_whitespace();
            if (d == ',') {
                eat();
                if (close == '}') skip_object_key();
                complete = false;
            } else if (d == close) {
                eat();
                open.pop_back();
                leave_nesting();
            } else if (d == kEof) {
                fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
            } else {
                fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
        }
    }
}

bool Cursor::next_key(bool& first, std::string& key) {
    int c = skip_whitespace();
    if (c == '}') return false;
    if (c == ',' && !first) {
        eat();
        c = skip_whitespace();
    } else if (c == kEof) {
        fail("EOF while parsing an object");
    } else if (first) {
        first = false;
    } else {
        fail("expected `,` or `}`");
    }
    if (c == '"') {
        key_offset_ = index_;
        eat();
        read_string(key);
        return true;
    }
    if (c == '}') fail("trailing comma");
    fail(c == kEof ? "EOF while parsing a value" : "key must be a string");
}

bool Cursor::next_element(bool& first) {
    int c = skip_whitespace();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = skip_whitespace();
    } else if (c == kEof) {
        fail("EOF while parsing a list");
    } else if (first) {
        first = false;
    } else {
        fail("expected `,` or `]`");
    }
    if (c == ']') fail("trailing comma");
    if (c == kEof) fail("EOF while parsing a value");
    return true;
}

std::string Cursor::unexpected() {
    switch (peek()) {
        case 'n':
            eat();
            expect_ident("ull");
            return "null";
        case 't':
            eat();
            expect_ident("rue");
            return "boolean `true`";
        case 'f':
            eat();
            expect_ident("alse");
            return "boolean `false`";
        case '"':
            eat();
            read_string(skipped_);
            return "string " + rust_debug_str(skipped_);
        case '[':
            return "sequence";
        case '{':
            return "map";
        default:
            break;
    }
    const int c = peek();
    const bool negative = c == '-';
    if (!negative && !is_digit(c)) fail("expected value");
    if (negative) eat();
    const Number n = read_number(negative);
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return "integer `" + std::to_string(n.unsigned_value) + "`";
        case Number::Kind::Signed:
            return "integer `" + std::to_string(n.signed_value) + "`";
        case Number::Kind::Float:
            break;
    }
    return "floating point `" + rust_float(n.float_value) + "`";
}

}  // namespace kem::json::detail
