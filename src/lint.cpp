/*
 * Turns one interface description document into positioned diagnostics. check_document takes
 * located records and findings from the JSON reader, adds the findings to a Checker, and lets the
 * Checker walk the records when the document had no syntax error. Both sources fill one pending
 * list keyed by byte offset, which is sorted and then given lines and columns through a LineIndex
 * built once for the document. check_file puts reading from disk in front of this, and format
 * renders one diagnostic as text.
 */
#include "lint.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "export_names.hpp"
#include "json/located.hpp"
#include "lib.hpp"
#include "tokens/tokens.hpp"

namespace kem::lint {
namespace {

using json::LocatedArg;
using json::LocatedDocument;
using json::LocatedFunction;
using json::LocatedModule;
using json::LocatedRoot;
using json::LocatedText;
using json::Offset;

// Edits between two keys, a swap of neighbours counting as one (optimal
// string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows are enough, because a cell reads only its own row, the row above and, for a swap,
    // the row two above. `before` needs no meaningful start value: it is first read at i = 2, when
    // the rotation below has put row 0 into it.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap costs one on top of the prefixes that end before both letters. "nmae" against
            // "name" gives 1 this way, where the three edits above would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // After both swaps `before` holds the row above, `previous` the row just filled, and
        // `current` an old row to overwrite. The result is therefore read from `previous`, which
        // for an empty `a` is still row 0 and gives b.size().
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Names the nearest known key in the message when it is at most two edits away. Of several equally
// near keys the earliest in `known` wins, as only a strictly smaller distance replaces the best.
std::string unknown_key_message(std::string_view key, std::span<const json::FieldSpec> known) {
    std::string message = "unknown field `";
    message.append(key).append("` is ignored");
    constexpr std::size_t kMaxEdits = 2;
    std::optional<std::string_view> best;
    // Starting one above the bound lets the single `<` below enforce the bound as well as find the
    // minimum.
    std::size_t best_distance = kMaxEdits + 1;
    for (const json::FieldSpec& f : known) {
        // Lengths further apart than the bound cannot be within it.
        const std::size_t apart =
            key.size() > f.key.size() ? key.size() - f.key.size() : f.key.size() - key.size();
        if (apart <= kMaxEdits) {
            const std::size_t d = edit_distance(key, f.key);
            if (d < best_distance) {
                best = f.key;
                best_distance = d;
            }
        }
    }
    if (best) message.append("; did you mean `").append(*best).append("`?");
    return message;
}

// What a name from the file becomes in the macros' output. Every name is an
// identifier as it stands somewhere (the list macro writes them all so); some
// are also joined to a fixed text. The test macros' prefixes for function names
// (`wasm_module_calling_`, `dispatch_with_wrong_arg_type_`,
// `invalid_object_handle_`) are all identifiers ending in `_`, so one of them
// tells for all.
enum class NameKind { Module, Function, Argument, Type };

// The views are over string literals, so a Joined can be returned and kept freely.
struct Joined {
    std::string_view prefix;
    std::string_view by;    // the macro that makes it
    std::string_view what;  // the name's role
};

// Module and argument names give nullopt, so for them only the bare name is checked.
std::optional<Joined> joined_form(NameKind kind) {
    switch (kind) {
        case NameKind::Function:
            return Joined{"wasm_module_calling_", "generate_synth_dispatch_host_fn_tests", "function name"};
        case NameKind::Type:
            return Joined{"Expr", "generate_synth_wasm_expr_type", "type name"};
        case NameKind::Module:
        case NameKind::Argument:
            break;
    }
    return std::nullopt;
}

// Lines and columns of byte offsets, the lines found once.
class LineIndex {
public:
    explicit LineIndex(std::string_view document) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < document.size(); ++i) {
            if (document[i] == '\n') starts_.push_back(i + 1);
        }
    }
    // 1-based line and column of the byte at `offset`.
    std::pair<std::size_t, std::size_t> at(Offset offset) const {
        const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
        const auto line = static_cast<std::size_t>(next - starts_.begin());
        return {line, offset - *(next - 1) + 1};
    }
    std::string describe(Offset offset) const {
        const auto [line, column] = at(offset);
        return "line " + std::to_string(line) + " column " + std::to_string(column);
    }

private:
    std::vector<Offset> starts_;
};

// A problem that still has its byte offset, so that those of the reader and those of the Checker
// can be sorted together.
struct Pending {
    Offset at;
    Severity severity;
    std::string message;
};

// Gathers problems in the order they are found, which is not file order. It holds a view of the
// file name and a reference to the line index, so both must outlive it.
class Checker {
public:
    Checker(std::string_view file, const LineIndex& lines) : file_(file), lines_(lines) {}

    void error(Offset at, std::string message) {
        found_.push_back({at, Severity::Error, std::move(message)});
    }
    void warning(Offset at, std::string message) {
        found_.push_back({at, Severity::Warning, std::move(message)});
    }

