#include "path.hpp"

#include "tokens/literal.hpp"

namespace kem {

std::string abs_from_rel_to_manifest(std::string_view path, const Environment& env) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    static constexpr std::string_view kRequired =
        "CARGO_MANIFEST_DIR environment variable is required to be set: ";
    if (!env.manifest_dir) throw Abort(std::string(kRequired) + "NotPresent");
    const std::string& dir = *env.manifest_dir;
    if (!is_valid_utf8(dir)) throw Abort(std::string(kRequired) + "NotUnicode(" + debug_str(dir) + ")");
    if (dir.empty()) return std::string(path);
    std::string joined = dir;
    if (joined.back() != '/') joined += '/';
    joined += path;
    return joined;
}

}  // namespace kem
