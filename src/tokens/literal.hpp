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
// "1f32" and "1e3" Float). Nullopt when the text is no single Rust literal, rustc's
// checks included: escapes and characters as rustc's lexer checks them, at most 255 `#`
// around a raw string, no float in radix 2, 8 or 16. Any identifier may follow as a suffix,
// as in macro input; a `-` right before a numeric literal belongs to it ("-1").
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
// `negative` says that a `-` token stood before the literal; it fails like a leading '-'.
// A text that is no integer literal (a float such as "1.0" or "1f32", a string, anything
// else) gives "invalid digit found in string"; only the empty text gives the empty-string text.
std::variant<std::uint64_t, std::string> integer_literal_value(std::string_view source_text,
                                                               bool negative = false);

// Source text of a string literal whose value is exactly `value`. Controls, DEL, C1
// controls and the bidi controls that rustc refuses raw are escaped as `\u{..}`; other
// characters stay as they are. A str cannot hold invalid UTF-8: each invalid sequence
// (maximal invalid prefix, as Rust's lossy decoding counts it) becomes U+FFFD.
std::string quote_string(std::string_view value);
// The same text written at `out`, which has room for string_literal_room(value.size())
// bytes; returns its end.
char* write_string_literal(char* out, std::string_view value);
constexpr std::size_t string_literal_room(std::size_t value_size) { return 6 * value_size + 2; }

// Source text of a byte string literal holding exactly `bytes`: printable ASCII raw,
// `\"` and `\\`, every other byte as `\xHH`.
std::string quote_byte_string(std::string_view bytes);
char* write_byte_string_literal(char* out, std::string_view bytes);
constexpr std::size_t byte_string_literal_room(std::size_t size) { return 4 * size + 3; }

// Rust's `{:?}` rendering of a str, quotes included (used in messages). Bytes that are
// no UTF-8 are shown as `\xHH` (upper-case), as Rust shows the invalid part of bytes.
std::string debug_str(std::string_view value);

}  // namespace kem
