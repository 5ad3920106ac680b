// Error values: a failure that becomes a compile error at a span.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

#include "tokens/span.hpp"

namespace kem {

struct Error {
    std::string message;
    Span span;

    // `::core::compile_error!{"message"}`, every token at the error's span.
    TokenStream to_tokens() const;
    friend bool operator==(const Error&, const Error&) = default;
};

// A value or the error in its place. An optional beside the error rather
// than a variant: the same meaning, a fraction of the code to compile.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return *value_;
    }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }
    const Error& error() const {
        assert(!ok());
        return error_;
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace kem
