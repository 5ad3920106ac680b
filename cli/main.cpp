// kavrin-env-macros: runs a macro outside the compiler, to inspect its
// expansion, and lints interface description files.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib.hpp"
#include "lint.hpp"
#include "path.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;  // expand: a compile error; check: an error in a file
constexpr int kUsage = 2;
constexpr int kOutputFailed = 74;  // sysexits' EX_IOERR
// The status a Rust program exits with after a panic; internal errors use it too.
constexpr int kAborted = 101;

std::string usage_text() {
    std::string text =
        "usage: kavrin-env-macros expand [--manifest-dir DIR] [--compact] [--] MACRO [INPUT]\n"
        "       kavrin-env-macros check [--deny-warnings] [--] FILE...\n"
        "\n"
        "expand: expands MACRO over INPUT, the macro's input tokens as Rust source text\n"
        "(for example '\"env.json\"'); without INPUT, or with -, reads standard input.\n"
        "\n"
        "  --manifest-dir DIR  resolve relative paths against DIR instead of $CARGO_MANIFEST_DIR\n"
        "  --compact           print the expansion on one line\n"
        "\n"
        "MACRO is one of:\n";
    // Taken from the macro table itself, so the help text follows when a macro is added or
    // removed.
    for (kem::Macro m : kem::kAllMacros) text.append("  ").append(kem::macro_name(m)).append("\n");
    text +=
        "\n"
        "check: lints interface description files (- for standard input) and prints every\n"
        "problem on standard output, one line each: FILE:LINE:COLUMN: error|warning: MESSAGE\n"
        "\n"
        "  --deny-warnings     a warning fails the check like an error\n"
        "\n"
        "-- ends the options, so that an argument may begin with '-'.\n"
        "\n"
        "Exit status: expand: 0 expanded, 1 compile error, 101 the macro aborted;\n"
        "check: 0 no error, 1 an error (or a warning with --deny-warnings);\n"
        "both: 2 bad usage, 74 standard output could not be written.\n";
    return text;
}

// Everything for standard output is gathered and written at the end, so that
// a failure to write it (a full disk, a closed pipe) is seen and reported as
// such instead of passing for success or for a compile error.
class Output {
public:
    void append(std::string_view text) { text_.append(text); }
    void take(std::string&& text) {
        if (text_.empty()) {
            // The first text is moved in, which spares a copy of a large expansion; later ones are
            // appended.
            text_ = std::move(text);
        } else {
            text_.append(text);
        }
    }

    // Writes what was gathered; false, with the failure reported, if it could not be.
    bool flush() {
        // write may accept only part of the data, so the loop continues with what remains. An
        // interrupted call is repeated. A result of 0 makes no progress and would loop forever, so
        // it is treated as an I/O error.
        std::string_view rest = text_;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // errno is saved at once, before the printing below can change it.
                const int err = n < 0 ? errno : EIO;
                std::cerr << "error: cannot write to standard output: " << std::system_category().message(err)
                          << " (os error " << err << ")\n";
                // The text is dropped on failure as well, so a second flush would have nothing to
                // write and would return true.
                text_.clear();
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        text_.clear();
        return true;
    }

private:
    std::string text_;
};

int usage_error(std::string_view message = {}) {
    if (!message.empty()) std::cerr << "error: " << message << "\n";
    // Usage after a mistake goes to standard error and gives status 2; when asked for, help()
    // prints the same text to standard output.
    std::cerr << usage_text();
    return kUsage;
}

int help() {
    Output out;
    out.append(usage_text());
    return out.flush() ? kOk : kOutputFailed;
}

// rustc-like report of a compile error at a span of the input.
void report(std::string_view message, kem::Span span, std::string_view input, std::string_view input_name,
            const std::vector<kem::SourceRange>& ranges) {
    std::cerr << "error: " << message << "\n";
    // A span is an index into `ranges`, one entry per input token. Without an entry there is no
    // position to show, so only the invocation is named.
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
    // For the input "a\nbcd e" and the token bcd (bytes 2 to 5) the line runs from 2 to 7, the end
    // stays 5, and columns 1 to 4 give three carets. A token that continues on further lines is
    // cut at the end of its first.
    const std::size_t end = std::min<std::size_t>(r.end, line_end);
    const kem::LineColumn end_lc = kem::line_column(input, static_cast<std::uint32_t>(end));
    const std::string gutter(std::to_string(lc.line).size(), ' ');
    std::cerr << gutter << " |\n"
              << lc.line << " | " << line << "\n"
              << gutter << " | " << std::string(lc.column - 1, ' ')
              << std::string(end_lc.column > lc.column ? end_lc.column - lc.column : 1, '^') << "\n";
}

