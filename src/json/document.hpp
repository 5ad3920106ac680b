// The interface file read for the generators: the records as views.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "records.hpp"

namespace kem::json {

// Files of the common form (objects of the known keys, each once; no
// unknown key; strings, null and plain u32 numbers) are read straight into
// views of their bytes, as fast as they can be scanned. Anything else is
// read by read_root, whose records and errors are the reference.
std::variant<doc::Root, ParseError> read_document(std::string_view document);
// From a source said to hold `size` bytes; read in chunks as the parse goes,
// so that a file plainly no interface file stops at its first chunk.
std::variant<doc::Root, ParseError> read_document(Input& input, std::uint64_t size);

// The common form alone: nullopt where read_root must decide.
std::optional<doc::Root> read_common(std::string_view document);

}  // namespace kem::json