    void root(const LocatedRoot& root);

    // Moves the list out, so call it after the last check.
    std::vector<Pending> take() { return std::move(found_); }

private:
    void name(const LocatedText& text, NameKind kind);
    void exports(const LocatedModule& m, std::map<std::string, std::string>& first_user);
    void protocol_range(const LocatedFunction& f);

    std::string_view file_;
    const LineIndex& lines_;
    std::vector<Pending> found_;
};

// Gives at most one diagnostic per name: each error returns before the weaker checks that follow
// it.
void Checker::name(const LocatedText& text, NameKind kind) {
    const std::string& n = text.value;
    if (!is_valid_ident(n)) {
        error(text.at, invalid_ident_message(n));
        return;
    }
    // A name can pass alone and fail when joined. The raw name `r#type` would become
    // `wasm_module_calling_r#type`, with a `#` in the middle of the identifier.
    if (const auto joined = joined_form(kind)) {
        const std::string made = std::string(joined->prefix) + n;
        if (!is_valid_ident(made)) {
            std::string message = invalid_ident_message(made);
            message.append(" (").append(joined->by).append(" makes it from this ").append(joined->what);
            message.append(")");
            error(text.at, std::move(message));
            return;
        }
    }
    if (n == "_") {
        warning(text.at, "`_` as a name: the macros take it, but a callback's `$x:ident` does not match it");
    } else if (is_keyword(n)) {
        std::string message = "`" + n +
                              "` is a keyword: the macros take it, but code that uses it as a name does "
                              "not compile";
        // The raw form is suggested only for kinds that are never joined to a prefix, where `r#`
        // would end up inside the identifier. The validity test is there for keywords such as
        // `self`, which Rust does not accept in raw form.
        const bool raw_fits = kind == NameKind::Module || kind == NameKind::Argument;
        if (raw_fits && is_valid_ident("r#" + n)) message.append(" (write `r#").append(n).append("`)");
        warning(text.at, std::move(message));
    }
}

// Compares each export name with the one its position calls for. `first_user` is shared by the
// calls for all modules, so a full export name repeated in another module is found too. Exceeding
// the limit is one error at the list, and the functions within the limit are still checked.
void Checker::exports(const LocatedModule& m, std::map<std::string, std::string>& first_user) {
    const std::string& module_name = m.name.value;
    if (m.functions.size() > kFunctionsPerModuleLimit) {
        error(m.functions_at, too_many_functions_message(module_name, file_, m.functions.size()));
    }
    // Positions past the limit have no expected name; a function that could
    // not be read still holds its position.
    const std::size_t checked = std::min(m.functions.size(), kFunctionsPerModuleLimit);
    for (std::size_t i = 0; i < checked; ++i) {
        const LocatedFunction& f = m.functions[i];
        if (!f.complete) continue;
        const std::string path_name = module_name + "." + f.name.value;
        const std::string expected = expected_export(i);
        // A function with an unexpected export name is not entered in `first_user`, so one mistake
        // does not lead to a duplicate error as well.
        if (f.export_name.value != expected) {
            error(f.export_name.at,
                  unexpected_export_message(file_, path_name, f.export_name.value, expected));
            continue;
        }
        // try_emplace leaves an existing entry alone, so `it` then gives the first user of the
        // name for the message.
        auto [it, inserted] =
            first_user.try_emplace(m.export_name.value + "." + f.export_name.value, path_name);
        if (!inserted) {
            error(f.export_name.at, duplicate_export_message(file_, it->first, path_name, it->second));
        }
    }
}

// A missing bound is open and cannot contradict the other. Equal bounds are accepted and mean a
// single protocol.
void Checker::protocol_range(const LocatedFunction& f) {
    const auto& lo = f.min_supported_protocol.value;
    const auto& hi = f.max_supported_protocol.value;
    if (lo && hi && *lo > *hi) {
        warning(f.min_supported_protocol.at, "min_supported_protocol " + std::to_string(*lo) +
                                                 " is above max_supported_protocol " + std::to_string(*hi) +
                                                 ": the function is in no protocol");
    }
}

