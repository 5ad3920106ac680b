// The expression synthesizer over the large interface file: the enums and
// their emitter implementations that a host package's build pays for.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "generators.hpp"
#include "lib.hpp"

namespace kem::bench {
namespace {

void BM_SynthWasmExprTypeGenerate(benchmark::State& state) {
    const TempDir dir;
    const std::string json = env_json();
    dir.write("env.json", json);
    const Environment env{dir.path()};
    const PathLiteral file{string_lit("env.json", Span::input(0)), "env.json"};
    std::size_t trees = 0;
    for (auto _ : state) {
        Result<TokenStream> out = synth_wasm_expr_type::generate(file, env);
        if (!out) {
            state.SkipWithError(out.error().message.c_str());
            return;
        }
        trees = tree_count(out.value());
        benchmark::DoNotOptimize(out);
    }
    state.counters["token_trees"] = static_cast<double>(trees);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_SynthWasmExprTypeGenerate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kem::bench
