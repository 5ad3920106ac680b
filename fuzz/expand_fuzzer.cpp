// Every macro over arbitrary input tokens, with fixed interface files beside
// the "manifest": an invocation ends in code, compile errors or an Abort, and
// the C ABI answers exactly what the core does.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "ffi.h"
#include "fuzz_support.hpp"
#include "lib.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace {

using kem::fuzz::check;

// Set once by LLVMFuzzerInitialize before the first input and only read afterwards: by the fixture
// writer, the path check, the core's Environment and the exit handler. It has no trailing slash,
// so users add "/" themselves.
std::string g_dir;

void write_file(const std::string& name, std::string_view contents) {
    std::ofstream out(g_dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A failed open leaves the stream failed and the write without effect, so this one test also
    // catches a file that could not be created.
    if (!out) kem::fuzz::fail("cannot write the fixture", name);
}

// Files the input can name: a good one, and ones each check of the list macro refuses.
void write_fixtures() {
    // The good file uses optional members too: docs with an escaped quote and newline, a lower and
    // an upper protocol bound. Both of its modules have a function exported as "_", which is no
    // clash because the modules' own exports differ.
    write_file("env.json", R"({"modules": [
  {"name": "context", "export": "x", "functions": [
    {"export": "_", "name": "log_value", "args": [{"name": "v", "type": "Val"}], "return": "Void",
     "docs": "Logs \"v\".\nNever fails."},
    {"export": "0", "name": "get_ledger_version", "args": [], "return": "U32Val", "min_supported_protocol": 20},
    {"export": "1", "name": "obj_cmp", "args": [{"name": "a", "type": "Val"}, {"name": "b", "type": "Val"}],
     "return": "i64", "max_supported_protocol": 22}]},
  {"name": "int", "export": "i", "functions": [
    {"export": "_", "name": "obj_from_u64", "args": [{"name": "v", "type": "u64"}], "return": "U64Object"}]}]}
)");
    // The module's only function exports "1", while the first function of each module in env.json
    // exports "_".
    write_file(
        "bad_export.json",
        R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "1", "name": "f", "args": [], "return": "Void"}]}]})");
    // The two modules differ in name but share the export "x".
    write_file(
        "duplicate.json",
        R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [], "return": "Void"}]},)"
        R"( {"name": "n", "export": "x", "functions": [{"export": "_", "name": "g", "args": [], "return": "Void"}]}]})");
    write_file(
        "bad_ident.json",
        R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "not an ident", "args": [], "return": "Void"}]}]})");
    // The text stops inside a module object, so a reader meets the end of input halfway. The
    // directory made next is a path that exists but is no regular file.
    write_file("truncated.json", R"({"modules": [{"name": "m", )");
    ::mkdir((g_dir + "/dir").c_str(), 0755);
}

// Only files of the fixture directory may be read: a device or a FIFO named by
// the input would block or never end.
bool names_a_safe_file(const kem::TokenStream& input) {
    const kem::Result<kem::PathLiteral> lit = kem::parse_path_literal(input);
    // Input that is no path literal gives no path to restrict, so it passes and still reaches the
    // macros.
    if (!lit) return true;
    const std::string& path = lit->value;
    // A plain substring test: it also turns away harmless names such as "a..b", but no relative
    // path can climb out of the directory.
    if (path.find("..") != std::string::npos) return false;
    // rfind from position 0 is a prefix test. The slash in the prefix matters: without it a
    // sibling directory whose name merely starts with g_dir would pass.
    if (!path.empty() && path.front() == '/') return path.rfind(g_dir + "/", 0) == 0;
    return true;
}

// Gives the one text to compare with the C ABI's segment, whichever kind the segment is;
// check_expansion compares the kind separately.
std::string segment_text(const kem::Segment& s) {
    if (const auto* code = std::get_if<kem::Code>(&s)) return std::string(code->text());
    return std::get<kem::Error>(s).message;
}

