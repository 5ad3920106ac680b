// The export names that host functions must carry, by position in their
// module, and the list macro's words about them (the linter says the same).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kem {

// Export names are handed out in this order: one character, then two.
inline constexpr std::string_view kExportAlphabet =
    "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t kFunctionsPerModuleLimit =
    kExportAlphabet.size() + kExportAlphabet.size() * kExportAlphabet.size();

// The name of position `position` < kFunctionsPerModuleLimit.
std::string expected_export(std::size_t position);
// Whether `name` is that name, without making it.
inline bool is_expected_export(std::string_view name, std::size_t position) {
    constexpr std::size_t n = kExportAlphabet.size();
    if (position < n) return name.size() == 1 && name[0] == kExportAlphabet[position];
    const std::size_t j = position - n;
    return name.size() == 2 && name[0] == kExportAlphabet[j / n] && name[1] == kExportAlphabet[j % n];
}

std::string too_many_functions_message(std::string_view module_name, std::string_view file,
                                       std::size_t count);
std::string unexpected_export_message(std::string_view file, std::string_view path_name,
                                      std::string_view found, std::string_view expected);
std::string duplicate_export_message(std::string_view file, std::string_view full_export,
                                     std::string_view path_name, std::string_view first_path_name);

}  // namespace kem
