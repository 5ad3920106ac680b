// The generators that the entry points call, one source unit each.
#pragma once

#include <cstring>
#include <string_view>

#include "lib.hpp"

namespace kem {

// Whether `s` ends with `suffix`: asked of every function or argument, so
// inlined even at -Og, as the generators are built.
KEM_HOT_INLINE bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           std::memcmp(s.data() + (s.size() - suffix.size()), suffix.data(), suffix.size()) == 0;
}

namespace call_macro_with_all_host_functions {
Result<Code> generate(const EnvFile& file);
// Both names of the list macro, expanding to nothing whatever they are given:
// what stands beside the compile error when the file cannot be used.
Code stand_in();
}  // namespace call_macro_with_all_host_functions

namespace synth_wasm_expr_type {
Result<Code> generate(const EnvFile& file);
}

// The three pieces of the dispatch tests.
Result<Code> generate_wasm_module_calling_host_functions(const EnvFile& file);
Result<Code> generate_hostfn_call_with_wrong_types(const EnvFile& file);
Result<Code> generate_hostfn_call_with_invalid_obj_handles(const EnvFile& file);

// The four pieces of the linear-memory tests; only the first reads the file.
Result<Code> generate_wasm_module_with_preloaded_linear_memory(const EnvFile& file);
Result<Code> generate_tests_for_malformed_key_slices();
Result<Code> generate_tests_for_malformed_val_data();
Result<Code> generate_tests_for_bytes();

// The environment meta constants for an interface version.
Result<Code> generate_env_meta_consts(const MetaInput& input);

}  // namespace kem
