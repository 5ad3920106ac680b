/*
 * Encodes values as big-endian bytes while charging a depth and a length budget. Entries and kinds
 * open a level and pass their parts on until an integer is reached, which opens its own level,
 * pays for its bytes and only then calls the sink. The first error ends the write; levels are
 * given back on the way out, but bytes already paid for or written stay so.
 */
#include "xdr/xdr.hpp"

#include <array>
#include <new>
#include <stdexcept>

namespace kem::xdr {
namespace {

template <class Unsigned>
std::array<std::uint8_t, sizeof(Unsigned)> big_endian(Unsigned v) {
    static_assert(std::is_unsigned_v<Unsigned>);
    std::array<std::uint8_t, sizeof(Unsigned)> out{};
    // Fills from the last byte back: 0x01020304 stores 4, 3, 2, then 1 at the front.
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(v & 0xFFu);
        v = static_cast<Unsigned>(v >> 8);
    }
    return out;
}

template <class Unsigned>
Status write_fixed(Unsigned bits, Limited& w) {
    return w.with_limited_depth([bits](Limited& w) -> Status {
        // Paying first keeps a value that does not fit out of the sink entirely.
        if (Status s = w.consume_len(sizeof bits); !s) return s;
        return w.write_all(big_endian(bits));
    });
}

}  // namespace

std::string debug_string(const Error& e) {
    switch (e.kind) {
        case ErrorKind::DepthLimitExceeded:
            return "DepthLimitExceeded";
        case ErrorKind::LengthLimitExceeded:
            return "LengthLimitExceeded";
        case ErrorKind::Io:
            break;
    }
    return "Io(" + e.io.message() + ")";
}

std::error_code Cursor::write_all(std::span<const std::uint8_t> bytes) {
    try {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::length_error&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
}

Status Limited::consume_len(std::size_t n) {
    // Compared before subtracting, as the unsigned length would otherwise wrap.
    if (limits.len < n) return Error{ErrorKind::LengthLimitExceeded, {}};
    limits.len -= n;
    return {};
}

Status Limited::write_all(std::span<const std::uint8_t> bytes) {
    if (std::error_code e = inner_->write_all(bytes)) return Error{ErrorKind::Io, e};
    return {};
}

ScEnvMetaKind ScEnvMetaEntry::discriminant() const {
    // The alternatives stand in kind order.
    return static_cast<ScEnvMetaKind>(arm.index());
}

Status WriteXdr<std::int32_t>::write_xdr(const std::int32_t& value, Limited& w) {
    // Two's complement, as XDR's signed integers are.
    return write_fixed(static_cast<std::uint32_t>(value), w);
}

Status WriteXdr<std::uint64_t>::write_xdr(const std::uint64_t& value, Limited& w) {
    return write_fixed(value, w);
}

Status WriteXdr<ScEnvMetaKind>::write_xdr(const ScEnvMetaKind& value, Limited& w) {
    // This level and the integer's own make a kind cost two.
    return w.with_limited_depth(
        [value](Limited& w) { return xdr::write_xdr(static_cast<std::int32_t>(value), w); });
}

Status WriteXdr<ScEnvMetaEntry>::write_xdr(const ScEnvMetaEntry& value, Limited& w) {
    return w.with_limited_depth([&value](Limited& w) -> Status {
        // The kind goes first; if the payload then fails, its four bytes remain in the sink.
        if (Status s = xdr::write_xdr(value.discriminant(), w); !s) return s;
        // Every arm carries its payload as `value`.
        return std::visit([&w](const auto& arm) { return xdr::write_xdr(arm.value, w); }, value.arm);
    });
}

}  // namespace kem::xdr
