// Generators that later versions fill in. Until then the macro still expands,
// with a compile error at the invocation that says what is missing.
#include "generators.hpp"

namespace kem {

Error not_built_yet(std::string_view generator) {
    std::string message = "`";  // built in steps: g++ 12 warns falsely on "`" + std::string
    message.append(generator).append("` is not built yet in this version of kavrin-env-macros");
    return Error{std::move(message), Span::call_site()};
}

Result<TokenStream> generate_env_meta_consts(const MetaInput&) {
    return not_built_yet("generate_env_meta_consts");
}

namespace synth_wasm_expr_type {
Result<TokenStream> generate(const PathLiteral&, const Environment&) {
    return not_built_yet("synth_wasm_expr_type::generate");
}
}  // namespace synth_wasm_expr_type

}  // namespace kem
