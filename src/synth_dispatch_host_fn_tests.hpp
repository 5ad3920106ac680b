// The value-kind model behind the dispatch tests, for the generators and their tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emit/code.hpp"
#include "records.hpp"

namespace kem::synth_dispatch_host_fn_tests {

using Graph = std::map<std::string, std::set<std::string>>;

// False when the function does not exist in the current protocol version.
bool protocol_is_in_range(std::optional<std::uint32_t> min, std::optional<std::uint32_t> max);
bool check_function_protocol_is_in_range(const Function& f);

// Inserts into `out` every name reachable from `name`, members in ascending order.
void dfs(const Graph& graph, const std::string& name, std::set<std::string>& out);

// The fixed (supertype, subtype) table of value kinds and what is derived from it.
struct ValTypes {
    std::set<std::string> kinds;
    Graph subtypes;    // supertype -> direct subtypes
    Graph supertypes;  // subtype -> direct supertypes
    Graph descendants;
    Graph ancestors;

    static ValTypes build();

    // The kinds, in byte order, that a value of `type` must not be accepted as:
    // neither `type` itself nor one of its supertypes or subtypes.
    std::vector<std::string> wrong_kinds(std::string_view type) const;
};

// The two fixed invalid-handle tests of `recover_key_ecdsa_secp256k1`.
void generate_invalid_obj_call_for_special_cases(Code& out);

}  // namespace kem::synth_dispatch_host_fn_tests
