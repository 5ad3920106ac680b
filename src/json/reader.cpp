// Records are read straight from the bytes by a schema per record, no DOM.
// The behaviour, messages and positions are those of serde_json with
// serde-derive reading the same records from a file, which is what the
// platform's developers know.
#include "json/reader.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "json/cursor.hpp"
#include "json/rust_text.hpp"
#include "json/schema.hpp"

namespace kem::json {
namespace {

using detail::Cursor;
using detail::kEof;
using detail::Number;

class Reader;

template <class Record>
using ReadField = void (*)(Reader&, Record&);

template <class Record>
struct Schema;

// Each reading method skips whitespace to the first byte of its value and returns with the cursor
// past the value's end. They recurse: record calls a table entry, which may call sequence, which
// calls record again. Errors leave by exception, so no method returns a status.
class Reader {
public:
    explicit Reader(std::string_view document) : cursor_(document) {}
    explicit Reader(Input& input) : cursor_(input) {}

    Root root() {
        Root root;
        record(root);
        if (cursor_.skip_whitespace() != kEof) cursor_.fail("trailing characters");
        return root;
    }

    // A record is an object of its fields or an array of their values.
    template <class Record>
    void record(Record& out);
    template <class Element>
    void sequence(std::vector<Element>& out);
    void text(std::string& out);
    void optional_text(std::optional<std::string>& out);
    void optional_u32(std::optional<std::uint32_t>& out);

private:
    template <class Record>
    void record_from_object(Record& out);
    template <class Record>
    void record_from_array(Record& out);
    void end_array();
    [[noreturn]] void fail_at_close(int close, const std::string& message);
    [[noreturn]] void invalid_type(std::string_view expected);

    Cursor cursor_;
    // The key last read, one buffer for all depths. A nested record overwrites it, so it holds the
    // current key only until the table entry is called.
    std::string key_;
};

// Each record's reading functions, in the order of its keys in schema.hpp.
template <>
struct Schema<Arg> {
    static constexpr std::string_view name = "Arg";
    static constexpr const auto& fields = kArgFields;
    static constexpr ReadField<Arg> read[] = {
        [](Reader& r, Arg& a) { r.text(a.name); },
        [](Reader& r, Arg& a) { r.text(a.type); },
    };
};

template <>
struct Schema<Function> {
    static constexpr std::string_view name = "Function";
    static constexpr const auto& fields = kFunctionFields;
    // Entry i reads the value of key i. The assertion below compares only the counts: swapping the
    // first two entries would still compile, as both read strings, and put `export` into name.
    static constexpr ReadField<Function> read[] = {
        [](Reader& r, Function& f) { r.text(f.export_name); },
        [](Reader& r, Function& f) { r.text(f.name); },
        [](Reader& r, Function& f) { r.sequence(f.args); },
        [](Reader& r, Function& f) { r.text(f.return_type); },
        [](Reader& r, Function& f) { r.optional_text(f.docs); },
        [](Reader& r, Function& f) { r.optional_u32(f.min_supported_protocol); },
        [](Reader& r, Function& f) { r.optional_u32(f.max_supported_protocol); },
    };
};

template <>
struct Schema<Module> {
    static constexpr std::string_view name = "Module";
    static constexpr const auto& fields = kModuleFields;
    static constexpr ReadField<Module> read[] = {
        [](Reader& r, Module& m) { r.text(m.name); },
        [](Reader& r, Module& m) { r.text(m.export_name); },
        [](Reader& r, Module& m) { r.sequence(m.functions); },
    };
};

template <>
struct Schema<Root> {
    static constexpr std::string_view name = "Root";
    static constexpr const auto& fields = kRootFields;
    static constexpr ReadField<Root> read[] = {
        [](Reader& r, Root& root) { r.sequence(root.modules); },
    };
};

template <class Record>
constexpr bool kSchemaComplete = std::size(Schema<Record>::fields) == std::size(Schema<Record>::read);
static_assert(kSchemaComplete<Arg> && kSchemaComplete<Function> && kSchemaComplete<Module> &&
              kSchemaComplete<Root>);

template <class Record>
void Reader::record(Record& out) {
    const int c = cursor_.skip_whitespace();
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    if (c != '{' && c != '[') invalid_type("struct " + std::string(Schema<Record>::name));
    cursor_.enter_nesting();
    cursor_.eat();
    if (c == '{') {
        record_from_object(out);
    } else {
        record_from_array(out);
    }
    cursor_.leave_nesting();
}

template <class Record>
void Reader::record_from_object(Record& out) {
    const std::span<const FieldSpec> fields(Schema<Record>::fields);
    // Each field has one bit in seen, and shifting a 32-bit value by 32 or more is undefined.
    static_assert(std::size(Schema<Record>::fields) <= 32);
    std::uint32_t seen = 0;
    bool first = true;
    while (cursor_.next_key(first, key_)) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != key_) ++i;
        // No bit is set for an unknown key, so repeating one is not an error.
        if (i == fields.size()) {
            // Unknown keys are allowed, but their values are still checked.
            cursor_.expect_colon();
            cursor_.skip_value();
            continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << i;
        // For Arg, `{"name":"a","name":"b"}` sets bit 1 at the first key and fails at the second,
        // before its value is read.
        if (seen & bit) fail_at_close('}', duplicate_field_message(fields[i].key));
        seen |= bit;
        cursor_.expect_colon();
        Schema<Record>::read[i](*this, out);
    }
    // Fields are checked in schema order, so `{}` as a Function names only `export`. An absent
    // optional field keeps the value that out came with.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !(seen & (std::uint32_t{1} << i))) {
            fail_at_close('}', missing_field_message(fields[i].key));
        }
    }
    cursor_.eat();  // the `}` that ended the keys
}

