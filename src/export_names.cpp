/*
 * Gives the export name that belongs to a function's position and words three errors about a
 * module's size and names, appending the string_view parts by length, so that they need no
 * terminating zero.
 */
#include "export_names.hpp"

namespace kem {

std::string expected_export(std::size_t position) {
    const std::size_t n = kExportAlphabet.size();
    if (position < n) return std::string(1, kExportAlphabet[position]);
    // Two-character names count in base 63 with the first character as the high digit: position 63
    // gives j = 0 and `__`, 64 gives `_0`, 126 gives j = 63 and `0_`. The last position, 4031,
    // gives `ZZ`; beyond it j / n would run off the alphabet.
    const std::size_t j = position - n;
    return {kExportAlphabet[j / n], kExportAlphabet[j % n]};
}

// Built by appending: g++ 12 warns falsely on chains of std::string operator+.
std::string too_many_functions_message(std::string_view module_name, std::string_view file,
                                       std::size_t count) {
    std::string m = "too many functions in module '";
    m.append(module_name).append("' in '").append(file).append("': have ");
    m.append(std::to_string(count)).append(", limit is ").append(std::to_string(kFunctionsPerModuleLimit));
    return m;
}

std::string unexpected_export_message(std::string_view file, std::string_view path_name,
                                      std::string_view found, std::string_view expected) {
    std::string m = "unexpected host function export-name in '";
    m.append(file).append("': ").append(path_name).append(" uses '").append(found);
    m.append("' but expected '").append(expected).append("'");
    return m;
}

std::string duplicate_export_message(std::string_view file, std::string_view full_export,
                                     std::string_view path_name, std::string_view first_path_name) {
    std::string m = "duplicate host function export-name in '";
    m.append(file).append("': '").append(full_export).append("' used by both '").append(path_name);
    m.append("' and '").append(first_path_name).append("'");
    return m;
}

}  // namespace kem