// Incomplete records are skipped one level at a time, while their children are still visited: a
// faulty module has its functions checked, and a faulty function its complete arguments. One fault
// in a file thus does not hide the others.
void Checker::root(const LocatedRoot& root) {
    // Full export name -> path name, as the list macro keeps them.
    std::map<std::string, std::string> first_user;
    // Both maps keep the first place of a name, so a third use also points back to the first and
    // not to the second.
    std::map<std::string, Offset> module_names;
    std::map<std::string, std::pair<std::string, Offset>> function_names;  // -> module name, place
    for (const LocatedModule& m : root.modules) {
        if (m.complete) {
            name(m.name, NameKind::Module);
            auto [it, inserted] = module_names.try_emplace(m.name.value, m.name.at);
            if (!inserted) {
                warning(m.name.at, "duplicate module name `" + m.name.value + "` (first at " +
                                       lines_.describe(it->second) + ")");
            }
            exports(m, first_user);
        }
        for (const LocatedFunction& f : m.functions) {
            for (const LocatedArg& a : f.args) {
                if (!a.complete) continue;
                name(a.name, NameKind::Argument);
                name(a.type, NameKind::Type);
            }
            if (!f.complete) continue;
            name(f.name, NameKind::Function);
            name(f.return_type, NameKind::Type);
            protocol_range(f);
            // A new map for each function, as the same argument name in two functions is no clash.
            std::map<std::string, Offset> arg_names;
            for (const LocatedArg& a : f.args) {
                if (!a.complete) continue;
                auto [it, inserted] = arg_names.try_emplace(a.name.value, a.name.at);
                if (!inserted) {
                    warning(a.name.at, "duplicate argument name `" + a.name.value + "` in function `" +
                                           f.name.value + "` (first at " + lines_.describe(it->second) + ")");
                }
            }
            // The test macros make items named after every function of the
            // file, so one name in two modules collides there too.
            if (m.complete) {
                // Only functions of a complete module take part, since the warning quotes the name
                // of the module that came first.
                auto [it, inserted] = function_names.try_emplace(f.name.value, m.name.value, f.name.at);
                if (!inserted) {
                    warning(f.name.at, "duplicate function name `" + f.name.value + "` (first in module `" +
                                           it->second.first + "` at " + lines_.describe(it->second.second) +
                                           ")");
                }
            }
        }
    }
}

// Works on decoded characters and not on bytes, because U+0085, U+2028 and U+2029 take several
// bytes in UTF-8 and also break lines. Input that does not decode comes out as U+FFFD. A backslash
// already in the text is copied as it is, so the result is for reading and cannot be decoded back
// without doubt.
void append_escaped(std::string& out, std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = decode_utf8(text, i);
        const char32_t c = ch.valid ? ch.code_point : char32_t{0xFFFD};
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029) {
            out += "\\u{";
            bool leading = true;
            for (int shift = 20; shift >= 0; shift -= 4) {
                const unsigned digit = (c >> shift) & 0xF;
                if (leading && digit == 0 && shift > 0) continue;
                leading = false;
                out += kHex[digit];
            }
            out += '}';
        } else if (ch.valid) {
            out.append(text.substr(i, ch.length));
        } else {
            append_utf8(out, c);
        }
        // The loop ends only if the decoder reports a length of at least one for invalid input
        // too.
        i += ch.length;
    }
}

}  // namespace

std::vector<Diagnostic> check_document(std::string_view document, std::string_view file) {
    const LocatedDocument read = json::read_located(document);
    const LineIndex lines(document);
    Checker checker(file, lines);
    for (const json::Finding& f : read.findings) {
        // A fault brings its finished message in `text`. For the other findings `text` is the
        // unknown key, and the message is built from it here.
        if (f.kind == json::Finding::Kind::Fault) {
            checker.error(f.at, f.text);
        } else {
            checker.warning(f.at, unknown_key_message(f.text, f.known_keys));
        }
    }
    // What the macros check beyond the format needs the whole file.
    if (!read.syntax_error) checker.root(read.root);

    std::vector<Pending> found = checker.take();
    // Stable, so problems at the same offset keep the order in which they were recorded, the
    // reader's before the Checker's.
    std::stable_sort(found.begin(), found.end(),
                     [](const Pending& a, const Pending& b) { return a.at < b.at; });
    std::vector<Diagnostic> out;
    out.reserve(found.size() + 1);
    for (Pending& p : found) {
        const auto [line, column] = lines.at(p.at);
        out.push_back(Diagnostic{p.severity, line, column, std::move(p.message)});
    }
    // The syntax error has its own line and column instead of an offset, so it skips the sort and
    // goes last. A column of 0 is raised to 1 to keep columns 1-based.
    if (read.syntax_error) {
        const json::SyntaxError& e = *read.syntax_error;
        out.push_back(Diagnostic{Severity::Error, e.line, std::max<std::size_t>(e.column, 1), e.message});
    }
    return out;
}

std::vector<Diagnostic> check_file(const std::string& path) {
    const FileRead read = read_whole_file(path);
    if (read.error)
        return {Diagnostic{Severity::Error, 0, 0, "error reading file '" + path + "': " + *read.error}};
    return check_document(read.bytes, path);
}

// The file name is escaped like the message, since a path may contain a line break as well.
std::string format(const Diagnostic& d, std::string_view file) {
    std::string out;
    append_escaped(out, file);
    if (d.line > 0)
        out.append(":").append(std::to_string(d.line)).append(":").append(std::to_string(d.column));
    out.append(d.severity == Severity::Error ? ": error: " : ": warning: ");
    append_escaped(out, d.message);
    return out;
}

}  // namespace kem::lint