// A lone "-" is not an option, because it names standard input.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int expand(const std::vector<std::string_view>& args) {
    // The process environment comes first, so that --manifest-dir can override it. Options and
    // positional arguments may be mixed until "--".
    kem::Environment env = kem::Environment::from_process();
    bool compact = false;
    std::vector<std::string_view> positional;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!options || !is_option(arg)) {
            positional.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--manifest-dir") {
            if (i + 1 == args.size()) return usage_error("--manifest-dir needs a directory");
            // Takes the next argument whatever it looks like, even if it begins with a dash.
            env.manifest_dir = std::string(args[++i]);
        } else if (arg.rfind("--manifest-dir=", 0) == 0) {
            env.manifest_dir = std::string(arg.substr(std::strlen("--manifest-dir=")));
        } else if (arg == "--compact") {
            compact = true;
        } else if (arg == "--help" || arg == "-h") {
            return help();
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }
    if (positional.empty() || positional.size() > 2) return usage_error();
    // Looked up before any input is read, so a misspelt name is reported without waiting on
    // standard input.
    const std::optional<kem::Macro> macro = kem::macro_by_name(positional[0]);
    if (!macro) return usage_error("unknown macro `" + std::string(positional[0]) + "`");

    std::string input;
    std::string_view input_name = "<input>";
    if (positional.size() == 1 || positional[1] == "-") {
        input = read_stdin();
        input_name = "<stdin>";
    } else {
        input = std::string(positional[1]);
    }

    // Spans must be input indexes here: report() uses them to find the token's place in `ranges`.
    auto lexed = kem::lex(input, kem::SpanMode::InputIndex);
    if (const auto* err = std::get_if<kem::LexError>(&lexed)) {
        // The lexer gives only an offset, so a list of one range, a single byte wide, is made up
        // for span 0 to point at.
        report(err->message, kem::Span::input(0), input, input_name,
               {kem::SourceRange{err->offset, err->offset + 1}});
        return kFailed;
    }
    // A reference into `lexed`, used again for the reports at the end, so `lexed` must not be
    // changed before then.
    const kem::Lexed& tokens = std::get<kem::Lexed>(lexed);
    kem::Expansion expansion;
    try {
        expansion = kem::expand(*macro, tokens.tokens, env);
    } catch (const kem::Abort& a) {
        std::cerr << "error: proc macro panicked\n  = help: message: " << a.what() << "\n";
        const std::string_view message = a.what();
        // The hint appears only if no directory is set and the message starts with the text for
        // that case; it would mislead with any other abort.
        if (!env.manifest_dir && message.rfind(kem::kManifestDirRequired, 0) == 0) {
            std::cerr << "  = help: outside cargo, name the directory that relative paths are read from "
                         "with --manifest-dir DIR\n";
        }
        return kAborted;
    } catch (const std::exception& e) {
        std::cerr << "error: proc macro panicked\n  = help: message: internal error in kavrin-env-macros: "
                  << e.what() << "\n";
        return kAborted;
    }
    // Laid out over lines, the same tokens: the compact text lexes back to them.
    std::string text = expansion.to_string();
    if (!compact) {
        // The expansion is a list of segments, while the pretty printer takes a token stream, so
        // the compact text is lexed again. If that fails, nothing has been written to standard
        // output yet.
        auto lexed = kem::lex(text);
        if (const auto* err = std::get_if<kem::LexError>(&lexed)) {
            std::cerr << "error: internal error in kavrin-env-macros: the expansion does not lex: "
                      << err->message << "\n";
            return kAborted;
        }
        text = kem::to_pretty_string(std::get<kem::Lexed>(lexed).tokens);
    }
    Output out;
    out.take(std::move(text));
    out.append("\n");
    // The expansion is written before the errors are reported, and a failed write does not
    // suppress the reports; it only takes precedence in the exit status.
    const bool written = out.flush();
    int status = kOk;
    for (const kem::Segment& s : expansion.segments) {
        // Every error is reported, not just the first, and one is enough to make the status 1.
        if (const auto* e = std::get_if<kem::Error>(&s)) {
            report(e->message, e->span, input, input_name, tokens.ranges);
            status = kFailed;
        }
    }
    return written ? status : kOutputFailed;
}

int check(const std::vector<std::string_view>& args) {
    bool deny_warnings = false;
    std::vector<std::string_view> files;
    bool options = true;
    for (const std::string_view arg : args) {
        if (!options || !is_option(arg)) {
            files.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--deny-warnings") {
            deny_warnings = true;
        } else if (arg == "--help" || arg == "-h") {
            return help();
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }
    if (files.empty()) return usage_error("check needs at least one FILE");

    Output out;
    bool failed = false;
    // A file with errors does not stop the loop: all files are checked, and the findings are
    // written together after the last.
    for (const std::string_view file : files) {
        std::vector<kem::lint::Diagnostic> found;
        std::string name(file);
        if (file == "-") {
            name = "<stdin>";
            found = kem::lint::check_document(read_stdin(), name);
        } else {
            found = kem::lint::check_file(name);
        }
        for (const kem::lint::Diagnostic& d : found) {
            // Evaluated once per finding, so --deny-warnings has no effect on a file without any.
            // A single warning gives status 0, or 1 with the option.
            failed = failed || d.severity == kem::lint::Severity::Error || deny_warnings;
            out.append(kem::lint::format(d, name));
            out.append("\n");
        }
    }
    // Status 74 outranks the findings, since a caller that lost the output cannot rely on having
    // seen them.
    if (!out.flush()) return kOutputFailed;
    return failed ? kFailed : kOk;
}

int run(const std::vector<std::string_view>& args) {
    // Also guards the access to args[0] and the args.begin() + 1 below. No command at all is a
    // usage error with status 2, while asking for help succeeds.
    if (args.empty()) return usage_error();
    const std::string_view command = args[0];
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") return help();
    if (command == "expand") return expand(rest);
    if (command == "check") return check(rest);
    return usage_error("unknown command " + std::string(command));
}

}  // namespace

// Also the entry point of the cargo-built command, so nothing is thrown out of it.
extern "C" int kem_cli_main(int argc, char** argv) {
    // A closed pipe is reported as a failed write, not taken for a kill.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Skips the program name, so argc must be at least 1. The views point into argv, which
        // outlives the call.
        return run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "error: internal error in kavrin-env-macros: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "error: internal error in kavrin-env-macros\n";
    }
    // Reached only after one of the handlers above, so an internal error has the same status as an
    // aborted macro.
    return kAborted;
}

// The cargo-built command has its own main, in Rust, which calls the one above.
#ifndef KEM_CLI_NO_MAIN
int main(int argc, char** argv) { return kem_cli_main(argc, argv); }
#endif
