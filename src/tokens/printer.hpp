// Writing tokens back as Rust source text.
#pragma once

#include <string>

#include "tokens/tokens.hpp"

namespace kem {

// One line, tokens separated by single spaces except after Joint punctuation.
// `lex(to_string(ts))` gives `ts` back for every stream the lexer can produce.
std::string to_string(const TokenStream& ts);

// The same tokens laid out over lines and indented, for people reading an expansion.
std::string to_pretty_string(const TokenStream& ts);

}  // namespace kem
