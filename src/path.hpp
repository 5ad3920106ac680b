// Where the interface description file is.
#pragma once

#include <string>
#include <string_view>

#include "lib.hpp"

namespace kem {

// The start of the abort message for a relative path without a manifest directory.
inline constexpr std::string_view kManifestDirRequired =
    "CARGO_MANIFEST_DIR environment variable is required to be set";

// An absolute path as it is; a relative one joined to CARGO_MANIFEST_DIR.
// Aborts when that is needed but unset or not UTF-8.
std::string abs_from_rel_to_manifest(std::string_view path, const Environment& env);

}  // namespace kem
