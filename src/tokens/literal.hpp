// Reading and writing the text of Rust literals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tokens/tokens.hpp"

namespace kem {

// The kind of a literal's source text (e.g. "0x15u32" is Integer, "r#\"a\"#" RawStr,
// "1f32" and "1e3" Float). Nullopt when the text is no single Rust literal.
std::optional<LiteralKind> classify_literal(std::string_view source_text);

// The value of a Str or RawStr literal as rustc reads it (escapes resolved,
// line continuations skipped, CRLF read as LF). Nullopt for other literals or bad escapes.
std::optional<std::string> string_literal_value(std::string_view source_text);

// Same for ByteStr, RawByteStr, CStr and RawCStr (C strings without their final NUL).
std::optional<std::string> byte_string_literal_value(std::string_view source_text);

// The value of an integer literal as u64: any radix, `_` separators, the suffix ignored.
// A leading '-' (a negated literal) is refused like Rust's `u64::from_str`.
// The error texts are Rust's ParseIntError texts: "number too large to fit in
// target type", "invalid digit found in string", "cannot parse integer from empty string".
std::variant<std::uint64_t, std::string> integer_literal_value(std::string_view source_text, bool negative = false);

// Source text of a string literal whose value is exactly `value` (valid UTF-8 expected;
// control, bidi-control and invalid bytes are escaped so rustc accepts the text).
std::string quote_string(std::string_view value);

// Source text of a byte string literal holding exactly `bytes`.
std::string quote_byte_string(std::string_view bytes);

// Rust's `{:?}` rendering of a str, quotes included (used in messages).
std::string debug_str(std::string_view value);

}  // namespace kem
