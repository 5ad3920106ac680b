// The token machinery under the generators: lexing, printing and templates,
// over the largest stream a generator makes here (the list macro of the big file).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <variant>

#include "bench_support.hpp"
#include "generators.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"
#include "tokens/quote.hpp"

namespace kem::bench {
namespace {

const TokenStream& big_stream() {
    static const TokenStream ts = [] {
        const TempDir dir;
        dir.write("env.json", env_json());
        auto out = call_macro_with_all_host_functions::generate(
            PathLiteral{string_lit("env.json", Span::input(0)), "env.json"}, Environment{dir.path()});
        if (!out) throw std::runtime_error(out.error().message);
        return std::move(out).value();
    }();
    return ts;
}

const std::string& big_text() {
    static const std::string text = to_pretty_string(big_stream());
    return text;
}

void BM_ToString(benchmark::State& state) {
    const TokenStream& ts = big_stream();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = to_string(ts);
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree_count(ts)));
}
BENCHMARK(BM_ToString)->Unit(benchmark::kMillisecond);

void BM_ToPrettyString(benchmark::State& state) {
    const TokenStream& ts = big_stream();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = to_pretty_string(ts);
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree_count(ts)));
}
BENCHMARK(BM_ToPrettyString)->Unit(benchmark::kMillisecond);

// Range 0: call-site spans (templates, the CLI); 1: input-index spans with source ranges.
void BM_Lex(benchmark::State& state) {
    const std::string& text = big_text();
    const SpanMode mode = state.range(0) ? SpanMode::InputIndex : SpanMode::CallSite;
    std::size_t trees = 0;
    for (auto _ : state) {
        auto r = lex(text, mode);
        if (const auto* e = std::get_if<LexError>(&r)) {
            state.SkipWithError(e->message.c_str());
            return;
        }
        trees = tree_count(std::get<Lexed>(r).tokens);
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(mode == SpanMode::InputIndex ? "input spans" : "call-site spans");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trees));
}
BENCHMARK(BM_Lex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One host function's entry, as a generator fills it thousands of times per expansion.
void BM_TemplateFill(benchmark::State& state) {
    static const Template fragment(R"rs(
        #[doc = #docs] { #export, #min, #max, fn #name(#args) -> #ret }
    )rs");
    const TokenTree docs = string_lit("Operates on the \"obj\" argument.\nTraps when a handle is invalid.");
    const TokenTree export_name = string_lit("aZ");
    const TokenTree min = u32_suffixed(20);
    TokenStream args;
    for (int a = 0; a < 3; ++a) {
        if (!args.empty()) append(args, punct(','));
        append(args, ident("arg_" + std::to_string(a)));
        append(args, punct(':'));
        append(args, ident("U64Val"));
    }
    const TokenTree name = ident("vec_op_1234");
    const TokenTree ret = ident("Val");
    std::size_t trees = 0;
    for (auto _ : state) {
        TokenStream out = fragment.fill({{"docs", docs},
                                         {"export", export_name},
                                         {"min", min},
                                         {"max", TokenStream{}},
                                         {"name", name},
                                         {"args", args},
                                         {"ret", ret}});
        trees = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["top_level_trees"] = static_cast<double>(trees);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TemplateFill);

// Many fills appended into one stream, as a module's functions are gathered.
void BM_TemplateFillInto(benchmark::State& state) {
    static const Template item(R"rs(#name: #ty,)rs");
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<TokenTree> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) names.push_back(ident("field_" + std::to_string(i)));
    const TokenTree ty = ident("U32Val");
    for (auto _ : state) {
        TokenStream out;
        for (std::size_t i = 0; i < n; ++i) item.fill_into(out, {{"name", names[i]}, {"ty", ty}});
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_TemplateFillInto)->Arg(4032);

}  // namespace
}  // namespace kem::bench
