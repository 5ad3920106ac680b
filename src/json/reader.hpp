// The typed reader of interface description files.
#pragma once

#include <cstddef>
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

// Where a document comes from when it is not held whole: up to `size` bytes
// at a time into `buffer`, 0 only at its end. A source reports its own faults
// by throwing; read_root lets them through.
class Input {
public:
    virtual std::size_t read(char* buffer, std::size_t size) = 0;

protected:
    ~Input() = default;
};

// Reads exactly one `Root` from the whole document; only whitespace may follow.
std::variant<Root, ParseError> read_root(std::string_view document);
// The same, reading the document as it goes, so that a document that is
// plainly wrong fails at its first wrong byte whatever its size.
std::variant<Root, ParseError> read_root(Input& input);

}  // namespace kem::json
