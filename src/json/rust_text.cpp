#include "json/rust_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace kem::json::detail {
namespace {

struct Range {
    char32_t first, last;
};

// What Rust's `{:?}` escapes beyond ASCII: separators, format and private-use
// characters, the larger unassigned areas, and the common combining marks
// (grapheme extenders). Rust's own tables are finer; this covers what real
// files hold.
constexpr std::array<Range, 39> kEscaped{{
    {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
    {0x0591, 0x05BD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x064B, 0x065F},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2},
    {0x1680, 0x1680}, {0x180E, 0x180E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x20D0, 0x20F0}, {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF},
    {0x323B0, 0xE00FF}, {0xE0100, 0xE01EF}, {0xE01F0, 0x10FFFF},
}};

bool escaped_beyond_ascii(char32_t cp) {
    for (const Range& r : kEscaped) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

// Decodes one scalar of text that the reader has already checked.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return char32_t{static_cast<unsigned char>(s[k])}; };
    const char32_t c = byte(i);
    if (c < 0x80) {
        i += 1;
        return c;
    }
    if (c < 0xE0) {
        const char32_t cp = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return cp;
    }
    if (c < 0xF0) {
        const char32_t cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return cp;
    }
    const char32_t cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                        (byte(i + 3) & 0x3F);
    i += 4;
    return cp;
}

void append_hex_escape(std::string& out, char32_t cp) {
    std::array<char, 8> digits{};
    const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint32_t>(cp), 16);
    out += "\\u{";
    out.append(digits.data(), r.ptr);
    out += '}';
}

}  // namespace

std::string rust_debug_str(std::string_view utf8) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const char32_t cp = decode(utf8, i);
        switch (cp) {
        case U'\0': out += "\\0"; continue;
        case U'\t': out += "\\t"; continue;
        case U'\n': out += "\\n"; continue;
        case U'\r': out += "\\r"; continue;
        case U'"': out += "\\\""; continue;
        case U'\\': out += "\\\\"; continue;
        default: break;
        }
        if (cp < 0x20 || escaped_beyond_ascii(cp)) {
            append_hex_escape(out, cp);
        } else {
            out.append(utf8.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string rust_float(double value) {
    // Shortest round-trip digits and exponent from the standard library, laid
    // out by ryu's rules.
    std::array<char, 64> buffer{};
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(r.ptr - buffer.data()));

    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    if (digits == "0") return out + "0.0";
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace kem::json::detail
