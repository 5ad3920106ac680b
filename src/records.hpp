// The records of the interface description file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kem {

struct Arg {
    std::string name;
    std::string type;
    friend bool operator==(const Arg&, const Arg&) = default;
};

struct Function {
    std::string export_name;  // JSON key "export"
    std::string name;
    std::vector<Arg> args;
    std::string return_type;  // JSON key "return"
    std::optional<std::string> docs;
    std::optional<std::uint32_t> min_supported_protocol;
    std::optional<std::uint32_t> max_supported_protocol;
    friend bool operator==(const Function&, const Function&) = default;
};

struct Module {
    std::string name;
    std::string export_name;  // JSON key "export"
    std::vector<Function> functions;
    friend bool operator==(const Module&, const Module&) = default;
};

struct Root {
    std::vector<Module> modules;
    friend bool operator==(const Root&, const Root&) = default;
};

}  // namespace kem
