/*
 * Builds JSON text for a module of any number of functions, giving each a one- or two-character
 * export name worked out from its position.
 */
#include "test_support.hpp"

namespace kem::testing {

std::string export_at(std::size_t i) {
    static const std::string alphabet = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (i < 63) return std::string(1, alphabet[i]);
    i -= 63;
    // Position 63 gives "__", 64 gives "_0".
    return {alphabet[i / 63], alphabet[i % 63]};
}

std::string module_json(std::string_view name, std::string_view export_name, std::size_t count) {
    std::string out = "{\"name\": \"" + std::string(name) + "\", \"export\": \"" + std::string(export_name) +
                      "\", \"functions\": [";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        // Only 63 + 63 * 63 = 4032 names exist, so they repeat from there.
        out += "{\"export\": \"" + export_at(i % 4032) + "\", \"name\": \"f" + std::to_string(i) +
               "\", \"args\": [], \"return\": \"Void\"}";
    }
    return out + "]}";
}

}  // namespace kem::testing
