/*
 * Scans JSON from a buffer that refill() replaces with the next chunk while there is an Input, and
 * throws Failure with a line and column at the first error. The scanners share index_ and peeked_,
 * from which fail() works out the position, with counters for the chunks already dropped. A caller
 * walks a container with next_key() or next_element(), which stop at the closing bracket without
 * taking it, and reads or skips the value in between. Skipping goes through the same string and
 * number scanners, told not to keep what they see.
 */
#include "json/cursor.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "json/rust_text.hpp"
#include "tokens/tokens.hpp"

namespace kem::json::detail {
namespace {

// Takes an int because peek() and next() may answer kEof, which has to come out as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The four bytes JSON allows between tokens; another blank, such as a form feed, ends the skipping
// and is judged by the caller as an unexpected byte.
bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end a plain run inside a string.
const std::array<bool, 256>& string_stops() {
    // Bytes from 0x80 up are not stops, so UTF-8 text passes through in whole runs and is
    // validated later by scan_string().
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (std::size_t c = 0; c < 0x20; ++c) t[c] = true;
        t['"'] = true;
        t['\\'] = true;
        return t;
    }();
    return table;
}

// Answers -1 for what is no hex digit, so read_hex4() can tell it from the digit 0.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// Both the size of a read and the length at which scan_string() starts to discard the text of a
// skipped string.
constexpr std::size_t kChunkSize = std::size_t{1} << 16;

// Eight bytes at a time: every chunk passes through here once.
std::uint64_t count_newlines(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kLow7 = kOnes * 0x7F;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        const std::uint64_t x = word ^ (kOnes * '\n');  // zero bytes where the newlines are
        // Adding 0x7F to the low seven bits of a byte sets its high bit unless they are all zero,
        // and cannot carry into the next byte. Or-ing x back in covers a byte with only its high
        // bit set, so just the newlines end with that bit clear.
        const std::uint64_t nonzero = (((x & kLow7) + kLow7) | x) & kHigh;
        // Each newline is now a 1 in its own byte, and the multiplication sums the eight bytes
        // into the top one. For `a\nb\ncdef` two bytes hold a 1, and the shift by 56 yields 2.
        count += (((~nonzero & kHigh) >> 7) * kOnes) >> 56;  // the bytes' sum of their flags
    }
    for (; i < s.size(); ++i) count += s[i] == '\n' ? 1 : 0;
    return count;
}

}  // namespace

// Starts on an empty buffer, so the first skip_whitespace() finds no byte and goes on to refill().
Cursor::Cursor(Input& input) : data_(nullptr), size_(0), input_(&input), chunk_(kChunkSize) {
    data_ = chunk_.get();
}

// Says whether another chunk came. The buffer counts as dropped in full, whatever index_ is, so
// call this only once its bytes are used up. Pointers into the chunk go stale here, which is why
// scan_string() takes them anew on each turn. Without an input_ the buffer and index_ stay
// untouched, and fail() can still count in them.
bool Cursor::refill() {
    if (!input_) return false;
    // Only positions need the dropped bytes: their lines, and the length of
    // the line that the next chunk goes on with.
    const std::string_view dropped(data_, size_);
    const std::size_t last_newline = dropped.rfind('\n');
    // If the first chunk is `{\n  "ab`, its newline is at 1 and its size 7: one line is dropped
    // and the column becomes 7 - 1 - 1 = 5, so the next chunk's first byte is column 6. A chunk
    // without a newline only lengthens the current line.
    if (last_newline == std::string_view::npos) {
        dropped_column_ += dropped.size();
    } else {
        dropped_lines_ += count_newlines(dropped);
        dropped_column_ = dropped.size() - last_newline - 1;
    }
    index_ = 0;
    size_ = 0;
    peeked_ = false;
    size_ = input_->read(chunk_.get(), kChunkSize);
    if (size_ == 0) {
        input_ = nullptr;  // the end stays the end
        return false;
    }
    return true;
}

// Returns the next byte that is not whitespace without taking it; the caller follows with eat() if
// it wants it gone. peeked_ is set so that an error about this byte is placed on it and not before
// it.
int Cursor::skip_whitespace() {
    const char* p = data_ + index_;
    const char* const end = data_ + size_;
    while (p != end && is_whitespace(*p)) ++p;
    // Stored before the slow path, since at the end of a buffer without input the position must
    // take in the trailing whitespace.
    index_ = static_cast<std::size_t>(p - data_);
    if (p == end) return skip_whitespace_across_chunks();
    peeked_ = true;
    return static_cast<unsigned char>(*p);
}

