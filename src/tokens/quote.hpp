// Quasi-quotation: generators are written as Rust templates with named holes.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>

#include "tokens/tokens.hpp"

namespace kem {

// A hole is `#name` in the template text; it is filled with one token tree or a
// whole stream. The template is lexed once, when it is made; keep templates as
// function-local statics.
class Template {
public:
    using Value = std::variant<TokenTree, TokenStream>;

    explicit Template(std::string_view rust_source);

    // Every hole of the template must be given, and nothing else.
    TokenStream fill(std::initializer_list<std::pair<std::string_view, Value>> holes) const;
    void fill_into(TokenStream& out, std::initializer_list<std::pair<std::string_view, Value>> holes) const;

private:
    TokenStream tokens_;  // holes are Ident tokens whose text starts with '#'
};

}  // namespace kem
