// Reading the interface description file and the list macro built from it:
// the time a host package pays on every build that expands the macros; and
// the linter over the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>

#include "bench_support.hpp"
#include "ffi.h"
#include "generators.hpp"
#include "json/reader.hpp"
#include "lib.hpp"
#include "lint.hpp"

namespace kem::bench {
namespace {

const std::string& big_env_json() {
    // Built on the first call and kept until the process ends, so callers may hold the reference.
    // The benchmarks call this before their loops, which keeps the generation out of the measured
    // time.
    static const std::string json = env_json();
    return json;
}

void BM_ReadRoot(benchmark::State& state) {
    const std::string& json = big_env_json();
    for (auto _ : state) {
        // The result is destroyed at the end of each iteration, so freeing the parsed tree is part
        // of the measured time.
        auto root = json::read_root(json);
        if (std::holds_alternative<json::ParseError>(root)) {
            state.SkipWithError(std::get<json::ParseError>(root).message.c_str());
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    // Totals over all iterations, from which the library derives bytes and functions per second.
    // The function count comes from the default shape, the same one big_env_json uses.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_ReadRoot)->Unit(benchmark::kMillisecond);

// The file as the macros find it: relative to CARGO_MANIFEST_DIR.
struct EnvOnDisk {
    // Owns the file the other two members refer to; the directory goes away with this object, so
    // it must outlive every load.
    TempDir dir;
    Environment env;
    PathLiteral file;
    EnvOnDisk() {
        dir.write("env.json", big_env_json());
        env.manifest_dir = dir.path();
        // The name is relative on purpose: it is found only in combination with the manifest_dir
        // set just above.
        file = PathLiteral{Span::input(0), "env.json"};
    }
};

void BM_LoadEnvFile(benchmark::State& state) {
    // Written once before the loop; the iterations only load it.
    const EnvOnDisk disk;
    for (auto _ : state) {
        Result<Root> root = load_env_file(disk.file, disk.env);
        if (!root) {
            state.SkipWithError(root.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_env_json().size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_LoadEnvFile)->Unit(benchmark::kMillisecond);

// A file that is plainly no interface file: 3 GiB of NULs (sparse), refused at
// its first byte rather than read whole.
void BM_LoadSparseFile(benchmark::State& state) {
    TempDir dir;
    // truncate does not create files, so an empty one has to exist first.
    const std::string path = dir.write("sparse.json", "");
    // 3 * 2^30 = 3221225472 does not fit a 32-bit int, hence the shift in off_t. Extending a file
    // this way leaves a hole that reads as zero bytes, so no 3 GiB are written.
    if (::truncate(path.c_str(), off_t{3} << 30) != 0) {
        state.SkipWithError("cannot make a sparse file here");
        return;
    }
    const PathLiteral file{Span::input(0), path};
    for (auto _ : state) {
        Result<Root> root = load_env_file(file, Environment{});
        // The test is the reverse of the other benchmarks': here an error is the expected outcome,
        // and success ends the run.
        if (root) {
            state.SkipWithError("a file of NULs was accepted");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_LoadSparseFile)->Unit(benchmark::kMicrosecond);

void BM_ListMacroGenerate(benchmark::State& state) {
    const EnvOnDisk disk;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // EnvFile is constructed anew in each iteration, so whatever work it does counts towards
        // the measured time along with the generation.
        Result<Code> out = call_macro_with_all_host_functions::generate(EnvFile(disk.file, disk.env));
        if (!out) {
            state.SkipWithError(out.error().message.c_str());
            return;
        }
        // Overwritten each time, so the counter below shows the size of one output and not a sum.
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_env_json().size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_ListMacroGenerate)->Unit(benchmark::kMillisecond);

// Every check of `kavrin-env-macros check`, over a file that passes them all.
void BM_CheckDocument(benchmark::State& state) {
    const std::string& json = big_env_json();
    for (auto _ : state) {
        const std::vector<lint::Diagnostic> found = lint::check_document(json, "env.json");
        // Warnings end the run as well as errors. The first finding is shown, so a change to the
        // generated file that the linter objects to can be traced from the benchmark's output.
        if (!found.empty()) {
            state.SkipWithError(lint::format(found.front(), "env.json").c_str());
            return;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_CheckDocument)->Unit(benchmark::kMillisecond);

// What rustc calls: the adapter's records in, printed segments out.
void BM_KemExpandListMacro(benchmark::State& state) {
    const TempDir dir;
    const std::string path = dir.write("env.json", big_env_json());
    // An absolute path, so that the process's CARGO_MANIFEST_DIR does not matter.
    const TokenStream input = lex_or_throw("\"" + path + "\"");
    // The records point into the text held by `input`, which therefore has to stay alive and
    // unchanged throughout the loop.
    const std::vector<kem_token> records = flatten(input);
    std::size_t out_bytes = 0;
    for (auto _ : state) {
        kem_expansion* e = kem_expand(static_cast<std::uint32_t>(Macro::CallMacroWithAllHostFunctions),
                                      records.data(), records.size());
        const char* message = nullptr;
        std::size_t message_len = 0;
        if (kem_expansion_aborted(e, &message, &message_len)) {
            // Copied before the expansion is freed, because the message is still needed after
            // that.
            const std::string m(message, message_len);
            kem_expansion_free(e);
            state.SkipWithError(m.c_str());
            return;
        }
        // Reset in each iteration so that the sum covers one expansion. Walking the segments is
        // inside the loop and so part of the measured time.
        out_bytes = 0;
        for (std::size_t i = 0; i < kem_expansion_segment_count(e); ++i) {
            const kem_segment s = kem_expansion_segment(e, i);
            // Anything but code means the macro reported a problem. Each way out of the loop body
            // frees the expansion exactly once.
            if (s.kind != KEM_CODE) {
                const std::string m(s.text, s.text_len);
                kem_expansion_free(e);
                state.SkipWithError(m.c_str());
                return;
            }
            out_bytes += s.text_len;
        }
        kem_expansion_free(e);
    }
    state.counters["output_bytes"] = static_cast<double>(out_bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_env_json().size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * function_count()));
}
BENCHMARK(BM_KemExpandListMacro)->Unit(benchmark::kMillisecond);

// An invocation that fails at once: the floor under every expansion.
void BM_KemExpandMissingFile(benchmark::State& state) {
    const TempDir dir;
    // Nothing is ever written into this fresh directory, so the named file cannot exist.
    const TokenStream input = lex_or_throw("\"" + dir.path() + "/absent.json\"");
    const std::vector<kem_token> records = flatten(input);
    for (auto _ : state) {
        kem_expansion* e = kem_expand(static_cast<std::uint32_t>(Macro::CallMacroWithAllHostFunctions),
                                      records.data(), records.size());
        // The count is tested first, so segment 0 is asked for only when there is exactly one.
        if (kem_expansion_segment_count(e) != 1 || kem_expansion_segment(e, 0).kind != KEM_COMPILE_ERROR) {
            kem_expansion_free(e);
            state.SkipWithError("expected one compile error");
            return;
        }
        kem_expansion_free(e);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_KemExpandMissingFile);

}  // namespace
}  // namespace kem::bench