// Kept out of line so that the common case above needs no stack frame.
[[gnu::noinline]] int Cursor::skip_whitespace_across_chunks() {
    // Loops because a whole chunk may be whitespace.
    for (;;) {
        if (!refill()) {
            // At the end there is no byte at index_ to count, so the position stays that of the
            // last real one.
            peeked_ = false;
            return kEof;
        }
        const char* p = data_;
        const char* const end = data_ + size_;
        while (p != end && is_whitespace(*p)) ++p;
        index_ = static_cast<std::size_t>(p - data_);
        if (p != end) {
            peeked_ = true;
            return static_cast<unsigned char>(*p);
        }
    }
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
    const std::string_view before(data_, seen);
    const std::size_t last_newline = before.rfind('\n');
    LineColumn at;
    at.line = static_cast<std::size_t>(
        1 + dropped_lines_ + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')));
    // Without a newline in the buffer the line began in a dropped chunk or at the very start, so
    // the dropped part of it is added.
    at.column = last_newline == std::string_view::npos ? static_cast<std::size_t>(dropped_column_ + seen)
                                                       : seen - last_newline - 1;
    std::string text(message);
    text += " at line ";
    text += std::to_string(at.line);
    text += " column ";
    text += std::to_string(at.column);
    throw Failure{std::move(text), std::string(message), at.line, at.column};
}

// The budget is used up when it reaches zero, not below: with 3 remaining, two containers can be
// open at once and the third fails. A container that closes must call leave_nesting() to give its
// level back.
void Cursor::enter_nesting() {
    if (--remaining_depth_ == 0) fail("recursion limit exceeded");
}

// The caller has already taken the first letter, so `true` is checked here as `rue`. The byte
// after the word is left for whoever reads on.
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

// The opening quote must already be taken; the closing one is taken here.
void Cursor::read_string(std::string& out) { scan_string(out, true); }

namespace {

// The length of `s` without an incomplete UTF-8 sequence at its end, which
// the next bytes may still complete.
std::size_t complete_prefix(std::string_view s) {
    std::size_t i = s.size();
    // A UTF-8 sequence has at most three bytes after its lead, so three steps back are enough. `a`
    // followed by 0xC3 gives 1 and holds the 0xC3 back. A finished sequence may be held back too,
    // which only delays its check; three continuation bytes in a row can leave nothing open.
    for (int back = 0; back < 3 && i > 0; ++back) {
        const unsigned char b = static_cast<unsigned char>(s[i - 1]);
        if (b >= 0xC0) return i - 1;  // a lead byte: its sequence may go on
        if (b < 0x80) return s.size();
        --i;  // a continuation byte
    }
    return s.size();
}

}  // namespace

// Decodes up to the closing quote, appending plain runs whole and escapes one by one. With `keep`
// false, `out` is only a window for the UTF-8 check, and its content afterwards means nothing.
void Cursor::scan_string(std::string& out, bool keep) {
    const auto& stops = string_stops();
    out.clear();
    bool invalid = false;
    for (;;) {
        const char* const run = data_ + index_;
        const char* const end = data_ + size_;
        const char* p = run;
        while (p != end && !stops[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        index_ = static_cast<std::size_t>(p - data_);
        if (!keep && out.size() >= kChunkSize) {
            // Checked as it goes, so a skipped string costs no more than a chunk.
            const std::size_t checked = complete_prefix(out);
            // An error found early is only remembered, so a skipped string reports it at the
            // closing quote just as a kept one does. The bytes held back stay at the front of
            // `out`, where the next run completes them.
            invalid = invalid || !is_valid_utf8(std::string_view(out).substr(0, checked));
            out.erase(0, checked);
        }
        // The run may have ended with the chunk and not with a stop byte; then the string goes on
        // in the next one. When no chunk comes, next() meets the end and the error follows.
        if (index_ == size_ && refill()) continue;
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
    if (invalid || !is_valid_utf8(out)) fail("invalid unicode code point");
}

// Entered with the backslash taken; appends the decoded character as UTF-8. The cases that call
// fail() need no break because it throws.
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

// A minus sign must already be taken and passed as `negative`; the first digit must not be.
Number Cursor::read_number(bool negative) { return scan_number(negative, false); }

namespace {

// The digits of a number as it is scanned, so that no number of any length is
// held whole: value = digits × 10^shift. Beyond kKept significant digits only
// whether any of them is nonzero can change the nearest double, so the rest
// is kept as one sticky digit.
class Decimal {
public:
    // The halfway points between neighbouring doubles have fewer significant digits than this, so
    // what follows can only tell whether the value lies above such a point.
    static constexpr std::size_t kKept = 800;

    // Leading zeros are dropped, so digits_ starts with a nonzero digit or is empty. A digit too
    // many still makes the number ten times larger, which shift_ records in its place.
    void integer_digit(int d) {
        if (digits_.empty() && d == '0') return;
        if (digits_.size() < kKept) {
            digits_ += static_cast<char>(d);
        } else {
            ++shift_;
            sticky_ = sticky_ || d != '0';
        }
    }
    // `12.5` becomes digits 125 with shift -1, and `0.05` becomes 5 with shift -2: zeros before
    // the first significant digit only move the point. A digit beyond kKept changes neither digits
    // nor shift, since it lies to the right of what is kept.
    void fraction_digit(int d) {
        if (digits_.empty() && d == '0') {
            --shift_;
        } else if (digits_.size() < kKept) {
            digits_ += static_cast<char>(d);
            --shift_;
        } else {
            sticky_ = sticky_ || d != '0';
        }
    }

    // Whether the value is an integer that fits u64, and which.
    bool to_u64(std::uint64_t& out) const {
        // The largest u64 has 20 digits; from_chars turns down the 20-digit numbers above it. A
        // nonzero shift means that digits were left out or stand behind the point. The exponent is
        // not looked at, so ask this only of a number without one.
        if (shift_ != 0 || digits_.size() > 20) return false;
        out = 0;
        return digits_.empty() ||
               std::from_chars(digits_.data(), digits_.data() + digits_.size(), out).ec == std::errc{};
    }

    bool is_zero() const { return digits_.empty(); }

    // The decimal exponent of the leading digit, as in 0.d × 10^magnitude.
    std::int64_t magnitude(std::int64_t exponent) const {
        // For 12.5, held as 125 with shift -1, this is -1 + 0 + 3 = 2, as in 0.125 × 10^2.
        return shift_ + exponent + static_cast<std::int64_t>(digits_.size());
    }

    // The same value as short text for from_chars, exponent included.
    std::string text(bool negative, std::int64_t exponent) const {
        std::string t;
        if (negative) t += '-';
        t += digits_;
        std::int64_t e = shift_ + exponent;
        if (sticky_) {
            // The extra 1 stands for the nonzero digits left out and puts the value just above the
            // kept ones, so a tie is not rounded as exact. It is one more digit, hence the
            // exponent goes down by one.
            t += '1';
            --e;
        }
        t += 'e';
        t += std::to_string(e);
        return t;
    }

private:
    std::string digits_;
    std::int64_t shift_ = 0;
    bool sticky_ = false;
};

}  // namespace

// Checks the grammar and gathers the value in one pass. When skipping, the digits are not
// gathered, and the Number returned carries no value.
Number Cursor::scan_number(bool negative, bool skipping) {
    const char* const eof_message = skipping ? "invalid number" : "EOF while parsing a value";
    Decimal decimal;
    bool nonzero = false;

    const int lead = next();
    if (lead == kEof) fail(eof_message);
    if (lead == '0') {
        // A zero may not lead other digits, so `01` fails; `0`, `0.5` and `0e1` go on.
        if (is_digit(peek())) fail("invalid number");
    } else if (is_digit(lead)) {
        nonzero = true;
        if (!skipping) decimal.integer_digit(lead);
        for (int c = peek(); is_digit(c); c = peek()) {
            eat();
            if (!skipping) decimal.integer_digit(c);
        }
    } else {
        fail("invalid number");
    }

    bool integral = true;
    if (peek() == '.') {
        integral = false;
        eat();
        // `1.` at the end of input is an early end when read, but an invalid number when skipped;
        // `1.x` is invalid either way.
        if (!is_digit(peek())) fail(skipping || peek() != kEof ? "invalid number" : eof_message);
        for (int c = peek(); is_digit(c); c = peek()) {
            nonzero = nonzero || c != '0';
            eat();
            if (!skipping) decimal.fraction_digit(c);
        }
    }

    bool vanishes = false;  // an exponent too negative for i32: the value is ±0
    std::int64_t exponent = 0;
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
        exponent = first - '0';
        for (int c = peek(); is_digit(c); c = peek()) {
            eat();
            if (skipping || vanishes) continue;
            exponent = exponent * 10 + (c - '0');
            // Tested after each digit, so the product above cannot overflow 64 bits.
            // `1e99999999999` fails here, while `0e99999999999` and `1e-99999999999` go on as zero
            // with their remaining digits eaten but not added.
            if (exponent > std::numeric_limits<std::int32_t>::max()) {
                if (nonzero && positive_exponent) fail("number out of range");
                vanishes = true;
            }
        }
        if (!positive_exponent) exponent = -exponent;
    }

    Number n;
    // Range is not checked when skipping: `1e999` passes here but fails when read.
    if (skipping) return n;
    if (integral) {
        std::uint64_t magnitude = 0;
        if (decimal.to_u64(magnitude)) {
            constexpr std::uint64_t i64_min_magnitude = std::uint64_t{1} << 63;
            if (!negative) {
                n.kind = Number::Kind::Unsigned;
                n.unsigned_value = magnitude;
                return n;
            }
            // serde_json turns -0 and what i64 cannot hold into a double.
            if (magnitude != 0 && magnitude <= i64_min_magnitude) {
                n.kind = Number::Kind::Signed;
                // 2^63 does not fit a positive i64, so it cannot be negated like the others and
                // the minimum is named outright. One further, -9223372036854775809 becomes a
                // double.
                n.signed_value = magnitude == i64_min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                                : -static_cast<std::int64_t>(magnitude);
                return n;
            }
        }
    }
    n.kind = Number::Kind::Float;
    const double zero = negative ? -0.0 : 0.0;
    if (vanishes || decimal.is_zero()) {
        n.float_value = zero;
        return n;
    }
    // Out of range either way; only a large magnitude is an error, a tiny one
    // is zero. Far outside a double's range that is plain without parsing.
    const std::int64_t magnitude = decimal.magnitude(exponent);
    // Doubles end near 10^308 and 10^-324, so 400 leaves room on both sides and the cases close to
    // the limits go to from_chars.
    if (magnitude > 400) fail("number out of range");
    if (magnitude < -400) {
        n.float_value = zero;
        return n;
    }
    const std::string text = decimal.text(negative, exponent);
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), n.float_value);
    // from_chars reports overflow and underflow alike and leaves the value unset, so the magnitude
    // decides: `1e309` has 310 and fails, `1e-330` has -329 and becomes zero with its sign.
    if (parsed.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) fail("number out of range");
        n.float_value = zero;
    }
    return n;
}

