// The same grammar, keys and messages as the reader of the macros (reader.cpp),
// with a different answer to a record's fault: note it at the value or key
// that causes it, step over what is left of that value, and read on.
#include "json/located.hpp"

#include <iterator>
#include <limits>
#include <utility>

#include "json/cursor.hpp"
#include "json/rust_text.hpp"

namespace kem::json {
namespace {

using detail::Cursor;
using detail::kEof;
using detail::Number;

class LocatedReader;

// Reads one field's value from the cursor into its record. False means that a fault was noted and
// the record is incomplete; a syntax error does not return, it is thrown.
template <class Record>
using ReadField = bool (*)(LocatedReader&, Record&);

// Ties a record type to its name in messages, its keys from the schema and one reading function
// per key. The object and array forms both go by these tables.
template <class Record>
struct Layout;

// Recursive descent over the cursor: record() and sequence() call each other through the Layout
// tables. The reading functions are public because the lambdas in those tables call them.
class LocatedReader {
public:
    explicit LocatedReader(std::string_view document) : cursor_(document) {}

    // The check for trailing characters also runs when the root was of the wrong kind, so `3 x`
    // gives a finding and then a syntax error.
    void root(LocatedDocument& out) {
        record(out.root);
        if (cursor_.skip_whitespace() != kEof) cursor_.fail("trailing characters");
    }

    template <class Record>
    void record(Record& out);
    template <class Element>
    bool sequence(std::vector<Element>& out, Offset& at);
    bool text(LocatedText& out);
    bool optional_text(std::optional<std::string>& out);
    bool optional_u32(LocatedBound& out);

    // In the order met. read_located takes these after the reading has ended, also when it ended
    // in a syntax error.
    std::vector<Finding> findings;

private:
    template <class Record>
    bool record_from_object(Record& out);
    template <class Record>
    bool record_from_array(Record& out);
    bool end_record_array();
    void fault(Offset at, std::string message) {
        findings.push_back(Finding{Finding::Kind::Fault, at, std::move(message), {}});
    }
    // The value at the cursor is of the wrong kind: noted, and stepped over.
    void wrong_type(std::string_view expected);

