#include "lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <system_error>

#include "emit/template.hpp"
#include "generators.hpp"
#include "json/document.hpp"
#include "path.hpp"
#include "tokens/literal.hpp"
#include "tokens/tokens.hpp"

namespace kem {
namespace {

constexpr std::array<std::string_view, 5> kMacroNames = {
    "generate_env_meta_consts",
    "generate_call_macro_with_all_host_functions",
    "generate_synth_wasm_expr_type",
    "generate_synth_dispatch_host_fn_tests",
    "generate_linear_memory_host_fn_tests",
};

// Walks the input token by token; `None`-delimited groups, which macro_rules!
// fragments produce, are looked through as if their contents stood inline.
class Cursor {
public:
    explicit Cursor(const TokenStream& input) { frames_.push_back({&input, 0}); }

    const TokenTree* peek() {
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            if (f.pos == f.stream->size()) {
                frames_.pop_back();
                continue;
            }
            const TokenTree& t = (*f.stream)[f.pos];
            if (t.is_group() && t.delimiter == Delimiter::None) {
                ++f.pos;
                frames_.push_back({&t.stream, 0});
                continue;
            }
            return &t;
        }
        return nullptr;
    }

    const TokenTree* next() {
        const TokenTree* t = peek();
        if (t) ++frames_.back().pos;
        return t;
    }

private:
    struct Frame {
        const TokenStream* stream;
        std::size_t pos;
    };
    std::vector<Frame> frames_;
};

Error at_end(std::string_view expected) {
    return Error{"unexpected end of input, " + std::string(expected), Span::call_site()};
}

std::optional<Error> expect_end(Cursor& c) {
    if (const TokenTree* t = c.peek()) return Error{"unexpected token", t->span};
    return std::nullopt;
}

}  // namespace

Result<PathLiteral> parse_path_literal(const TokenStream& input) {
    Cursor c(input);
    static constexpr std::string_view kExpected = "expected string literal";
    const TokenTree* t = c.next();
    if (!t) return at_end(kExpected);
    if (!t->is_literal() || (t->literal_kind != LiteralKind::Str && t->literal_kind != LiteralKind::RawStr)) {
        return Error{std::string(kExpected), t->span};
    }
    std::optional<std::string> value = string_literal_value(t->text);
    if (!value) return Error{std::string(kExpected), t->span};
    if (auto e = expect_end(c)) return *e;
    return PathLiteral{t->span, std::move(*value)};
}

namespace {

std::string assert_eq_failure(std::string_view left, std::string_view right) {
    return "assertion `left == right` failed\n  left: " + std::string(left) +
           "\n right: " + std::string(right);
}

// One step of the meta-consts grammar; returns the error that ends the parse.
using Step = std::optional<Error>;

Step parse_named_ident(Cursor& c, std::string_view required) {
    static constexpr std::string_view kExpected = "expected identifier";
    const TokenTree* t = c.next();
    if (!t) return at_end(kExpected);
    if (!t->is_ident()) return Error{std::string(kExpected), t->span};
    if (is_keyword(t->text))
        return Error{std::string(kExpected) + ", found keyword `" + t->text + "`", t->span};
    // The identifier is parsed first and only then compared, as an assertion.
    if (t->text != required) throw Abort(assert_eq_failure(debug_str(t->text), debug_str(required)));
    return std::nullopt;
}

Step parse_punct(Cursor& c, char ch) {
    const std::string expected = std::string("expected `") + ch + "`";
    const TokenTree* t = c.next();
    if (!t) return at_end(expected);
    if (!t->is_punct(ch)) return Error{expected, t->span};
    return std::nullopt;
}

Step parse_integer(Cursor& c, std::uint64_t& value) {
    static constexpr std::string_view kExpected = "expected integer literal";
    const TokenTree* t = c.next();
    if (!t) return at_end(kExpected);
    bool negative = false;
    const TokenTree* lit = t;
    if (t->is_punct('-')) {
        const TokenTree* after = c.peek();
        if (!after || !after->is_literal() || after->literal_kind != LiteralKind::Integer) {
            return Error{std::string(kExpected), t->span};
        }
        negative = true;
        lit = c.next();
    }
    if (!lit->is_literal() || lit->literal_kind != LiteralKind::Integer)
        return Error{std::string(kExpected), lit->span};
    auto v = integer_literal_value(lit->text, negative);
    if (auto* message = std::get_if<std::string>(&v)) return Error{*message, lit->span};
    value = std::get<std::uint64_t>(v);
    return std::nullopt;
}

}  // namespace

