// The interface description file read for the linter: the records with the
// place of every value, and the faults for which the macros refuse a file
// reported where they are instead of ending the reading. A record that has
// one is kept in its place (so that the positions of the records after it
// stay right) but marked incomplete; only a syntax error ends the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"

namespace kem::json {

// A byte offset into the document.
using Offset = std::size_t;

struct LocatedText {
    std::string value;
    Offset at = 0;  // the opening quote
};

struct LocatedBound {
    std::optional<std::uint32_t> value;
    Offset at = 0;
};

struct LocatedArg {
    Offset at = 0;
    bool complete = false;  // every field present once and of its kind
    LocatedText name;
    LocatedText type;
};

struct LocatedFunction {
    Offset at = 0;
    bool complete = false;
    LocatedText export_name;
    LocatedText name;
    std::vector<LocatedArg> args;
    LocatedText return_type;
    std::optional<std::string> docs;
    LocatedBound min_supported_protocol;
    LocatedBound max_supported_protocol;
};

struct LocatedModule {
    Offset at = 0;
    bool complete = false;
    LocatedText name;
    LocatedText export_name;
    Offset functions_at = 0;  // the opening bracket of the list
    std::vector<LocatedFunction> functions;
};

struct LocatedRoot {
    Offset at = 0;
    bool complete = false;
    std::vector<LocatedModule> modules;
};

// A fault of a record (a macro refuses the file for it, in these words), or
// a key that no record has (the macros skip it).
struct Finding {
    enum class Kind { Fault, UnknownKey };
    Kind kind = Kind::Fault;
    Offset at = 0;
    std::string text;  // the fault's message, or the unknown key
    // UnknownKey: the keys of the record it stands in.
    std::span<const FieldSpec> known_keys;
};

struct SyntaxError {
    std::string message;  // without the position
    std::size_t line = 0;
    std::size_t column = 0;  // as the macros report it
};

struct LocatedDocument {
    LocatedRoot root;
    std::vector<Finding> findings;  // in reading order
    std::optional<SyntaxError> syntax_error;
};

LocatedDocument read_located(std::string_view document);

}  // namespace kem::json
