// What the benchmarks share: a large interface description file of our own
// making, a scratch directory for it, and the adapter's flattening of tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ffi.h"
#include "tokens/tokens.hpp"

namespace kem::bench {

// The shape of a host environment at its largest: one module at the export
// name limit (4032 functions), eleven ordinary ones, every function with
// arguments and documentation, some with protocol bounds.
struct EnvShape {
    std::size_t modules = 12;
    std::size_t big_module_functions = 4032;
    std::size_t other_module_functions = 48;
};

std::string env_json(const EnvShape& shape = {});
std::size_t function_count(const EnvShape& shape = {});

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes the file and returns its absolute path; throws on failure.
    std::string write(std::string_view name, std::string_view contents) const;

private:
    std::string path_;
};

// The adapter's records of a stream, in pre-order; text points into `ts`.
std::vector<kem_token> flatten(const TokenStream& ts);

// Number of token trees, groups and their contents counted.
std::size_t tree_count(const TokenStream& ts);

// Lexes or throws; for inputs the benchmark itself made.
TokenStream lex_or_throw(std::string_view source);

}  // namespace kem::bench
