// The records' keys as the file spells them, in the order of their values in
// the array form, and the reader's wording about records: one source for the
// reader of the macros and for the linter's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kem::json {

struct FieldSpec {
    std::string_view key;
    bool required;
};

inline constexpr FieldSpec kRootFields[] = {{"modules", true}};
inline constexpr FieldSpec kModuleFields[] = {{"name", true}, {"export", true}, {"functions", true}};
inline constexpr FieldSpec kFunctionFields[] = {
    {"export", true},
    {"name", true},
    {"args", true},
    {"return", true},
    {"docs", false},
    {"min_supported_protocol", false},
    {"max_supported_protocol", false},
};
inline constexpr FieldSpec kArgFields[] = {{"name", true}, {"type", true}};

// serde's messages, without the position.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t found, std::string_view record, std::size_t fields);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// "invalid value: integer `-1`, expected u32"
std::string invalid_u32_message(std::string_view integer);

}  // namespace kem::json