template <class Record>
void Reader::record_from_array(Record& out) {
    // Position alone decides the field here, so even optional ones need a value or null:
    // `["f","g",[],"Void"]` as a Function fails at i = 4 with `invalid length 4, expected struct
    // Function with 7 elements`.
    constexpr std::size_t count = std::size(Schema<Record>::fields);
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (!cursor_.next_element(first))
            fail_at_close(']', invalid_length_message(i, Schema<Record>::name, count));
        Schema<Record>::read[i](*this, out);
    }
    end_array();
}

// Appends to out and reads each element in place. The reference from emplace_back stays valid
// because out does not grow again until record returns.
template <class Element>
void Reader::sequence(std::vector<Element>& out) {
    const int c = cursor_.skip_whitespace();
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    if (c != '[') invalid_type("a sequence");
    cursor_.enter_nesting();
    cursor_.eat();
    bool first = true;
    while (cursor_.next_element(first)) record(out.emplace_back());
    end_array();
    cursor_.leave_nesting();
}

void Reader::text(std::string& out) {
    const int c = cursor_.skip_whitespace();
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    if (c != '"') invalid_type("a string");
    cursor_.eat();
    cursor_.read_string(out);
}

// An `n` commits to null, so `nul` fails instead of being tried as a string. Everything else, the
// end of input included, goes to text, so a wrong type is reported as `expected a string`.
void Reader::optional_text(std::optional<std::string>& out) {
    if (cursor_.skip_whitespace() == 'n') {
        cursor_.eat();
        cursor_.expect_ident("ull");
        out.reset();
        return;
    }
    text(out.emplace());
}

// Accepts null or an integer from 0 to 4294967295. The minus sign is eaten here, and read_number
// learns of it through its argument.
void Reader::optional_u32(std::optional<std::uint32_t>& out) {
    const int c = cursor_.skip_whitespace();
    if (c == 'n') {
        cursor_.eat();
        cursor_.expect_ident("ull");
        out.reset();
        return;
    }
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    Number n;
    if (c == '-') {
        cursor_.eat();
        n = cursor_.read_number(true);
    } else if (c >= '0' && c <= '9') {
        n = cursor_.read_number(false);
    } else {
        invalid_type("u32");
    }
    switch (n.kind) {
        case Number::Kind::Unsigned:
            // 4294967296 still fits unsigned_value and is refused here, before the cast could wrap
            // it to 0.
            if (n.unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
                cursor_.fail(invalid_u32_message(std::to_string(n.unsigned_value)));
            }
            out = static_cast<std::uint32_t>(n.unsigned_value);
            return;
        case Number::Kind::Signed:
            cursor_.fail(invalid_u32_message(std::to_string(n.signed_value)));
        case Number::Kind::Float:
            cursor_.fail(
                invalid_type_message("floating point `" + detail::rust_float(n.float_value) + "`", "u32"));
    }
}

// A record array stops after its last field without looking for a separator, so a further comma is
// met here. For Arg, `["a","b",]` gives `trailing comma` and `["a","b","c"]` gives `trailing
// characters`.
void Reader::end_array() {
    const int c = cursor_.skip_whitespace();
    if (c == ']') {
        cursor_.eat();
        return;
    }
    if (c == kEof) cursor_.fail("EOF while parsing a list");
    if (c == ',') {
        // A record array with more values than fields.
        cursor_.eat();
        cursor_.fail(cursor_.skip_whitespace() == ']' ? "trailing comma" : "trailing characters");
    }
    cursor_.fail("trailing characters");
}

// After a missing field the bracket is next and is eaten before the failure. After a duplicate key
// a colon normally follows instead, so only whitespace is passed.
void Reader::fail_at_close(int close, const std::string& message) {
    // serde reports a record's own errors where the closing bracket ends it,
    // once it has looked for that bracket.
    if (cursor_.skip_whitespace() == close) cursor_.eat();
    cursor_.fail(message);
}

// Callers must not have eaten the value's first byte, since the cursor describes the value from
// there.
void Reader::invalid_type(std::string_view expected) {
    const std::string found = cursor_.unexpected();
    cursor_.fail(invalid_type_message(found, expected));
}

}  // namespace

namespace {

// The type of source picks the Reader constructor. Only detail::Failure becomes a ParseError;
// other exceptions pass through.
template <class Source>
std::variant<Root, ParseError> read(Source& source) {
    try {
        return Reader(source).root();
    } catch (detail::Failure& failure) {
        return ParseError{std::move(failure.message)};
    }
}

}  // namespace

std::variant<Root, ParseError> read_root(std::string_view document) { return read(document); }

std::variant<Root, ParseError> read_root(Input& input) { return read(input); }

}  // namespace kem::json
