/*
 * Builds the error texts about records by joining fixed wording with the caller's names and
 * counts; the two messages that name a field share one helper for the backquotes.
 */
#include "json/schema.hpp"

namespace kem::json {
namespace {

std::string quoted_field(std::string_view what, std::string_view key) {
    std::string message(what);
    message += " `";
    message += key;
    message += '`';
    return message;
}

}  // namespace

std::string invalid_type_message(std::string_view found, std::string_view expected) {
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return message;
}

std::string invalid_length_message(std::size_t found, std::string_view record, std::size_t fields) {
    std::string message = "invalid length " + std::to_string(found) + ", expected struct ";
    message += record;
    message += " with " + std::to_string(fields);
    // Root has a single field, so an empty array for it gives `invalid length 0, expected struct
    // Root with 1 element`.
    message += fields == 1 ? " element" : " elements";
    return message;
}

std::string missing_field_message(std::string_view key) { return quoted_field("missing field", key); }

std::string duplicate_field_message(std::string_view key) { return quoted_field("duplicate field", key); }

// Takes the number as text, so that one function serves both negative values and those above the
// range.
std::string invalid_u32_message(std::string_view integer) {
    std::string message = "invalid value: integer `";
    message += integer;
    message += "`, expected u32";
    return message;
}

}  // namespace kem::json
