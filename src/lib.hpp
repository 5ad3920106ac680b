// The five macro entry points and the loading of the interface description file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "emit/code.hpp"
#include "records.hpp"
#include "result.hpp"
#include "tokens/span.hpp"
#include "xdr/xdr.hpp"

namespace kem {

enum class Macro : std::uint32_t {
    EnvMetaConsts = 0,
    CallMacroWithAllHostFunctions = 1,
    SynthWasmExprType = 2,
    SynthDispatchHostFnTests = 3,
    LinearMemoryHostFnTests = 4,
};
inline constexpr Macro kAllMacros[] = {Macro::EnvMetaConsts, Macro::CallMacroWithAllHostFunctions,
                                       Macro::SynthWasmExprType, Macro::SynthDispatchHostFnTests,
                                       Macro::LinearMemoryHostFnTests};

std::string_view macro_name(Macro m);
std::optional<Macro> macro_by_name(std::string_view name);

// What the invocation may read of its process: read once, handed down.
struct Environment {
    // CARGO_MANIFEST_DIR as raw bytes; nullopt when unset.
    std::optional<std::string> manifest_dir;
    static Environment from_process();
};

// The one string literal that macros 2 to 5 take: its value names the file,
// its span locates every error about the file.
struct PathLiteral {
    Span span;
    std::string value;
};

// The interface version: protocol in the upper 32 bits, pre-release in the lower.
struct MetaInput {
    std::uint64_t interface_version = 0;
};

inline constexpr std::uint32_t kCurrentProtocolVersion = 21;

// What `generate_env_meta_consts` emits: the interface version as a number and
// as its XDR environment meta entry.
struct MetaConstsOutput {
    MetaInput input;

    std::vector<xdr::ScEnvMetaEntry> to_meta_entries() const;
    // The entries encoded one after another under `limits`. A failed encoding
    // aborts, naming the error, as an unwrap of it would.
    std::vector<std::uint8_t> xdr_bytes(xdr::Limits limits = xdr::Limits::none()) const;
    // Writes `pub const INTERFACE_VERSION` and `pub const XDR` to `out`.
    void write(Code& out) const;
};

// What one invocation returns, piece by piece: generated code, or a compile
// error in the place of a generator that failed.
using Segment = std::variant<Code, Error>;
struct Expansion {
    std::vector<Segment> segments;
    // The whole expansion as one text, as the compact printer prints its
    // tokens; a compile error as its `::core::compile_error!` call.
    std::string to_string() const;
    // Its tokens (the code lexed back, errors at their spans), for tests.
    TokenStream to_tokens() const;
};

// Runs one macro over its input tokens (spans by input index). Throws Abort.
Expansion expand(Macro m, const TokenStream& input, const Environment& env);

Result<Root> load_env_file(const PathLiteral& file, const Environment& env);

// The interface file of one invocation: loaded when the first generator asks
// for it, and the same records for every other generator of the invocation.
class EnvFile {
public:
    EnvFile(const PathLiteral& literal, const Environment& env) : literal_(literal), env_(env) {}
    EnvFile(const EnvFile&) = delete;
    EnvFile& operator=(const EnvFile&) = delete;

    const PathLiteral& literal() const { return literal_; }
    // The records, or the error that loading them gave.
    const Result<doc::Root>& root() const;
    // The absolute path that the records were read from, once they were.
    const std::optional<std::string>& loaded_from() const { return loaded_from_; }

private:
    const PathLiteral& literal_;
    const Environment& env_;
    mutable std::optional<Result<doc::Root>> root_;
    mutable std::optional<std::string> loaded_from_;
};

// The bytes of a file, or the system's reason why they could not be read
// ("No such file or directory (os error 2)").
struct FileRead {
    std::string bytes;
    std::optional<std::string> error;
};
FileRead read_whole_file(const std::string& path);

// The input grammars. `parse_meta_input` throws Abort on the failures that are
// assertions rather than compile errors (a wrong name, a number out of range).
Result<MetaInput> parse_meta_input(const TokenStream& input);
Result<PathLiteral> parse_path_literal(const TokenStream& input);

}  // namespace kem
