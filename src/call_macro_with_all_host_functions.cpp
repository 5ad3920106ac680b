// The checked list of every host function, handed to a macro of the caller's.
#include <map>

#include "export_names.hpp"
#include "generators.hpp"
#include "tokens/quote.hpp"

namespace kem::call_macro_with_all_host_functions {
namespace {

std::optional<Error> check(const Root& root, const PathLiteral& file) {
    const std::string& file_string = file.value;
    const Span span = file.token.span;
    std::map<std::string, std::string> first_user;  // full export name -> path name
    for (const Module& m : root.modules) {
        if (m.functions.size() > kFunctionsPerModuleLimit) {
            return Error{too_many_functions_message(m.name, file_string, m.functions.size()), span};
        }
        for (std::size_t i = 0; i < m.functions.size(); ++i) {
            const Function& f = m.functions[i];
            std::string path_name = m.name + "." + f.name;
            std::string full_export = m.export_name + "." + f.export_name;
            const std::string expected = expected_export(i);
            if (f.export_name != expected) {
                return Error{unexpected_export_message(file_string, path_name, f.export_name, expected),
                             span};
            }
            auto [it, inserted] = first_user.try_emplace(std::move(full_export), path_name);
            if (!inserted) {
                return Error{duplicate_export_message(file_string, it->first, path_name, it->second), span};
            }
        }
    }
    return std::nullopt;
}

TokenStream optional_u32(const std::optional<std::uint32_t>& v) {
    if (!v) return {};
    return {u32_suffixed(*v)};
}

TokenStream function_fragment(const Function& f) {
    static const Template doc_attr(R"rs(#[doc = #docs])rs");
    static const Template fragment(R"rs(
        #docs { #export, #min, #max, fn #name(#args) -> #ret }
    )rs");
    TokenStream docs;
    if (f.docs && !f.docs->empty()) docs = doc_attr.fill({{"docs", string_lit(*f.docs)}});
    TokenStream args;
    for (const Arg& a : f.args) {
        if (!args.empty()) append(args, punct(','));
        append(args, ident(a.name));
        append(args, punct(':'));
        append(args, ident(a.type));
    }
    return fragment.fill({{"docs", std::move(docs)},
                          {"export", string_lit(f.export_name)},
                          {"min", optional_u32(f.min_supported_protocol)},
                          {"max", optional_u32(f.max_supported_protocol)},
                          {"name", ident(f.name)},
                          {"args", std::move(args)},
                          {"ret", ident(f.return_type)}});
}

TokenStream module_fragment(const Module& m) {
    static const Template fragment(R"rs(mod #name #export { #functions })rs");
    TokenStream functions;
    for (const Function& f : m.functions) append(functions, function_fragment(f));
    return fragment.fill({{"name", ident(m.name)},
                          {"export", string_lit(m.export_name)},
                          {"functions", std::move(functions)}});
}

}  // namespace

Result<TokenStream> generate(const PathLiteral& file, const Environment& env) {
    Result<Root> root = load_env_file(file, env);
    if (!root) return root.error();
    if (auto failure = check(root.value(), file)) return *failure;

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
    TokenStream modules;
    for (const Module& m : root->modules) append(modules, module_fragment(m));
    return list_macro.fill({{"modules", std::move(modules)}});
}

TokenStream stand_in() {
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
