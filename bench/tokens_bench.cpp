// The token machinery under the generators: lexing, printing and templates,
// over the largest stream a generator makes here (the list macro of the big file).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <variant>

#include "bench_support.hpp"
#include "emit/template.hpp"
#include "generators.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace kem::bench {
namespace {

const TokenStream& big_stream() {
    // The lambda runs once, on the first call. Its directory needs to exist only until generate
    // has returned, and is removed when the lambda ends. A failure is thrown, not reported through
    // a benchmark state, since none is at hand here.
    static const TokenStream ts = [] {
        const TempDir dir;
        dir.write("env.json", env_json());
        const PathLiteral literal{Span::input(0), "env.json"};
        const Environment env{dir.path()};
        auto out = call_macro_with_all_host_functions::generate(EnvFile(literal, env));
        if (!out) throw std::runtime_error(out.error().message);
        return lex_or_throw(out->text());
    }();
    return ts;
}

const std::string& big_text() {
    // Derived from big_stream, so the first call may also pay for generating and lexing; callers
    // fetch it before their loops.
    static const std::string text = to_pretty_string(big_stream());
    return text;
}

void BM_ToString(benchmark::State& state) {
    const TokenStream& ts = big_stream();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = to_string(ts);
        // Each iteration prints the same stream, so the last size stands for all of them in the
        // throughput below.
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // The tree is counted here, after the loop, so that the walk is not timed.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree_count(ts)));
}
BENCHMARK(BM_ToString)->Unit(benchmark::kMillisecond);

void BM_ToPrettyString(benchmark::State& state) {
    const TokenStream& ts = big_stream();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Same stream and same measures as BM_ToString, so the two results differ by the cost of
        // the layout alone.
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
        // Unlike in the printing benchmarks, the count is taken inside the loop, since the tokens
        // live only that long; its walk is part of the measured time.
        trees = tree_count(std::get<Lexed>(r).tokens);
        benchmark::DoNotOptimize(r);
    }
    // Puts the mode in words beside the result, where the benchmark's name shows only 0 or 1.
    state.SetLabel(mode == SpanMode::InputIndex ? "input spans" : "call-site spans");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trees));
}
BENCHMARK(BM_Lex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One host function's entry, as a generator fills it thousands of times per expansion.
void BM_TemplateFill(benchmark::State& state) {
    // Static, so the template is constructed once and the loop measures filling alone. The names
    // in the list given to fill must match the #names in this text.
    static const Template fragment(R"rs(
        #[doc = #docs] { #export, #min, #max, fn #name(#args) -> #ret }
    )rs");
    // A value may also be a function that writes straight into the output. This one writes three
    // `name: type` pairs, with the comma before each pair but the first, so none trails.
    const auto args = [](Code& out) {
        static const char* const kNames[] = {"arg_0", "arg_1", "arg_2"};
        for (int a = 0; a < 3; ++a) {
            if (a > 0) out.punct(',');
            out.write(emit::ident(kNames[a]));
            out.punct(':');
            out.write(emit::ident("U64Val"));
        }
    };
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Code out = fragment.fill(
            {{"docs", emit::string_lit("Operates on the \"obj\" argument.\nTraps when a handle is invalid.")},
             {"export", emit::string_lit("aZ")},
             {"min", emit::u32_suffixed(20)},
             {"max", emit::nothing()},
             {"name", emit::ident("vec_op_1234")},
             {"args", args},
             {"ret", emit::ident("Val")}});
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TemplateFill);

// Many fills appended into one text, as a module's functions are gathered.
void BM_TemplateFillInto(benchmark::State& state) {
    static const Template item(R"rs(#name: #ty,)rs");
    const auto n = static_cast<std::size_t>(state.range(0));
    // Made ahead of the loop, so that building the strings is not timed.
    std::vector<std::string> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) names.push_back("field_" + std::to_string(i));
    for (auto _ : state) {
        // A fresh output for each iteration, so the growth of its buffer over n fills is included
        // in the time.
        Code out;
        for (std::size_t i = 0; i < n; ++i)
            item.fill(out, {{"name", emit::ident(names[i])}, {"ty", emit::ident("U32Val")}});
        benchmark::DoNotOptimize(out);
    }
    // One item is one fill, which makes the rate comparable with that of BM_TemplateFill.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
// 4032 is the number of functions in the largest module of the default EnvShape.
BENCHMARK(BM_TemplateFillInto)->Arg(4032);

}  // namespace
}  // namespace kem::bench
