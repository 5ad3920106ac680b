// The generators that the entry points call, one source unit each.
#pragma once

#include "lib.hpp"

namespace kem {

namespace call_macro_with_all_host_functions {
Result<TokenStream> generate(const PathLiteral& file, const Environment& env);
// Both names of the list macro, expanding to nothing whatever they are given:
// what stands beside the compile error when the file cannot be used.
TokenStream stand_in();
}  // namespace call_macro_with_all_host_functions

namespace synth_wasm_expr_type {
Result<TokenStream> generate(const PathLiteral& file, const Environment& env);
}

// The three pieces of the dispatch tests.
Result<TokenStream> generate_wasm_module_calling_host_functions(const PathLiteral& file,
                                                                const Environment& env);
Result<TokenStream> generate_hostfn_call_with_wrong_types(const PathLiteral& file, const Environment& env);
Result<TokenStream> generate_hostfn_call_with_invalid_obj_handles(const PathLiteral& file,
                                                                  const Environment& env);

// The four pieces of the linear-memory tests; only the first reads the file.
Result<TokenStream> generate_wasm_module_with_preloaded_linear_memory(const PathLiteral& file,
                                                                      const Environment& env);
Result<TokenStream> generate_tests_for_malformed_key_slices();
Result<TokenStream> generate_tests_for_malformed_val_data();
Result<TokenStream> generate_tests_for_bytes();

// The environment meta constants for an interface version.
Result<TokenStream> generate_env_meta_consts(const MetaInput& input);

}  // namespace kem
