// Generators that later versions fill in. Until then the macro still expands,
// with a compile error at the invocation that says what is missing.
#include "generators.hpp"

namespace kem {

Error not_built_yet(std::string_view generator) {
    std::string message = "`";  // built in steps: g++ 12 warns falsely on "`" + std::string
    message.append(generator).append("` is not built yet in this version of kavrin-env-macros");
    return Error{std::move(message), Span::call_site()};
}


Result<TokenStream> generate_wasm_module_calling_host_functions(const PathLiteral&, const Environment&) {
    return not_built_yet("generate_wasm_module_calling_host_functions");
}
Result<TokenStream> generate_hostfn_call_with_wrong_types(const PathLiteral&, const Environment&) {
    return not_built_yet("generate_hostfn_call_with_wrong_types");
}
Result<TokenStream> generate_hostfn_call_with_invalid_obj_handles(const PathLiteral&, const Environment&) {
    return not_built_yet("generate_hostfn_call_with_invalid_obj_handles");
}
Result<TokenStream> generate_wasm_module_with_preloaded_linear_memory(const PathLiteral&,
                                                                      const Environment&) {
    return not_built_yet("generate_wasm_module_with_preloaded_linear_memory");
}
Result<TokenStream> generate_tests_for_malformed_key_slices() {
    return not_built_yet("generate_tests_for_malformed_key_slices");
}
Result<TokenStream> generate_tests_for_malformed_val_data() {
    return not_built_yet("generate_tests_for_malformed_val_data");
}
Result<TokenStream> generate_tests_for_bytes() { return not_built_yet("generate_tests_for_bytes"); }

}  // namespace kem