Result<MetaInput> parse_meta_input(const TokenStream& input) {
    Cursor c(input);
    std::uint64_t proto = 0;
    std::uint64_t pre = 0;
    if (Step e = parse_named_ident(c, "ledger_protocol_version")) return *e;
    if (Step e = parse_punct(c, ':')) return *e;
    if (Step e = parse_integer(c, proto)) return *e;
    if (Step e = parse_punct(c, ',')) return *e;
    if (Step e = parse_named_ident(c, "pre_release_version")) return *e;
    if (Step e = parse_punct(c, ':')) return *e;
    if (Step e = parse_integer(c, pre)) return *e;
    if (Step e = parse_punct(c, ',')) return *e;
    if (Step e = expect_end(c)) return *e;

    if (pre > 0xFFFFFFFFu) throw Abort("assertion failed: pre <= 0xffff_ffff");
    if (proto > 0xFFFFFFFFu) throw Abort("assertion failed: proto <= 0xffff_ffff");
    if (proto != kCurrentProtocolVersion) {
        throw Abort(assert_eq_failure(std::to_string(proto), std::to_string(kCurrentProtocolVersion)));
    }
    return MetaInput{(proto << 32) | pre};
}

std::vector<xdr::ScEnvMetaEntry> MetaConstsOutput::to_meta_entries() const {
    return {xdr::ScEnvMetaEntry{xdr::ScEnvMetaEntry::InterfaceVersion{input.interface_version}}};
}

std::vector<std::uint8_t> MetaConstsOutput::xdr_bytes(xdr::Limits limits) const {
    std::vector<std::uint8_t> bytes;
    for (const xdr::ScEnvMetaEntry& entry : to_meta_entries()) {
        xdr::Result<std::vector<std::uint8_t>> encoded = xdr::to_xdr(entry, limits);
        if (!encoded) {
            throw Abort("called `Result::unwrap()` on an `Err` value: " + xdr::debug_string(encoded.error()));
        }
        bytes.insert(bytes.end(), encoded.value().begin(), encoded.value().end());
    }
    return bytes;
}

