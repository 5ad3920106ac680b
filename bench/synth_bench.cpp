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
    const PathLiteral file{Span::input(0), "env.json"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        Result<Code> out = synth_wasm_expr_type::generate(EnvFile(file, env));
        if (!out) {
            state.SkipWithError(out.error().message.c_str());
            return;
        }
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_SynthWasmExprTypeGenerate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kem::bench
