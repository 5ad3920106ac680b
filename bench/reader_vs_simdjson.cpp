// The typed reader of interface files, as the macros read them, beside
// simdjson's DOM parse of the same bytes, both from memory, best of several runs:
//
//     kem_reader_vs_simdjson [--runs N] FILE...
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "json/document.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Calls f runs + 1 times and returns the shortest time in seconds, leaving out the first call.
// With runs at 0 only the warm-up happens and the initial 1e30 is returned. Whatever f destroys
// before it returns is timed too.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i <= runs; ++i) {  // the first run only warms up
        const auto start = Clock::now();
        f();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (i > 0 && s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    int first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--runs") {
        runs = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--runs N] FILE...\n", argv[0]);
        return 2;
    }
    std::printf("\n== typed reader beside simdjson %d.%d.%d DOM (%s kernel), from memory, best of %d runs\n",
                simdjson::SIMDJSON_VERSION_MAJOR, simdjson::SIMDJSON_VERSION_MINOR,
                simdjson::SIMDJSON_VERSION_REVISION, simdjson::get_active_implementation()->name().c_str(),
                runs);
    std::printf("%-22s %9s %12s %12s %8s\n", "file", "MB", "reader MB/s", "simdjson", "ratio");
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened sets the fail bit without the end-of-file bit, which is
        // what this tells apart.
        if (!in && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        // Shared by both measurements and never reset between runs, so one failed parse, even in
        // the warm-up, rejects the file.
        bool failed = false;
        const double reader = best_seconds(runs, [&] {
            auto root = kem::json::read_document(bytes);
            if (std::holds_alternative<kem::json::ParseError>(root)) failed = true;
        });
        // simdjson reads a little past the end of its input and needs padding there. The padded
        // copy is made outside the timed function.
        const simdjson::padded_string padded(bytes);
        // Kept across the runs, so its buffers are reused after the warm-up, while the typed
        // reader builds a new result each time.
        simdjson::dom::parser parser;
        const double simd = best_seconds(runs, [&] {
            simdjson::dom::element doc;
            if (parser.parse(padded).get(doc) != simdjson::SUCCESS) failed = true;
        });
        if (failed) {
            std::fprintf(stderr, "%s does not parse\n", argv[i]);
            return 1;
        }
        const double mb = static_cast<double>(bytes.size()) / 1e6;
        std::string name = argv[i];
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        name = name.substr(name.rfind('/') + 1);
        // The ratio of times is the reader's speed as a fraction of simdjson's: for 10 MB in 0.02
        // s against 0.005 s it prints 500, 2000 and 0.250.
        std::printf("%-22s %9.2f %12.0f %12.0f %8.3f\n", name.c_str(), mb, mb / reader, mb / simd,
                    simd / reader);
    }
    return 0;
}
