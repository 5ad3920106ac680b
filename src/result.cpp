/*
 * Spells an error as a macro call whose path starts with `::`, so that a local item named `core`
 * cannot shadow it.
 */
#include "result.hpp"

#include "tokens/tokens.hpp"

namespace kem {

TokenStream Error::to_tokens() const {
    TokenStream out = puncts("::", span);
    append(out, ident("core", span));
    append(out, puncts("::", span));
    append(out, ident("compile_error", span));
    append(out, punct('!', Spacing::Alone, span));
    append(out, group(Delimiter::Brace, {string_lit(message, span)}, span));
    return out;
}

}  // namespace kem
