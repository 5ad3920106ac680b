// The byte level of the JSON reader: whitespace, literals, strings, numbers,
// skipping of values the records do not know, and positioned failures.
//
// Positions follow serde_json reading from a file: a byte counts once it has
// been looked at, so an error raised after a peek points at the peeked byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_buffer.hpp"
#include "json/reader.hpp"

namespace kem::json::detail {

inline constexpr int kEof = -1;

// Raised for the first fault; read_root turns it into a ParseError.
struct Failure {
    std::string message;  // the reason, then " at line L column C"
    std::string reason;
    std::size_t line = 0;
    std::size_t column = 0;
};

// 1-based line and column (in bytes) of the byte at `offset`.
struct LineColumn {
    std::size_t line = 1;
    std::size_t column = 1;
};
LineColumn line_column(std::string_view document, std::size_t offset);

// A JSON number classified as serde_json does: a non-negative integer that fits
// u64, a negative one that fits i64, anything else a double.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
};

// A document held whole, or read in chunks from an `Input` as the parse goes:
// only the chunk under the cursor is kept, so memory follows what the
// records hold, not the size of the file.
class Cursor {
public:
    explicit Cursor(std::string_view document) : data_(document.data()), size_(document.size()) {}
    explicit Cursor(Input& input);

    // The next byte, or kEof; it now counts towards error positions.
    int peek() {
        if (index_ == size_ && !refill()) return kEof;
        peeked_ = true;
        return static_cast<unsigned char>(data_[index_]);
    }
    // Consumes the byte that peek() returned.
    void eat() {
        ++index_;
        peeked_ = false;
    }
    int next() {
        if (index_ == size_ && !refill()) return kEof;
        peeked_ = false;
        return static_cast<unsigned char>(data_[index_++]);
    }
    // Skips JSON whitespace and peeks at what follows.
    int skip_whitespace();
    // Where the next byte is.
    std::size_t offset() const { return index_; }

    // The message with " at line L column C" for the current position.
    [[noreturn]] void fail(std::string_view message) const;

    // Around every array or object, before its opening byte is eaten.
    void enter_nesting();
    void leave_nesting() { ++remaining_depth_; }

    // The rest of `null`, `true` or `false` after its first byte.
    void expect_ident(std::string_view rest);
    void expect_colon();
    // From after the opening quote to after the closing one; `out` gets the
    // text with escapes resolved.
    void read_string(std::string& out);
    // From the first digit, `-` already eaten when `negative`.
    Number read_number(bool negative);
    // Steps through an object's keys or an array's elements, the opening
    // byte eaten and `first` true at the start. False at the closing byte,
    // which is peeked at, not eaten; a key is read up to its closing quote.
    bool next_key(bool& first, std::string& key);
    // Where the key that next_key read begins (its opening quote).
    std::size_t key_offset() const { return key_offset_; }
    bool next_element(bool& first);
    // Any JSON value, checked as strictly as a read one.
    void skip_value();
    // What serde calls the unexpected value, for "invalid type" messages:
    // a scalar is read whole, a container is only peeked at.
    std::string unexpected();

private:
    // Replaces the consumed buffer with the next chunk; false at the end.
    bool refill();
    int skip_whitespace_across_chunks();
    // One scanner for read and skipped numbers: they differ only in the
    // messages at the end of input and in range checks.
    Number scan_number(bool negative, bool skipping);
    // `keep` false: the text is checked but not kept (skipped values).
    void scan_string(std::string& out, bool keep);
    void read_escape(std::string& out);
    std::uint16_t read_hex4();
    void skip_object_key();

    const char* data_;
    std::size_t size_;
    std::size_t index_ = 0;
    std::size_t key_offset_ = 0;
    bool peeked_ = false;
    // Chunked reading: the source, the chunk buffer, and what the chunks
    // already dropped contribute to positions.
    Input* input_ = nullptr;
    ByteBuffer chunk_;
    std::uint64_t dropped_lines_ = 0;
    std::uint64_t dropped_column_ = 0;  // bytes after the last dropped newline
    // serde_json's budget: the 128th nested array or object is refused.
    int remaining_depth_ = 128;
    std::string skipped_;
};

}  // namespace kem::json::detail
