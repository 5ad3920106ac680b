// The linter of interface description files: every fault for which a macro
// refuses a file, in the macro's words, and what the macros take but their
// users trip over, each at the key or value it is about.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kem::lint {

enum class Severity { Error, Warning };

struct Diagnostic {
    Severity severity = Severity::Error;
    std::size_t line = 0;    // 1-based; 0 when it is about the file as a whole
    std::size_t column = 0;  // 1-based, counting bytes as the macros' positions do
    std::string message;
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// Every problem of one document, in file order. `file` names it in the
// messages that the macros also give, as they quote their path literal.
std::vector<Diagnostic> check_document(std::string_view document, std::string_view file);

// The same for the file at `path`; one that cannot be read gives one error.
std::vector<Diagnostic> check_file(const std::string& path);

// `FILE:LINE:COLUMN: error: MESSAGE` (`FILE: error: MESSAGE` without a
// position), on one line: control characters in the message are escaped.
std::string format(const Diagnostic& diagnostic, std::string_view file);

}  // namespace kem::lint
