// The records of the interface description file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The same records as the generators read them: texts viewed, lists as
// spans, everything kept by the Root they come from.
namespace doc {

struct Arg {
    std::string_view name;
    std::string_view type;
};

struct Function {
    std::string_view export_name;
    std::string_view name;
    std::span<const Arg> args;
    std::string_view return_type;
    std::optional<std::string_view> docs;
    std::optional<std::uint32_t> min_supported_protocol;
    std::optional<std::uint32_t> max_supported_protocol;
};

struct Module {
    std::string_view name;
    std::string_view export_name;
    std::span<const Function> functions;
};

class Root {
public:
    struct Storage;
    // Takes the storage, which the records' texts and lists point into.
    explicit Root(Storage* storage);
    Root(Root&&) noexcept;
    Root& operator=(Root&&) noexcept;
    ~Root();

    std::span<const Module> modules;

    // The records owned, as the JSON reader's tests compare them.
    kem::Root to_owned() const;

private:
    Storage* storage_;
};

}  // namespace doc
}  // namespace kem