// Precondition: `records` is `input` flattened, and `input_trees` is its number of trees, groups
// and their contents included. Both sides then expand the same tokens, and a span index can be
// checked against the count.
void check_expansion(kem::Macro m, const kem::TokenStream& input, std::size_t input_trees,
                     const std::vector<kem_token>& records) {
    const kem::Environment env{g_dir};
    const auto macro_number = static_cast<std::uint32_t>(m);
    kem_expansion* abi = kem_expand(macro_number, records.data(), records.size());
    const char* message = nullptr;
    std::size_t message_len = 0;
    const bool abi_aborted = kem_expansion_aborted(abi, &message, &message_len) != 0;

    kem::Expansion expansion;
    try {
        // An Abort is an accepted outcome, so it is caught here; any other exception leaves the
        // function and ends the run.
        expansion = kem::expand(m, input, env);
    } catch (const kem::Abort& a) {
        check(abi_aborted && std::string_view(message, message_len) == a.what(),
              "the C ABI does not abort as the core does", a.what());
        check(std::string_view(a.what()).size() > 0, "abort without a message");
        kem_expansion_free(abi);
        return;
    }
    // The arguments are evaluated even when the check holds, so the view over `message` is built
    // only if the ABI did abort.
    check(!abi_aborted, "the C ABI aborts where the core does not",
          abi_aborted ? std::string_view(message, message_len) : std::string_view{});
    // Must come before the loop, which uses one index for both sides.
    check(kem_expansion_segment_count(abi) == expansion.segments.size(), "the C ABI answers other segments");

    for (std::size_t i = 0; i < expansion.segments.size(); ++i) {
        const kem::Segment& s = expansion.segments[i];
        const kem_segment seg = kem_expansion_segment(abi, i);
        check(std::string_view(seg.text, seg.text_len) == segment_text(s),
              "the C ABI's segment text differs");
        if (const auto* e = std::get_if<kem::Error>(&s)) {
            check(!e->message.empty(), "compile error without a message");
            // An error may point at the whole call or at one tree of the input: with 3 trees, the
            // indexes 0 to 2 are in range.
            check(e->span.is_call_site() || e->span.index < input_trees,
                  "compile error at a span outside the input", e->message);
            check(seg.kind == KEM_COMPILE_ERROR && seg.span == e->span.index,
                  "the C ABI moved a compile error");
        } else {
            // The core's code segment has no span to compare, so the ABI must report the call site
            // for it.
            check(seg.kind == KEM_CODE && seg.span == KEM_CALL_SITE, "the C ABI's code segment is not code");
        }
    }
    kem_expansion_free(abi);

    // rustc must read the text back as it is: the compact printing of its own
    // tokens (to_tokens lexes each code segment; one that did not lex would be missing).
    const kem::TokenStream all = expansion.to_tokens();
    const std::string printed = expansion.to_string();
    check(kem::to_string(all) == printed, "the expansion's text is not the printing of its tokens", printed);
    auto again = kem::lex(printed);
    check(std::holds_alternative<kem::Lexed>(again), "the expansion does not lex", printed);
    // Spans are ignored because this text was lexed anew, and its tokens have no tie to the
    // input's trees.
    const std::string diff =
        kem::fuzz::difference(std::get<kem::Lexed>(again).tokens, all, /*ignore_spans=*/true);
    check(diff.empty(), "the printed expansion lexes to other tokens", diff);

    // The same input and file give the same output.
    kem::Expansion second = kem::expand(m, input, env);
    // This second call stands outside the try block: the first one did not abort, so an Abort now
    // ends the run as a failure too.
    check(second.to_string() == printed, "the expansion is not deterministic");
}

}  // namespace

// libFuzzer calls this once, before any input. The order counts: g_dir must be set before the
// fixtures are written and before the environment variable is taken from it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp replaces the six X in place, so
    // the string must be writable and end with them; each process gets a directory of its own.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kem-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) kem::fuzz::fail("cannot create the fixture directory", tmpl);
    g_dir = tmpl;
    // Registered after g_dir was constructed, so it runs before g_dir is destroyed. The error_code
    // form keeps a failed removal from throwing during exit. A failed check ends in abort, which
    // skips this handler and leaves the directory behind.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    write_fixtures();
    // kem_expand reads the manifest directory from the process, as inside rustc.
    ::setenv("CARGO_MANIFEST_DIR", g_dir.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // InputIndex gives each tree its pre-order index as its span, the same number as its position
    // in the flattened records. That lets check_expansion compare error spans directly.
    auto lexed =
        kem::lex(std::string_view(reinterpret_cast<const char*>(data), size), kem::SpanMode::InputIndex);
    if (!std::holds_alternative<kem::Lexed>(lexed)) return 0;
    const kem::TokenStream& input = std::get<kem::Lexed>(lexed).tokens;
    if (!names_a_safe_file(input)) return 0;
    // The records point into the text of `input`, so `lexed` has to outlive them.
    const std::vector<kem_token> records = kem::fuzz::flatten(input);
    for (kem::Macro m : kem::kAllMacros) check_expansion(m, input, records.size(), records);
    return 0;
}
