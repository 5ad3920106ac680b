/*
 * Resolves the path given to a macro against the manifest directory, which is looked at only when
 * the path is relative.
 */
#include "path.hpp"

#include "tokens/literal.hpp"

namespace kem {

std::string abs_from_rel_to_manifest(std::string_view path, const Environment& env) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    const auto required = [](const std::string& reason) {
        return Abort(std::string(kManifestDirRequired) + ": " + reason);
    };
    if (!env.manifest_dir) throw required("NotPresent");
    const std::string& dir = *env.manifest_dir;
    if (!is_valid_utf8(dir)) throw required("NotUnicode(" + debug_str(dir) + ")");
    // An empty directory adds nothing: `a.json` stays as it is and does not become `/a.json`.
    if (dir.empty()) return std::string(path);
    std::string joined = dir;
    if (joined.back() != '/') joined += '/';
    joined += path;
    return joined;
}

}  // namespace kem
