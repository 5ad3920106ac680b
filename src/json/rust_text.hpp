// Values written as Rust prints them in serde's "invalid type" messages.
#pragma once

#include <string>
#include <string_view>

namespace kem::json::detail {

// `{:?}` of a Rust str: quoted, with Rust's escapes (the token model's exact tables).
std::string rust_debug_str(std::string_view utf8);

// A double as serde_json shows it (ryu's shortest form): `1.5`, `100.0`,
// `1e300`, `1.8446744073709552e19`, `-0.0`.
std::string rust_float(double value);

}  // namespace kem::json::detail