// Takes the colon as well, so that skip_value() next stands before the member's value.
void Cursor::skip_object_key() {
    const int c = skip_whitespace();
    if (c == '"') {
        eat();
        scan_string(skipped_, false);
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
    // Each turn takes one scalar or opens one container. In `[1,{"a":2}]` the stack goes from `]`
    // to `]}`; after the 2, the inner loop takes both closing bytes and returns with the stack
    // empty.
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
                scan_string(skipped_, false);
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
                    // An empty container is already a complete value: it leaves the switch with
                    // `complete` still true and was never put on the stack.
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
                // The digit is not eaten first, unlike the minus sign above, because scan_number()
                // takes the leading digit itself.
                scan_number(false, true);
                break;
        }
        // After a complete value: close what it completes, up to the next one.
        while (complete) {
            // No container is open, so the value asked for is done. What follows it is not looked
            // at.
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

// `first` must be true before the first call for an object and is cleared here. False means a `}`
// is next, still to be taken by the caller; after true the caller has to read the colon.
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
        // Noted before the quote is eaten, since reading the key moves index_. It is an offset
        // into the current buffer.
        key_offset_ = index_;
        eat();
        read_string(key);
        return true;
    }
    if (c == '}') fail("trailing comma");
    fail(c == kEof ? "EOF while parsing a value" : "key must be a string");
}

// Works like next_key() for lists, except that on true the element's first byte has only been
// looked at and is left for the reader of the value.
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

// Describes a value of the wrong type, starting at its first byte. Scalars are read to their end,
// so a malformed one such as `trux` fails with its own syntax error; a list or an object is named
// from its bracket and left unread.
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
