// Generated code read back as tokens and the records of a file as owned
// values, for the tests and the command; the macros themselves hand text to
// rustc and read views, and need none of this.
#include "lib.hpp"
#include "result.hpp"
#include "tokens/lexer.hpp"
#include "tokens/tokens.hpp"

namespace kem {

kem::Root doc::Root::to_owned() const {
    kem::Root root;
    for (const doc::Module& m : modules) {
        kem::Module& om = root.modules.emplace_back();
        om.name = m.name;
        om.export_name = m.export_name;
        for (const doc::Function& f : m.functions) {
            kem::Function& of = om.functions.emplace_back();
            of.export_name = f.export_name;
            of.name = f.name;
            for (const doc::Arg& a : f.args)
                of.args.push_back(kem::Arg{std::string(a.name), std::string(a.type)});
            of.return_type = f.return_type;
            if (f.docs) of.docs = std::string(*f.docs);
            of.min_supported_protocol = f.min_supported_protocol;
            of.max_supported_protocol = f.max_supported_protocol;
        }
    }
    return root;
}

Result<Root> load_env_file(const PathLiteral& file, const Environment& env) {
    const EnvFile loaded(file, env);
    const Result<doc::Root>& r = loaded.root();
    if (!r) return r.error();
    return r->to_owned();
}

TokenStream Error::to_tokens() const {
    TokenStream out = puncts("::", span);
    append(out, ident("core", span));
    append(out, puncts("::", span));
    append(out, ident("compile_error", span));
    append(out, punct('!', Spacing::Alone, span));
    append(out, group(Delimiter::Brace, {string_lit(message, span)}, span));
    return out;
}

TokenStream Expansion::to_tokens() const {
    TokenStream out;
    for (const Segment& s : segments) {
        if (const auto* code = std::get_if<Code>(&s)) {
            auto lexed = lex(code->text());
            // Generated code lexes; a fault of the core would show as a missing piece.
            if (auto* tokens = std::get_if<Lexed>(&lexed)) append(out, std::move(tokens->tokens));
        } else {
            append(out, std::get<Error>(s).to_tokens());
        }
    }
    return out;
}

}  // namespace kem
