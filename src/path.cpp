#include "path.hpp"

#include "tokens/literal.hpp"

namespace kem {
namespace {

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string abs_from_rel_to_manifest(std::string_view path, const Environment& env) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    static constexpr std::string_view kRequired = "CARGO_MANIFEST_DIR environment variable is required to be set: ";
    if (!env.manifest_dir) throw Abort(std::string(kRequired) + "NotPresent");
    const std::string& dir = *env.manifest_dir;
    if (!is_utf8(dir)) throw Abort(std::string(kRequired) + "NotUnicode(" + debug_str(dir) + ")");
    if (dir.empty()) return std::string(path);
    std::string joined = dir;
    if (joined.back() != '/') joined += '/';
    joined += path;
    return joined;
}

}  // namespace kem
