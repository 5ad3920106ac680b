// The typed reader of interface description files.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "records.hpp"

namespace kem::json {

struct ParseError {
    // The reader's message, always ending with " at line L column C"
    // (1-based; the column counts bytes, as Rust's JSON tooling does).
    std::string message;
};

// Reads exactly one `Root` from the whole document; only whitespace may follow.
std::variant<Root, ParseError> read_root(std::string_view document);

}  // namespace kem::json
