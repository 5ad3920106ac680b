// Checks shared by the fuzz targets. Everything here walks trees with an
// explicit stack: inputs nest as deep as the fuzzer likes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi.h"
#include "tokens/printer.hpp"
#include "tokens/tokens.hpp"

namespace kem::fuzz {

// Ends the run as a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    // A string_view need not end in a zero byte, so the length is passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "\nFUZZ CHECK FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Unlike assert, this stays active when NDEBUG is defined. Callers' arguments are evaluated even
// when `ok` is true, so a costly detail text is paid for on every call.
inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Strict UTF-8, written apart from the core so that it can check the core.
inline bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length. C0 and C1 are left out because they could only encode
        // values below 0x80 in two bytes, and F5 upwards because they would pass 0x10FFFF. A
        // continuation byte in lead position gets 0.
        const std::size_t len = c < 0x80                 ? 1
                                : c >= 0xC2 && c <= 0xDF ? 2
                                : (c & 0xF0) == 0xE0     ? 3
                                : c >= 0xF0 && c <= 0xF4 ? 4
                                                         : 0;
        if (len == 0 || i + len > s.size()) return false;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // These cases show only in the decoded value: E0 80 80 is overlong, ED A0 80 gives the
        // surrogate 0xD800, and F4 90 80 80 gives 0x110000. Overlong two-byte forms were already
        // refused by the lead byte.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// Does no range check of its own: the caller must have refused surrogates and values above
// 0x10FFFF. For 0xE9 it appends C3 A9.
inline void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The value of a Rust string literal (plain or raw), decoded apart from the
// core; nullopt for any other text or a bad escape.
inline std::optional<std::string> str_literal_value(std::string_view text) {
    std::string out;
    if (!text.empty() && text[0] == 'r') {
        // Starts as an index past the 'r' and becomes a count once 1 is taken off. For r##"a"##
        // the scan stops at index 3, which makes 2 hashes and puts the opening quote at index 3.
        std::size_t hashes = 1;
        while (hashes < text.size() && text[hashes] == '#') ++hashes;
        hashes -= 1;
        const std::size_t open = 1 + hashes;
        // The shortest form is the prefix, two quotes and the closing hashes, 7 bytes for r##""##.
        // The length test keeps a single quote from serving as both the opening and the closing
        // one, and the subtractions below from wrapping.
        if (open >= text.size() || text[open] != '"' || text.size() < open + 2 + hashes) return std::nullopt;
        // The tail has to be one quote followed by as many hashes as the opening had. With no
        // hashes the search starts at the end of the tail and finds nothing, which counts as a
        // match.
        const std::string_view close = text.substr(text.size() - 1 - hashes);
        if (close[0] != '"' || close.find_first_not_of('#', 1) != std::string_view::npos) return std::nullopt;
        const std::string_view body = text.substr(open + 1, text.size() - open - 2 - hashes);
        for (std::size_t i = 0; i < body.size(); ++i) {
            // CRLF reads as LF: the CR is dropped here and the next turn appends the LF.
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
            out += body[i];
        }
        return out;
    }
    // The length test comes first because a lone quote is both front and back.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    const std::string_view body = text.substr(1, text.size() - 2);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // An unescaped quote inside the body would have ended the literal earlier, so the text is
        // not one literal.
        if (c == '"') return std::nullopt;
        if (c == '\r') {
            if (i + 1 < body.size() && body[i + 1] == '\n') continue;
            return std::nullopt;  // a lone CR is refused in a literal
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the end of the body escapes what was taken for the closing quote, so the
        // literal is not closed.
        if (++i == body.size()) return std::nullopt;
        switch (body[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case '\\':
                out += '\\';
                break;
            case '\'':
                out += '\'';
                break;
            case '"':
                out += '"';
                break;
            case 'x': {
                // A digit missing at the end of the body counts as a bad one. The first digit may
                // be at most 7, since \x in a string stops at 7F: \x41 gives 4 * 16 + 1 = 65.
                const int hi = i + 1 < body.size() ? hex(body[i + 1]) : -1;
                const int lo = i + 2 < body.size() ? hex(body[i + 2]) : -1;
                if (hi < 0 || lo < 0 || hi > 7) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                // Leaves `i` on the last digit; the loop's own increment moves past it.
                i += 2;
                break;
            }
            case 'u': {
                if (i + 1 >= body.size() || body[i + 1] != '{') return std::nullopt;
                char32_t cp = 0;
                std::size_t digits = 0;
                std::size_t k = i + 2;
                for (; k < body.size() && body[k] != '}'; ++k) {
                    if (body[k] == '_') continue;
                    const int v = hex(body[k]);
                    // Underscores are skipped without being counted. Six hex digits reach at most
                    // 0xFFFFFF, so cp cannot overflow before the range test after the loop.
                    if (v < 0 || ++digits > 6) return std::nullopt;
                    cp = cp * 16 + static_cast<char32_t>(v);
                }
                // Reaching the end of the body means that the closing brace is missing. No digits,
                // a surrogate or a value above 0x10FFFF is refused as well, which
                // append_code_point relies on.
                if (k == body.size() || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    return std::nullopt;
                append_code_point(out, cp);
                i = k;
                break;
            }
            case '\n':
            case '\r': {
                // A line continuation: the line end and the whitespace after it.
                if (body[i] == '\r' && (i + 1 == body.size() || body[i + 1] != '\n')) return std::nullopt;
                // Nothing is appended, so a backslash, a line end and two spaces between A and b
                // give "Ab". The LF of a CRLF is skipped here too, and `i` stops on the last
                // skipped character.
                while (i + 1 < body.size() && (body[i + 1] == ' ' || body[i + 1] == '\t' ||
                                               body[i + 1] == '\n' || body[i + 1] == '\r'))
                    ++i;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Visits every tree in pre-order.
template <class F>
void for_each_preorder(const TokenStream& ts, F&& f) {
    struct Frame {
        const TokenStream* stream;
        std::size_t pos;
    };
    // One frame per open stream, so nesting costs heap memory and not call stack. The streams are
    // held by pointer and must not change during the walk.
    std::vector<Frame> stack{{&ts, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.pos == top.stream->size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before a push, so the walk resumes after the group once its
        // contents are done. The push may reallocate the stack and leave `top` dangling; `t` lives
        // in the stream and stays valid.
        const TokenTree& t = (*top.stream)[top.pos++];
        // The callback gets a group before its contents, with depth 0 for the outermost trees.
        // check_ranges and flatten both depend on this order.
        f(t, stack.size() - 1);
        if (t.is_group()) stack.push_back({&t.stream, 0});
    }
}

// A group counts as one tree besides those in it: `a (b c)` has 4.
inline std::size_t tree_count(const TokenStream& ts) {
    std::size_t n = 0;
    for_each_preorder(ts, [&](const TokenTree&, std::size_t) { ++n; });
    return n;
}

// A group is described by its delimiter alone, which keeps messages short and avoids recursion
// into its contents.
inline std::string describe(const TokenTree& t) {
    switch (t.kind) {
        case TokenTree::Kind::Ident:
            return "ident `" + t.text + "`";
        case TokenTree::Kind::Punct:
            return "punct `" + t.text + (t.spacing == Spacing::Joint ? "` joint" : "` alone");
        case TokenTree::Kind::Literal:
            return "literal `" + t.text + "` kind " + std::to_string(static_cast<int>(t.literal_kind));
        case TokenTree::Kind::Group:
            return "group delimiter " + std::to_string(static_cast<int>(t.delimiter));
    }
    return "?";
}

// Empty when equal, else where the first difference lies. Spans are compared
// unless `ignore_spans`.
inline std::string difference(const TokenStream& a, const TokenStream& b, bool ignore_spans = false) {
    // One position serves both streams, since they are walked in step and every pair before it was
    // equal.
    struct Frame {
        const TokenStream* a;
        const TokenStream* b;
        std::size_t pos;
    };
    std::vector<Frame> stack{{&a, &b, 0}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Lengths are compared only where the shorter stream ends, so a differing tree earlier on
        // is reported in preference to the count.
        if (f.pos == f.a->size() || f.pos == f.b->size()) {
            if (f.a->size() != f.b->size()) {
                return "streams of " + std::to_string(f.a->size()) + " and " + std::to_string(f.b->size()) +
                       " trees at depth " + std::to_string(stack.size() - 1);
            }
            stack.pop_back();
            continue;
        }
        const TokenTree& x = (*f.a)[f.pos];
        const TokenTree& y = (*f.b)[f.pos];
        ++f.pos;
        // Numbered before the comparison, groups included, so it matches the pre-order index that
        // a lexer span carries.
        const std::size_t tree = visited++;
        // Made only once a difference is found: most trees are equal.
        const auto where = [tree] { return " (tree " + std::to_string(tree) + " in pre-order)"; };
        if (x.kind != y.kind) return describe(x) + " vs " + describe(y) + where();
        if (!ignore_spans && x.span != y.span) {
            return "span " + std::to_string(x.span.index) + " vs " + std::to_string(y.span.index) + " of " +
                   describe(x) + where();
        }
        switch (x.kind) {
            case TokenTree::Kind::Ident:
                if (x.text != y.text) return describe(x) + " vs " + describe(y) + where();
                break;
            case TokenTree::Kind::Punct:
                if (x.text != y.text || x.spacing != y.spacing)
                    return describe(x) + " vs " + describe(y) + where();
                break;
            case TokenTree::Kind::Literal:
                if (x.text != y.text || x.literal_kind != y.literal_kind)
                    return describe(x) + " vs " + describe(y) + where();
                break;
            case TokenTree::Kind::Group:
                if (x.delimiter != y.delimiter) return describe(x) + " vs " + describe(y) + where();
                // Only the delimiter was compared so far; the new frame compares the contents
                // next. `f` must not be used after this push, which may move the stack.
                stack.push_back({&x.stream, &y.stream, 0});
                break;
        }
    }
    return {};
}

// The adapter's records of a stream: pre-order, a group followed by its contents.
inline std::vector<kem_token> flatten(const TokenStream& ts) {
    std::vector<kem_token> out;
    struct Open {
        // An index and not a pointer, because `out` may reallocate while the group is open.
        // `depth` is that of the group's contents, one more than its own.
        std::size_t record;
        std::size_t depth;
    };
    std::vector<Open> open;
    auto close_to = [&](std::size_t depth) {
        while (!open.empty() && open.back().depth > depth) {
            // The length counts all records below the group, nested ones too. In `a (b (c)) d` the
            // groups are records 1 and 3; when `d` arrives there are 5 records, so the inner group
            // gets 5 - 3 - 1 = 1 and the outer 5 - 1 - 1 = 3.
            out[open.back().record].len = static_cast<std::uint32_t>(out.size() - open.back().record - 1);
            open.pop_back();
        }
    };
    for_each_preorder(ts, [&](const TokenTree& t, std::size_t depth) {
        // Has to run before this tree's record is appended, or the groups that just ended would
        // count it as their content.
        close_to(depth);
        kem_token r{};
        r.kind = static_cast<std::uint8_t>(t.kind);  // Ident, Punct, Literal, Group: the ABI's order
        // Borrowed, not copied: the records are valid only while the stream lives unchanged.
        r.text = t.text.data();
        r.text_len = t.text.size();
        r.spacing = t.spacing == Spacing::Joint ? KEM_JOINT : KEM_ALONE;
        r.delimiter = static_cast<std::uint8_t>(t.delimiter);
        out.push_back(r);
        if (t.is_group()) open.push_back({out.size() - 1, depth + 1});
    });
    // Groups at the very end have no later tree to close them. Contents have a depth of at least
    // 1, so 0 closes all that are still open.
    close_to(0);
    return out;
}

}  // namespace kem::fuzz
