/*
 * Formats strings and doubles for error messages. A string goes straight to the token model's
 * debug_str. A double is first written in scientific form, split into sign, digits and exponent,
 * and then laid out again according to where its decimal point falls.
 */
#include "json/rust_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "tokens/literal.hpp"

namespace kem::json::detail {

std::string rust_debug_str(std::string_view utf8) { return debug_str(utf8); }

std::string rust_float(double value) {
    // Shortest round-trip digits and exponent from the standard library, laid
    // out by ryu's rules.
    std::array<char, 64> buffer{};
    const auto r =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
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
    // The sign is already in out, so negative zero gives `-0.0`.
    if (digits == "0") return out + "0.0";
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
    // 100 has digits `1`, kk = 3 and k = 2, so two zeros are added before `.0`. 1e16 has kk = 17
    // and stays `1e16`.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00001 has kk = -4 and gets four zeros after the point; 0.000001 has kk = -5 and
        // becomes `1e-6`.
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
