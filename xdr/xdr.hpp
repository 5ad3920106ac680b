// XDR encoding of the environment meta entry: big-endian values written into a
// byte sink by a writer that spends a depth and a length budget as it goes.
// Failures are values; nothing here throws for them.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kem::xdr {

enum class ErrorKind : std::uint8_t { DepthLimitExceeded, LengthLimitExceeded, Io };

struct Error {
    ErrorKind kind = ErrorKind::Io;
    std::error_code io;  // what the sink reported, for Io

    friend bool operator==(const Error&, const Error&) = default;
};

// The variant as Rust's `{:?}` shows it: "DepthLimitExceeded", "LengthLimitExceeded", "Io(...)".
std::string debug_string(const Error& e);

// A value, or the error that ended the write.
template <class T>
class [[nodiscard]] Result {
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

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(!ok());
        return *error_;
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

// Where the encoded bytes go: all of them, or an error that says why not.
class Sink {
public:
    virtual ~Sink() = default;
    virtual std::error_code write_all(std::span<const std::uint8_t> bytes) = 0;
};

// A sink that appends to a growable byte vector of its own.
class Cursor final : public Sink {
public:
    // Running out of memory is reported, not thrown.
    std::error_code write_all(std::span<const std::uint8_t> bytes) override;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> into_inner() && { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The budget of a write: how deep values may nest, and how many bytes may be written.
struct Limits {
    std::uint32_t depth = 0;
    std::size_t len = 0;

    static constexpr Limits none() {
        return {std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::size_t>::max()};
    }
    friend bool operator==(const Limits&, const Limits&) = default;
};

// A sink with the budget that the values written into it spend.
class Limited {
public:
    Limited(Sink& inner, Limits limits) : limits(limits), inner_(&inner) {}

    Limits limits;

    // Runs `step` one level deeper: fails with DepthLimitExceeded without running
    // it when no depth is left, and gives the level back afterwards however the
    // step ended. `step` takes this writer and returns a Result.
    template <class Step>
    std::invoke_result_t<Step&, Limited&> with_limited_depth(Step&& step);

    // Spends `n` bytes of the length budget, or fails with LengthLimitExceeded
    // and spends nothing.
    Status consume_len(std::size_t n);

    // Hands bytes to the sink; its failure becomes Io. Spends no budget: a
    // value calls consume_len first.
    Status write_all(std::span<const std::uint8_t> bytes);

private:
    Sink* inner_;
};

template <class Step>
std::invoke_result_t<Step&, Limited&> Limited::with_limited_depth(Step&& step) {
    if (limits.depth == 0) return Error{ErrorKind::DepthLimitExceeded, {}};
    --limits.depth;
    // Saturating: the step may itself have raised the depth to its maximum.
    struct Restore {
        std::uint32_t& depth;
        ~Restore() {
            if (depth != std::numeric_limits<std::uint32_t>::max()) ++depth;
        }
    } restore{limits.depth};
    return step(*this);
}

// The XDR-writable types: each specialises WriteXdr with
//   static Status write_xdr(const T&, Limited&);
template <class T>
struct WriteXdr;

template <class T>
concept Writable = requires(const T& value, Limited& w) {
    { WriteXdr<T>::write_xdr(value, w) } -> std::same_as<Status>;
};

template <Writable T>
Status write_xdr(const T& value, Limited& w) {
    return WriteXdr<T>::write_xdr(value, w);
}

// The encoding of `value` in a fresh byte vector, written under `limits`.
template <Writable T>
Result<std::vector<std::uint8_t>> to_xdr(const T& value, Limits limits) {
    Cursor cursor;
    Limited w(cursor, limits);
    if (Status s = write_xdr(value, w); !s) return s.error();
    return std::move(cursor).into_inner();
}

enum class ScEnvMetaKind : std::int32_t { InterfaceVersion = 0 };

// A union switched on ScEnvMetaKind: one alternative per kind, in kind order.
struct ScEnvMetaEntry {
    struct InterfaceVersion {
        std::uint64_t value = 0;
        friend bool operator==(const InterfaceVersion&, const InterfaceVersion&) = default;
    };

    std::variant<InterfaceVersion> arm;

    ScEnvMetaKind discriminant() const;
    friend bool operator==(const ScEnvMetaEntry&, const ScEnvMetaEntry&) = default;
};

template <>
struct WriteXdr<std::int32_t> {
    static Status write_xdr(const std::int32_t& value, Limited& w);
};

template <>
struct WriteXdr<std::uint64_t> {
    static Status write_xdr(const std::uint64_t& value, Limited& w);
};

template <>
struct WriteXdr<ScEnvMetaKind> {
    static Status write_xdr(const ScEnvMetaKind& value, Limited& w);
};

template <>
struct WriteXdr<ScEnvMetaEntry> {
    static Status write_xdr(const ScEnvMetaEntry& value, Limited& w);
};

}  // namespace kem::xdr
