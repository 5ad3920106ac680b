// The checked list of every host function, handed to a macro of the caller's.
#include <map>

#include "emit/template.hpp"
#include "export_names.hpp"
#include "generators.hpp"

namespace kem::call_macro_with_all_host_functions {
namespace {

using doc::Function;
using doc::Module;
using emit::ident;
using emit::nothing;
using emit::string_lit;
using emit::u32_suffixed;
using emit::Value;

// Joins the declared names, not the export names, for use in error messages: module a with
// function b gives a.b.
std::string path_name(const Module& m, const Function& f) {
    std::string name(m.name);
    name.append(".").append(f.name);
    return name;
}

// Export names never hold a `.`, so `<module export>.<export>` can only be
// used twice by modules of the same export, at the same position: the first
// function of the later module is the first to collide, with the first
// earlier module of that export that has any function.
std::optional<Error> check(const doc::Root& root, const PathLiteral& file) {
    const std::string& file_string = file.value;
    const Span span = file.span;
    // Keys view the export names and values point at modules inside root, so root must stay
    // unchanged while the map is in use.
    std::map<std::string_view, const Module*> first_with_functions;  // module export -> module
    for (const Module& m : root.modules) {
        // Exactly the limit passes. The count is tested before the module's functions, so it is
        // reported ahead of a wrong export name.
        if (m.functions.size() > kFunctionsPerModuleLimit) {
            return Error{too_many_functions_message(m.name, file_string, m.functions.size()), span};
        }
        for (std::size_t i = 0; i < m.functions.size(); ++i) {
            const Function& f = m.functions[i];
            // The expected name depends on the position alone, so a reordered list fails at its
            // first function out of place.
            if (!is_expected_export(f.export_name, i)) {
                return Error{unexpected_export_message(file_string, path_name(m, f), f.export_name,
                                                       expected_export(i)),
                             span};
            }
            if (i == 0) {
                // try_emplace leaves an existing entry alone, so the map keeps the earliest
                // module. Modules without functions never get here, which is why functions[0] of
                // the earlier one exists.
                const auto [it, first] = first_with_functions.try_emplace(m.export_name, &m);
                if (!first) {
                    const Module& earlier = *it->second;
                    std::string full_export(m.export_name);
                    full_export.append(".").append(f.export_name);
                    return Error{duplicate_export_message(file_string, full_export, path_name(m, f),
                                                          path_name(earlier, earlier.functions[0])),
                                 span};
                }
            }
        }
    }
    return std::nullopt;
}

// An absent bound writes no tokens while the commas around its hole remain, so the callback macro
// sees an empty place between them. A bound of 0 is present and is written as 0u32.
KEM_HOT_INLINE Value optional_u32(const std::optional<std::uint32_t>& v) {
    return v ? u32_suffixed(*v) : nothing();
}

void function_fragment(Code& out, const Function& f) {
    static const Template doc_attr(R"rs(#[doc = #docs])rs");
    static const Template fragment(R"rs(
        { #export, #min, #max, fn #name(#args) -> #ret }
    )rs");
    // The attribute goes out before the fragment, so it stands in front of the braces it
    // documents. Missing and empty docs both leave it out.
    if (f.docs && !f.docs->empty()) doc_attr.fill(out, {{"docs", string_lit(*f.docs)}});
    // Writes straight into the output while the template is filled. A Value only points at the
    // lambda, so it must be a named local that lives until fill returns. No arguments give empty
    // parentheses, and there is no trailing comma.
    const auto args = [&](Code& c) {
        for (std::size_t i = 0; i < f.args.size(); ++i) {
            if (i > 0) c.punct(',');
            c.write(ident(f.args[i].name));
            c.punct(':');
            c.write(ident(f.args[i].type));
        }
    };
    // ident throws Abort for a name that is no identifier; export names are string literals and
    // need no such form.
    fragment.fill(out, {{"export", string_lit(f.export_name)},
                        {"min", optional_u32(f.min_supported_protocol)},
                        {"max", optional_u32(f.max_supported_protocol)},
                        {"name", ident(f.name)},
                        {"args", args},
                        {"ret", ident(f.return_type)}});
}

void module_fragment(Code& out, const Module& m) {
    static const Template fragment(R"rs(mod #name #export { #functions })rs");
    // Functions follow one another without a separator, since each fragment brings its own braces.
    const auto functions = [&](Code& c) {
        for (const Function& f : m.functions) function_fragment(c, f);
    };
    fragment.fill(out,
                  {{"name", ident(m.name)}, {"export", string_lit(m.export_name)}, {"functions", functions}});
}

}  // namespace

Result<Code> generate(const EnvFile& file) {
    const Result<doc::Root>& root = file.root();
    if (!root) return root.error();
    // Nothing is written until the whole list has passed, so a failure returns the error and no
    // partial macro.
    if (auto failure = check(root.value(), file.literal())) return *failure;

    static const Template list_macro(R"rs(
        #[doc(hidden)]
        #[macro_export]
        macro_rules! _call_macro_with_all_host_functions {
            {$macro_to_call_back:ident} => {
                $macro_to_call_back! { #modules }
            };
        }
        pub use _call_macro_with_all_host_functions as call_macro_with_all_host_functions;
    )rs");
    // Runs inside fill: each module writes its header, then its functions, into the same buffer.
    const auto modules = [&](Code& c) {
        for (const doc::Module& m : root->modules) module_fragment(c, m);
    };
    return list_macro.fill({{"modules", modules}});
}

// Defines the same macro name and re-export as generate, but accepts any tokens and expands to
// nothing, so calls to it still resolve and the callback macro is not invoked.
Code stand_in() {
    static const Template stand_in(R"rs(
        #[doc(hidden)]
        #[macro_export]
        macro_rules! _call_macro_with_all_host_functions {
            ($($_:tt)*) => {};
        }
        pub use _call_macro_with_all_host_functions as call_macro_with_all_host_functions;
    )rs");
    return stand_in.fill({});
}

}  // namespace kem::call_macro_with_all_host_functions
