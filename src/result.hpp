// Error values: a failure that becomes a compile error at a span.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "tokens/span.hpp"

namespace kem {

struct Error {
    std::string message;
    Span span;

    // `::core::compile_error!{"message"}`, every token at the error's span.
    TokenStream to_tokens() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> v_;
};

}  // namespace kem
