// Literal quoting and reading: quoted text reads back as the value it quotes,
// and rendering for messages takes any bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "tokens/lexer.hpp"
#include "tokens/literal.hpp"

namespace {

using kem::fuzz::check;

// What Rust's lossy decoding makes of the bytes.
std::string lossy(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const kem::Utf8Char c = kem::decode_utf8(s, i);
        // A length of zero would keep this loop from ending, and one reaching past the end would
        // carry i beyond s.size().
        check(c.length >= 1 && i + c.length <= s.size(), "decode_utf8 length out of bounds");
        if (c.valid) {
            out.append(s.substr(i, c.length));
        } else {
            // U+FFFD in UTF-8, one for each invalid sequence as decode_utf8 measures it: with a
            // lone 0xFF of length 1, the three bytes a, 0xFF, b become five.
            out += "\xEF\xBF\xBD";
        }
        i += c.length;
    }
    return out;
}

bool decodes_cleanly(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const kem::Utf8Char c = kem::decode_utf8(s, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

// The classifier and the lexer must agree on source, which has to be one whole literal with
// nothing around it.
void check_one_literal(const std::string& source, kem::LiteralKind kind) {
    // Unclassified text gives an empty optional, which equals no kind and so fails here as well.
    check(kem::classify_literal(source) == kind, "quoted text is not classified as its kind", source);
    auto lexed = kem::lex(source);
    // std::get below throws on the other alternative, so a failed lex is reported here first, with
    // its source.
    check(std::holds_alternative<kem::Lexed>(lexed), "quoted text does not lex", source);
    const auto& ts = std::get<kem::Lexed>(lexed).tokens;
    // The size is tested first, so ts[0] is not reached on an empty token list.
    check(ts.size() == 1 && ts[0].is_literal() && ts[0].text == source && ts[0].literal_kind == kind,
          "quoted text does not lex as that one literal", source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool utf8 = kem::fuzz::is_utf8(bytes);
    // Two separate decoders judge the same bytes; the expected value chosen further down relies on
    // their agreement.
    check(utf8 == decodes_cleanly(bytes), "decode_utf8 and strict UTF-8 disagree");

    // Strings: exact round trip of valid text, lossy decoding of the rest.
    const std::string quoted = kem::quote_string(bytes);
    check(kem::fuzz::is_utf8(quoted), "quote_string wrote invalid UTF-8", quoted);
    check_one_literal(quoted, kem::LiteralKind::Str);
    const std::optional<std::string> value = kem::string_literal_value(quoted);
    check(value.has_value(), "quoted string does not read back", quoted);
    // For the single byte 0xFF the expected value is the three bytes of U+FFFD, not the input.
    check(*value == (utf8 ? std::string(bytes) : lossy(bytes)), "quoted string reads back as another value",
          quoted);

    // Byte strings: any bytes round trip.
    const std::string quoted_bytes = kem::quote_byte_string(bytes);
    check_one_literal(quoted_bytes, kem::LiteralKind::ByteStr);
    // A failed read is an empty optional, which differs even from an optional holding an empty
    // string, so empty input is covered too.
    check(kem::byte_string_literal_value(quoted_bytes) == std::optional<std::string>(bytes),
          "quoted byte string reads back as other bytes", quoted_bytes);

    // The input as literal source text: what reads as a string is one.
    if (const auto v = kem::string_literal_value(bytes)) {
        const auto kind = kem::classify_literal(bytes);
        check(kind == kem::LiteralKind::Str || kind == kem::LiteralKind::RawStr,
              "a string value from text that is no string literal");
        check(kem::fuzz::is_utf8(*v), "a string literal's value is not UTF-8");
        // Only the value has to survive, not the spelling: a raw string may come back as an
        // ordinary quoted one.
        check(kem::string_literal_value(kem::quote_string(*v)) == v, "a read value does not survive quoting");
    }
    if (const auto v = kem::byte_string_literal_value(bytes)) {
        const auto kind = kem::classify_literal(bytes);
        check(kind == kem::LiteralKind::ByteStr || kind == kem::LiteralKind::RawByteStr ||
                  kind == kem::LiteralKind::CStr || kind == kem::LiteralKind::RawCStr,
              "a byte string value from text that is no byte or C string literal");
    }
    if (const auto kind = kem::classify_literal(bytes)) {
        // A literal by itself, sign aside, is one token to the lexer too.
        auto lexed = kem::lex(bytes);
        // Text with a leading minus is still lexed, but its tokens are not compared. The empty
        // test guards bytes[0].
        if (!bytes.empty() && bytes[0] != '-') {
            check(std::holds_alternative<kem::Lexed>(lexed), "a classified literal does not lex");
            const auto& ts = std::get<kem::Lexed>(lexed).tokens;
            check(ts.size() == 1 && ts[0].is_literal() && ts[0].literal_kind == *kind,
                  "a classified literal lexes as something else");
        }
    }

    const std::string debug = kem::debug_str(bytes);
    // The size rules out a lone quote, which would pass as both front and back.
    check(debug.size() >= 2 && debug.front() == '"' && debug.back() == '"', "debug_str without its quotes",
          debug);
    check(kem::fuzz::is_utf8(debug), "debug_str wrote invalid UTF-8", debug);
    return 0;
}
