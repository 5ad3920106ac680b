// kavrin-env-macros: runs a macro outside the compiler, to inspect its expansion.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace {

constexpr int kOk = 0;
constexpr int kCompileError = 1;
constexpr int kUsage = 2;
constexpr int kAborted = 101;

void usage(std::ostream& out) {
    out << "usage: kavrin-env-macros expand [--manifest-dir DIR] [--compact] MACRO [INPUT]\n"
           "\n"
           "Expands MACRO over INPUT, the macro's input tokens as Rust source text\n"
           "(for example '\"env.json\"'); without INPUT, or with -, reads standard input.\n"
           "\n"
           "  --manifest-dir DIR  resolve relative paths against DIR instead of $CARGO_MANIFEST_DIR\n"
           "  --compact           print the expansion on one line\n"
           "\n"
           "MACRO is one of:\n";
    for (kem::Macro m : kem::kAllMacros) out << "  " << kem::macro_name(m) << "\n";
    out << "\nExit status: 0 expanded, 1 compile error, 101 the macro aborted, 2 bad usage.\n";
}

// rustc-like report of a compile error at a span of the input.
void report(std::string_view message, kem::Span span, std::string_view input, std::string_view input_name,
            const std::vector<kem::SourceRange>& ranges) {
    std::cerr << "error: " << message << "\n";
    if (span.is_call_site() || span.index >= ranges.size()) {
        std::cerr << " --> " << input_name << ": at the macro invocation\n";
        return;
    }
    const kem::SourceRange r = ranges[span.index];
    const kem::LineColumn lc = kem::line_column(input, r.begin);
    std::cerr << " --> " << input_name << ":" << lc.line << ":" << lc.column << "\n";
    // The line of the input and carets under the token (to the line's end at most).
    const std::size_t nl = r.begin == 0 ? std::string_view::npos : input.rfind('\n', r.begin - 1);
    const std::size_t line_begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t line_end = input.find('\n', r.begin);
    if (line_end == std::string_view::npos) line_end = input.size();
    const std::string_view line = input.substr(line_begin, line_end - line_begin);
    const std::size_t end = std::min<std::size_t>(r.end, line_end);
    const kem::LineColumn end_lc = kem::line_column(input, static_cast<std::uint32_t>(end));
    const std::string gutter(std::to_string(lc.line).size(), ' ');
    std::cerr << gutter << " |\n"
              << lc.line << " | " << line << "\n"
              << gutter << " | " << std::string(lc.column - 1, ' ')
              << std::string(end_lc.column > lc.column ? end_lc.column - lc.column : 1, '^') << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        usage(std::cout);
        return kOk;
    }
    if (args.empty() || args[0] != "expand") {
        usage(std::cerr);
        return kUsage;
    }
    kem::Environment env = kem::Environment::from_process();
    bool compact = false;
    std::vector<std::string_view> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--manifest-dir") {
            if (i + 1 == args.size()) {
                std::cerr << "error: --manifest-dir needs a directory\n";
                return kUsage;
            }
            env.manifest_dir = std::string(args[++i]);
        } else if (args[i].rfind("--manifest-dir=", 0) == 0) {
            env.manifest_dir = std::string(args[i].substr(std::strlen("--manifest-dir=")));
        } else if (args[i] == "--compact") {
            compact = true;
        } else if (args[i] == "--help" || args[i] == "-h") {
            usage(std::cout);
            return kOk;
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i] != "-") {
            std::cerr << "error: unknown option " << args[i] << "\n";
            return kUsage;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.empty() || positional.size() > 2) {
        usage(std::cerr);
        return kUsage;
    }
    const std::optional<kem::Macro> macro = kem::macro_by_name(positional[0]);
    if (!macro) {
        std::cerr << "error: unknown macro `" << positional[0] << "`\n";
        usage(std::cerr);
        return kUsage;
    }
    std::string input;
    std::string_view input_name = "<input>";
    if (positional.size() == 1 || positional[1] == "-") {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        input_name = "<stdin>";
    } else {
        input = std::string(positional[1]);
    }

    auto lexed = kem::lex(input, kem::SpanMode::InputIndex);
    if (const auto* err = std::get_if<kem::LexError>(&lexed)) {
        report(err->message, kem::Span::input(0), input, input_name,
               {kem::SourceRange{err->offset, err->offset + 1}});
        return kCompileError;
    }
    const kem::Lexed& tokens = std::get<kem::Lexed>(lexed);
    kem::Expansion expansion;
    try {
        expansion = kem::expand(*macro, tokens.tokens, env);
    } catch (const kem::Abort& a) {
        std::cerr << "error: proc macro panicked\n  = help: message: " << a.what() << "\n";
        return kAborted;
    } catch (const std::exception& e) {
        std::cerr << "error: proc macro panicked\n  = help: message: internal error in kavrin-env-macros: "
                  << e.what() << "\n";
        return kAborted;
    }
    const kem::TokenStream out = expansion.to_tokens();
    std::cout << (compact ? kem::to_string(out) : kem::to_pretty_string(out)) << "\n";
    int status = kOk;
    for (const kem::Segment& s : expansion.segments) {
        if (const auto* e = std::get_if<kem::Error>(&s)) {
            report(e->message, e->span, input, input_name, tokens.ranges);
            status = kCompileError;
        }
    }
    std::cout.flush();
    return std::cout ? status : kCompileError;
}