void MetaConstsOutput::write(Code& out) const {
    static const Template consts(R"rs(
        pub const INTERFACE_VERSION: u64 = #interface_version;
        pub const XDR: [u8; #xdr_len] = *#xdr;
    )rs");
    const std::vector<std::uint8_t> xdr = xdr_bytes();
    const std::string bytes(xdr.begin(), xdr.end());
    consts.fill(out, {{"interface_version", emit::u64_suffixed(input.interface_version)},
                      {"xdr_len", emit::usize_suffixed(xdr.size())},
                      {"xdr", emit::byte_string_lit(bytes)}});
}

Result<Code> generate_env_meta_consts(const MetaInput& input) {
    Code out;
    MetaConstsOutput{input}.write(out);
    return out;
}

namespace {

Segment segment(Result<Code>&& r) {
    if (r.ok()) return std::move(r).value();
    return r.error();
}

Code error_code(const Error& e) {
    static const Template call(R"rs(::core::compile_error! { #message })rs");
    return call.fill({{"message", emit::string_lit(e.message)}});
}

// `const _: &[u8] = include_bytes!("…");` naming the file by its absolute
// path, so that rustc lists it among the crate's inputs and cargo rebuilds the
// crate when it changes. A path that no string literal can denote is left out.
std::optional<Code> rebuild_tracking_item(std::string path) {
    if (!path.empty() && path[0] != '/') {
        // include_bytes! would read a relative path beside the invoking source.
        std::string cwd(4096, '\0');
        if (!::getcwd(cwd.data(), cwd.size())) return std::nullopt;
        cwd.resize(std::char_traits<char>::length(cwd.data()));
        path = cwd + (cwd.back() == '/' ? "" : "/") + path;
    }
    if (!is_valid_utf8(path)) return std::nullopt;
    static const Template item(R"rs(const _: &[u8] = include_bytes!(#path);)rs");
    return item.fill({{"path", emit::string_lit(path)}});
}

std::string os_error_text(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// Why the reader refuses a file: only regular files are read, as a FIFO may
// block for ever and a device may never end.
struct ReadFailure {
    std::string reason;
};

std::optional<std::string> refusal(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    if (S_ISFIFO(mode)) return "not a regular file but a FIFO";
    if (S_ISCHR(mode)) return "not a regular file but a character device";
    if (S_ISBLK(mode)) return "not a regular file but a block device";
    if (S_ISSOCK(mode)) return "not a regular file but a socket";
    return "not a regular file";
}

class RegularFile final : public json::Input {
public:
    // Throws ReadFailure.
    explicit RegularFile(const std::string& path) {
        // A NUL would silently cut the name short and open another file.
        if (path.find('\0') != std::string::npos)
            throw ReadFailure{"file name contained an unexpected NUL byte"};
        // Looked at before it is opened, since opening a device can already
        // do something; links are followed, as by the open below.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (auto why = refusal(st.st_mode)) throw ReadFailure{std::move(*why)};
        }
        // Non-blocking, so that a FIFO swapped in since the look opens at once
        // and is refused below instead of waiting for a writer.
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw ReadFailure{os_error_text(errno)};
        if (::fstat(fd_, &st) != 0) {
            const int err = errno;
            ::close(fd_);
            throw ReadFailure{os_error_text(err)};
        }
        if (auto why = refusal(st.st_mode)) {
            ::close(fd_);
            throw ReadFailure{std::move(*why)};
        }
        size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // The size that the file system gave when it was opened.
    std::uint64_t size() const { return size_; }
    ~RegularFile() { ::close(fd_); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw ReadFailure{os_error_text(errno)};
        }
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace

FileRead read_whole_file(const std::string& path) {
    std::string reason;
    try {
        RegularFile input(path);
        std::string bytes;
        char buf[1 << 16];
        while (const std::size_t n = input.read(buf, sizeof buf)) bytes.append(buf, n);
        return {std::move(bytes), std::nullopt};
    } catch (ReadFailure& failure) {
        reason = std::move(failure.reason);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    return {{}, std::move(reason)};
}

std::string_view macro_name(Macro m) { return kMacroNames.at(static_cast<std::size_t>(m)); }

std::optional<Macro> macro_by_name(std::string_view name) {
    for (Macro m : kAllMacros) {
        if (macro_name(m) == name) return m;
    }
    return std::nullopt;
}

Environment Environment::from_process() {
    Environment env;
    if (const char* dir = std::getenv("CARGO_MANIFEST_DIR")) env.manifest_dir = dir;
    return env;
}

std::string Expansion::to_string() const {
    Code all;
    for (const Segment& s : segments) {
        if (const auto* code = std::get_if<Code>(&s)) {
            all.append(*code);
        } else {
            all.append(error_code(std::get<Error>(s)));
        }
    }
    return std::string(all.text());
}

Expansion expand(Macro m, const TokenStream& input, const Environment& env) {
    Expansion out;
    if (m == Macro::EnvMetaConsts) {
        Result<MetaInput> meta = parse_meta_input(input);
        if (!meta) {
            out.segments.emplace_back(meta.error());
            return out;
        }
        out.segments.push_back(segment(generate_env_meta_consts(meta.value())));
        return out;
    }

    Result<PathLiteral> file = parse_path_literal(input);
    if (!file) {
        out.segments.emplace_back(file.error());
        return out;
    }
    // Read once, by the first generator that needs it.
    const EnvFile env_file(file.value(), env);
    switch (m) {
        case Macro::CallMacroWithAllHostFunctions:
            out.segments.push_back(segment(call_macro_with_all_host_functions::generate(env_file)));
            // A stand-in list macro, so that the callers' invocations do not
            // add errors of their own to the one that says what is wrong.
            if (std::holds_alternative<Error>(out.segments.back()))
                out.segments.emplace_back(call_macro_with_all_host_functions::stand_in());
            break;
        case Macro::SynthWasmExprType:
            out.segments.push_back(segment(synth_wasm_expr_type::generate(env_file)));
            break;
        case Macro::SynthDispatchHostFnTests:
            // Every generator runs, so one failure leaves the others' output standing.
            out.segments.push_back(segment(generate_wasm_module_calling_host_functions(env_file)));
            out.segments.push_back(segment(generate_hostfn_call_with_wrong_types(env_file)));
            out.segments.push_back(segment(generate_hostfn_call_with_invalid_obj_handles(env_file)));
            break;
        case Macro::LinearMemoryHostFnTests:
            out.segments.push_back(segment(generate_wasm_module_with_preloaded_linear_memory(env_file)));
            out.segments.push_back(segment(generate_tests_for_malformed_key_slices()));
            out.segments.push_back(segment(generate_tests_for_malformed_val_data()));
            out.segments.push_back(segment(generate_tests_for_bytes()));
            break;
        case Macro::EnvMetaConsts:
            break;
    }
    if (env_file.loaded_from()) {
        if (std::optional<Code> item = rebuild_tracking_item(*env_file.loaded_from()))
            out.segments.emplace_back(std::move(*item));
    }
    return out;
}

namespace {

// The records of the file, or why not; `loaded_from` learns the path once they are read.
Result<doc::Root> load(const PathLiteral& file, const Environment& env,
                       std::optional<std::string>& loaded_from) {
    const std::string& file_string = file.value;
    const std::string path = abs_from_rel_to_manifest(file_string, env);
    std::string reason;
    try {
        // Parsed as it is read: a file that is plainly no interface file fails
        // at its first wrong byte, whatever its size.
        RegularFile input(path);
        auto root = json::read_document(input, input.size());
        if (auto* err = std::get_if<json::ParseError>(&root)) {
            return Error{"error parsing file '" + file_string + "': " + err->message, file.span};
        }
        loaded_from = path;
        return std::get<doc::Root>(std::move(root));
    } catch (ReadFailure& failure) {
        reason = std::move(failure.reason);
    } catch (const std::bad_alloc&) {
        // What did not fit is gone by now, so the message does.
        reason = "out of memory";
    }
    return Error{"error reading file '" + file_string + "': " + reason, file.span};
}

}  // namespace

const Result<doc::Root>& EnvFile::root() const {
    if (!root_) root_.emplace(load(literal_, env_, loaded_from_));
    return *root_;
}

}  // namespace kem
