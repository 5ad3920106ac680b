// Where generated and input tokens are reported, and the names of the token
// model for headers that only pass streams along.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kem {

// Where a token is reported: the macro's call site, or the token of the macro
// input with this pre-order index (the adapter keeps the real spans by index).
struct Span {
    static constexpr std::uint32_t kCallSite = 0xFFFFFFFFu;
    std::uint32_t index = kCallSite;

    static constexpr Span call_site() { return Span{}; }
    static constexpr Span input(std::uint32_t i) { return Span{i}; }
    constexpr bool is_call_site() const { return index == kCallSite; }
    friend constexpr bool operator==(Span, Span) = default;
};

// A broken precondition: the invocation ends and the compiler shows the
// message as a failed expansion, like a panicking proc macro.
struct Abort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TokenTree;
using TokenStream = std::vector<TokenTree>;

}  // namespace kem
