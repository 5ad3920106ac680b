// A lexer of Rust source text into the token model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tokens/tokens.hpp"

namespace kem {

struct SourceRange {
    std::uint32_t begin = 0;  // byte offsets into the source
    std::uint32_t end = 0;
};

struct Lexed {
    TokenStream tokens;
    // When lexed with input spans: ranges[i] is the source of the token whose
    // span index is i. Indices run in pre-order: a group, then its contents.
    std::vector<SourceRange> ranges;
};

struct LexError {
    std::string message;  // e.g. "unclosed delimiter `(`", "unterminated double quote string"
    std::uint32_t offset = 0;
};

enum class SpanMode { CallSite, InputIndex };

// Comments and whitespace are skipped (doc comments too); punctuation is Joint
// exactly when another operator character follows at once, or for the `'` of a
// lifetime; identifiers and literals are checked as rustc's lexer checks them.
std::variant<Lexed, LexError> lex(std::string_view source, SpanMode mode = SpanMode::CallSite);

// 1-based line and column (in characters) of a byte offset.
struct LineColumn {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};
LineColumn line_column(std::string_view source, std::uint32_t offset);

}  // namespace kem