    Cursor cursor_;
    // One buffer for all levels: reading a nested record overwrites it, so a key must be used or
    // copied before its value is read.
    std::string key_;
};

template <>
struct Layout<LocatedArg> {
    static constexpr std::string_view name = "Arg";
    static constexpr const auto& fields = kArgFields;
    // Entry i reads the value of fields[i], so the order must be that of the schema. Two text
    // fields in the wrong order would compile and swap their values.
    static constexpr ReadField<LocatedArg> read[] = {
        [](LocatedReader& r, LocatedArg& a) { return r.text(a.name); },
        [](LocatedReader& r, LocatedArg& a) { return r.text(a.type); },
    };
};

template <>
struct Layout<LocatedFunction> {
    static constexpr std::string_view name = "Function";
    static constexpr const auto& fields = kFunctionFields;
    static constexpr ReadField<LocatedFunction> read[] = {
        [](LocatedReader& r, LocatedFunction& f) { return r.text(f.export_name); },
        [](LocatedReader& r, LocatedFunction& f) { return r.text(f.name); },
        [](LocatedReader& r, LocatedFunction& f) {
            // The record has no place for the position of this list, so it is dropped; a module
            // keeps its own in functions_at.
            Offset at = 0;
            return r.sequence(f.args, at);
        },
        [](LocatedReader& r, LocatedFunction& f) { return r.text(f.return_type); },
        [](LocatedReader& r, LocatedFunction& f) { return r.optional_text(f.docs); },
        [](LocatedReader& r, LocatedFunction& f) { return r.optional_u32(f.min_supported_protocol); },
        [](LocatedReader& r, LocatedFunction& f) { return r.optional_u32(f.max_supported_protocol); },
    };
};

template <>
struct Layout<LocatedModule> {
    static constexpr std::string_view name = "Module";
    static constexpr const auto& fields = kModuleFields;
    static constexpr ReadField<LocatedModule> read[] = {
        [](LocatedReader& r, LocatedModule& m) { return r.text(m.name); },
        [](LocatedReader& r, LocatedModule& m) { return r.text(m.export_name); },
        [](LocatedReader& r, LocatedModule& m) { return r.sequence(m.functions, m.functions_at); },
    };
};

template <>
struct Layout<LocatedRoot> {
    static constexpr std::string_view name = "Root";
    static constexpr const auto& fields = kRootFields;
    static constexpr ReadField<LocatedRoot> read[] = {
        [](LocatedReader& r, LocatedRoot& root) {
            Offset at = 0;
            return r.sequence(root.modules, at);
        },
    };
};

// Compares the counts only; that both tables have the same order is not checked here.
template <class Record>
constexpr bool kLayoutComplete = std::size(Layout<Record>::fields) == std::size(Layout<Record>::read);
static_assert(kLayoutComplete<LocatedArg> && kLayoutComplete<LocatedFunction> &&
              kLayoutComplete<LocatedModule> && kLayoutComplete<LocatedRoot>);

// The position and first byte are taken before unexpected() is called, so that they are those of
// the value's start.
void LocatedReader::wrong_type(std::string_view expected) {
    const Offset at = cursor_.offset();
    const int c = cursor_.peek();
    fault(at, invalid_type_message(cursor_.unexpected(), expected));
    // Noted first: the rest of a container may hold a syntax error.
    if (c == '[' || c == '{') cursor_.skip_value();
}

// Sets `complete` only at the end: a wrong kind or a syntax error inside leaves it at its default,
// false. The position is set first, since faults of the whole record are reported there.
template <class Record>
void LocatedReader::record(Record& out) {
    const int c = cursor_.skip_whitespace();
    out.at = cursor_.offset();
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    if (c != '{' && c != '[') {
        wrong_type("struct " + std::string(Layout<Record>::name));
        return;
    }
    cursor_.enter_nesting();
    cursor_.eat();
    out.complete = c == '{' ? record_from_object(out) : record_from_array(out);
    cursor_.leave_nesting();
}

// Keys may come in any order. An unknown key is noted but leaves the record complete; a duplicate,
// a missing required key or a faulty value does not.
template <class Record>
bool LocatedReader::record_from_object(Record& out) {
    const std::span<const FieldSpec> fields(Layout<Record>::fields);
    // `seen` has one bit per field, hence at most 32.
    static_assert(std::size(Layout<Record>::fields) <= 32);
    std::uint32_t seen = 0;
    bool complete = true;
    bool first = true;
    while (cursor_.next_key(first, key_)) {
        const Offset key_at = cursor_.key_offset();
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != key_) ++i;
        if (i == fields.size()) {
            // The key is copied, but the span points to the schema's static table, so the finding
            // stays valid after the reader is gone.
            findings.push_back(Finding{Finding::Kind::UnknownKey, key_at, key_, fields});
            cursor_.expect_colon();
            cursor_.skip_value();
            continue;
        }
        // The third field, i = 2, has bit 4.
        const std::uint32_t bit = std::uint32_t{1} << i;
        if (seen & bit) {
            // The first value stays; the second is only checked as JSON.
            fault(key_at, duplicate_field_message(fields[i].key));
            cursor_.expect_colon();
            cursor_.skip_value();
            complete = false;
            continue;
        }
        // Marked before the value is read: a present field with a faulty value is then not also
        // reported as missing, and a second one still counts as a duplicate.
        seen |= bit;
        cursor_.expect_colon();
        if (!Layout<Record>::read[i](*this, out)) complete = false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !(seen & (std::uint32_t{1} << i))) {
            fault(out.at, missing_field_message(fields[i].key));
            complete = false;
        }
    }
    cursor_.eat();  // the `}` that ended the keys
    return complete;
}

// Values go by position, so optional fields must be there too, if only as null. `["a"]` for an Arg
// ends at i = 1 and is reported as length 1 where 2 are expected.
template <class Record>
bool LocatedReader::record_from_array(Record& out) {
    constexpr std::size_t count = std::size(Layout<Record>::fields);
    bool complete = true;
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (!cursor_.next_element(first)) {
            fault(out.at, invalid_length_message(i, Layout<Record>::name, count));
            cursor_.eat();  // the `]`
            return false;
        }
        if (!Layout<Record>::read[i](*this, out)) complete = false;
    }
    // end_record_array() stands first because it must consume the `]` even when a field was
    // faulty.
    return end_record_array() && complete;
}

