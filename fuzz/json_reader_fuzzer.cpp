// The interface description reader on arbitrary bytes: it never crashes, and
// every refusal says where, inside the document. The linter's reader refuses
// the same documents for the same reasons, and the linter's lines stay lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "json/document.hpp"
#include "json/located.hpp"
#include "json/reader.hpp"
#include "lint.hpp"

namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 12) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Bytes in line `line` (1-based), its newline not counted.
std::size_t line_length(std::string_view doc, std::uint64_t line) {
    std::size_t begin = 0;
    for (std::uint64_t l = 1; l < line; ++l) begin = doc.find('\n', begin) + 1;
    const std::size_t end = doc.find('\n', begin);
    return (end == std::string_view::npos ? doc.size() : end) - begin;
}

void check_position(std::string_view doc, const std::string& message) {
    using kem::fuzz::check;
    static constexpr std::string_view kLine = " at line ";
    static constexpr std::string_view kColumn = " column ";
    const std::size_t at = message.rfind(kLine);
    check(at != std::string::npos && at > 0, "message without \" at line \"", message);
    const std::size_t col = message.find(kColumn, at + kLine.size());
    check(col != std::string::npos, "message without \" column \"", message);
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    check(parse_number(std::string_view(message).substr(at + kLine.size(), col - at - kLine.size()), line) &&
              parse_number(std::string_view(message).substr(col + kColumn.size()), column),
          "message does not end with \" at line L column C\"", message);
    std::uint64_t lines = 1;
    for (char c : doc) lines += c == '\n';
    check(line >= 1 && line <= lines, "line outside the document", message);
    // Columns count bytes looked at, so the column of a byte is at most its line's length.
    check(column <= line_length(doc, line), "column past the end of its line", message);
}

// The document handed over a few bytes at a time, as a file is read.
class Chunked final : public kem::json::Input {
public:
    Chunked(std::string_view doc, std::size_t chunk) : rest_(doc), chunk_(chunk) {}
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, chunk_, rest_.size()});
        std::copy_n(rest_.data(), n, buffer);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t chunk_;
};

// What the linter's reader says of a document the macros' reader refused (the
// message) or took (nullptr).
void check_linter_agrees(std::string_view doc, const std::string* message) {
    using kem::fuzz::check;
    const kem::json::LocatedDocument located = kem::json::read_located(doc);
    std::vector<std::string> reasons;
    for (const kem::json::Finding& f : located.findings) {
        check(f.at <= doc.size(), "finding past the end of the document", f.text);
        if (f.kind == kem::json::Finding::Kind::Fault) reasons.push_back(f.text);
    }
    if (!message) {
        check(reasons.empty() && !located.syntax_error && located.root.complete,
              "the linter's reader refuses what the macros take");
    } else {
        const std::string reason = message->substr(0, message->rfind(" at line "));
        if (located.syntax_error) {
            const kem::json::SyntaxError& e = *located.syntax_error;
            if (reasons.empty()) {
                check(e.message + " at line " + std::to_string(e.line) + " column " +
                              std::to_string(e.column) ==
                          *message,
                      "the syntax error is not where the macros see it", *message);
            }
            reasons.push_back(e.message);
        }
        check(std::find(reasons.begin(), reasons.end(), reason) != reasons.end(),
              "the linter's reader does not give the macros' reason", *message);
    }
    for (const kem::lint::Diagnostic& d : kem::lint::check_document(doc, "env.json")) {
        check(d.line >= 1 && d.column >= 1, "a diagnostic without a position", d.message);
        check(kem::lint::format(d, "env.json").find('\n') == std::string::npos, "a diagnostic of two lines",
              d.message);
    }
}

}  // namespace

// The macros' reader takes most documents by the common form; it must answer
// exactly as the reference does, whole and from chunks, whatever size is claimed.
void check_document_reader(std::string_view doc, const std::variant<kem::Root, kem::json::ParseError>& root) {
    const auto same = [&](const std::variant<kem::doc::Root, kem::json::ParseError>& r, const char* how) {
        if (const auto* e = std::get_if<kem::json::ParseError>(&root)) {
            const auto* d = std::get_if<kem::json::ParseError>(&r);
            kem::fuzz::check(d && d->message == e->message, how, e->message);
        } else {
            const auto* d = std::get_if<kem::doc::Root>(&r);
            kem::fuzz::check(d && d->to_owned() == std::get<kem::Root>(root), how);
        }
    };
    same(kem::json::read_document(doc), "the macros' reader answers otherwise");
    Chunked chunked(doc, 1 + doc.size() % 5);
    same(kem::json::read_document(chunked, doc.size() / (1 + doc.size() % 3)),
         "the macros' reader answers otherwise from chunks");
    if (std::optional<kem::doc::Root> common = kem::json::read_common(doc)) {
        kem::fuzz::check(
            std::holds_alternative<kem::Root>(root) && common->to_owned() == std::get<kem::Root>(root),
            "the common form reads what the reference does not");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    auto root = kem::json::read_root(doc);
    check_document_reader(doc, root);
    // Read in chunks, the same document gives the same records or the same message.
    Chunked chunked(doc, 1 + size % 7);
    auto streamed = kem::json::read_root(chunked);
    if (const auto* e = std::get_if<kem::json::ParseError>(&root)) {
        const auto* s = std::get_if<kem::json::ParseError>(&streamed);
        kem::fuzz::check(s && s->message == e->message, "read in chunks, another answer", e->message);
        check_position(doc, e->message);
        check_linter_agrees(doc, &e->message);
        return 0;
    }
    kem::fuzz::check(std::holds_alternative<kem::Root>(streamed) &&
                         std::get<kem::Root>(streamed) == std::get<kem::Root>(root),
                     "read in chunks, other records");
    check_linter_agrees(doc, nullptr);
    // A document that was read once reads the same again.
    auto again = kem::json::read_root(doc);
    kem::fuzz::check(
        std::holds_alternative<kem::Root>(again) && std::get<kem::Root>(again) == std::get<kem::Root>(root),
        "the same document read twice differs");
    return 0;
}