// After the last value of a record written as an array.
bool LocatedReader::end_record_array() {
    int c = cursor_.skip_whitespace();
    if (c == ']') {
        cursor_.eat();
        return true;
    }
    if (c == kEof) cursor_.fail("EOF while parsing a list");
    if (c != ',') cursor_.fail("trailing characters");
    // More values than the record has fields: the first extra one is at fault.
    cursor_.eat();
    c = cursor_.skip_whitespace();
    if (c == ']') cursor_.fail("trailing comma");
    // Noted once, at the first extra value, however many follow.
    fault(cursor_.offset(), "trailing characters");
    cursor_.skip_value();
    // One value has been read already, so a comma or the `]` must come next.
    bool first = false;
    while (cursor_.next_element(first)) cursor_.skip_value();
    cursor_.eat();
    return false;
}

// True once the value is a list, even if its elements have faults: those mark only themselves, so
// a function with an incomplete argument can itself be complete.
template <class Element>
bool LocatedReader::sequence(std::vector<Element>& out, Offset& at) {
    const int c = cursor_.skip_whitespace();
    at = cursor_.offset();
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    if (c != '[') {
        wrong_type("a sequence");
        return false;
    }
    cursor_.enter_nesting();
    cursor_.eat();
    bool first = true;
    while (cursor_.next_element(first)) record(out.emplace_back());
    cursor_.eat();
    cursor_.leave_nesting();
    return true;
}

// False leaves the value empty, but `at` is set and points to the value at fault.
bool LocatedReader::text(LocatedText& out) {
    const int c = cursor_.skip_whitespace();
    out.at = cursor_.offset();
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    if (c != '"') {
        wrong_type("a string");
        return false;
    }
    cursor_.eat();
    cursor_.read_string(out.value);
    return true;
}

bool LocatedReader::optional_text(std::optional<std::string>& out) {
    if (cursor_.skip_whitespace() == 'n') {
        cursor_.eat();
        cursor_.expect_ident("ull");
        out.reset();
        return true;
    }
    LocatedText t;
    if (!text(t)) return false;
    out = std::move(t.value);
    return true;
}

bool LocatedReader::optional_u32(LocatedBound& out) {
    const int c = cursor_.skip_whitespace();
    out.at = cursor_.offset();
    if (c == 'n') {
        cursor_.eat();
        cursor_.expect_ident("ull");
        out.value.reset();
        return true;
    }
    if (c == kEof) cursor_.fail("EOF while parsing a value");
    Number n;
    if (c == '-') {
        cursor_.eat();
        n = cursor_.read_number(true);
    } else if (c >= '0' && c <= '9') {
        n = cursor_.read_number(false);
    } else {
        wrong_type("u32");
        return false;
    }
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
                fault(out.at, invalid_u32_message(std::to_string(n.unsigned_value)));
                return false;
            }
            out.value = static_cast<std::uint32_t>(n.unsigned_value);
            return true;
        case Number::Kind::Signed:
            fault(out.at, invalid_u32_message(std::to_string(n.signed_value)));
            return false;
        case Number::Kind::Float:
            break;
    }
    // Reached only by the Float case; the integer cases have returned.
    fault(out.at, invalid_type_message("floating point `" + detail::rust_float(n.float_value) + "`", "u32"));
    return false;
}

}  // namespace

// Records are filled in place, so after a syntax error `out` still holds what was read up to it,
// the interrupted records marked incomplete. Only detail::Failure is caught.
LocatedDocument read_located(std::string_view document) {
    LocatedDocument out;
    LocatedReader reader(document);
    try {
        reader.root(out);
    } catch (detail::Failure& failure) {
        out.syntax_error = SyntaxError{std::move(failure.reason), failure.line, failure.column};
    }
    out.findings = std::move(reader.findings);
    return out;
}

}  // namespace kem::json
