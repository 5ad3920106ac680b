// Interface description files built from fuzz input: the records are drawn
// first, then written as JSON in any form the format allows (objects or
// arrays, keys in any order, unknown keys, escapes, whitespace), with at most
// one fault whose message the reader has to give. A byte of 0, or the end of
// the input, always takes the plainest valid choice, so short inputs make
// valid files and mutations make nearly valid ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "records.hpp"

namespace kem::fuzz {

// Hands out the fuzz input byte by byte from the front. Each draw depends on how many bytes
// earlier draws took, so adding, removing or reordering a draw changes what an existing input
// produces from that point on. The buffer is not copied and must outlive this object.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Neither the pointer nor the size moves once the input is empty, so any number of further
    // calls return 0.
    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    // In [0, n); 0 once the input is used up.
    std::size_t below(std::size_t n) {
        // A choice with one option, or none, takes no byte, and this also keeps n = 0 away from
        // the modulo below.
        if (n <= 1) return 0;
        std::size_t v = byte();
        // Takes one byte for n up to 256, two up to 65536 and three beyond, most significant
        // first. The modulo favours low results slightly: for n = 24, one byte gives 0 to 15
        // eleven times in 256 and 16 to 23 ten times.
        if (n > 256) v = v << 8 | byte();
        if (n > 65536) v = v << 8 | byte();
        return v % n;
    }
    // True one time in n; false once the input is used up.
    bool one_in(unsigned n) { return byte() % n == n - 1; }
    // An exhausted input picks element 0, so the first entry of a table has to be its plainest
    // one. The result refers into the table passed in and lives no longer than that table does.
    template <class T, std::size_t N>
    const T& pick(const T (&options)[N]) {
        return options[below(N)];
    }
    // Big-endian, with zeros for missing bytes: a single remaining byte 0x01 gives 0x01000000.
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// ---------------------------------------------------------------------------
// Names at the edges of the identifier rules, and the rules themselves for the
// characters they are made of.

// Non-ASCII characters that names are made of, with their identifier classes
// (checked against rustc 1.95: XID_Start and XID_Continue of Unicode 16).
struct NameChar {
    char32_t code_point;
    bool start;
    bool cont;
};
// A non-ASCII character used in any name table below also needs an entry here, otherwise ident_ok
// stops the run through fail.
inline constexpr NameChar kNameChars[] = {
    {0x00E9, true, true},     // é
    {0x03A9, true, true},     // Ω
    {0x4E2D, true, true},     // 中
    {0x6587, true, true},     // 文
    {0x10D50, true, true},    // a letter new in Unicode 16
    {0x2118, true, true},     // ℘, start by Other_ID_Start
    {0x00B7, false, true},    // ·, continue by Other_ID_Continue
    {0x0663, false, true},    // ٣, an Arabic-Indic digit
    {0x0301, false, true},    // combining acute accent
    {0x20AC, false, false},   // €
    {0x1F600, false, false},  // 😀
    {0x00A0, false, false},   // no-break space
    {0xFEFF, false, false},   // byte order mark
};

inline std::string utf8(char32_t cp) {
    std::string s;
    append_code_point(s, cp);
    return s;
}

// Decodes well-formed UTF-8 (every text the reader accepts is); -1 past the end.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The cast matters where char is signed: a byte such as 0xE4 would otherwise be negative and
    // pass for ASCII in the comparison below.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return s[i++];
    // The lead byte alone gives the length, and 0x7F >> len masks off its length bits. For 中, E4
    // B8 AD: len is 3 and the mask 0x0F leaves 4, then 4 << 6 | 0x38 is 0x138, and 0x138 << 6 |
    // 0x2D is 0x4E2D.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (b(i + k) & 0x3F);
    i += len;
    return cp;
}

// Returns null for whatever the palette lacks, ASCII included, so callers deal with ASCII
// themselves before treating null as a fault.
inline const NameChar* name_char(char32_t cp) {
    for (const NameChar& n : kNameChars) {
        if (n.code_point == cp) return &n;
    }
    return nullptr;
}

// Whether rustc's proc_macro takes `text` as an identifier. Names are made of
// ASCII and of kNameChars only, so a character of neither is a fault here.
inline bool ident_ok(std::string_view text) {
    // The prefix is taken off once. "r#" alone is too short to enter here and "r#r#x" leaves
    // "r#x", so both are refused further down because '#' belongs to neither character class.
    if (text.size() > 2 && text.substr(0, 2) == "r#") {
        const std::string_view rest = text.substr(2);
        // These words have no raw form, although without the prefix they pass: the checks below
        // look at characters and not at keywords, so "self" and "_" are accepted while "r#self"
        // and "r#_" are not.
        if (rest == "crate" || rest == "self" || rest == "super" || rest == "Self" || rest == "_")
            return false;
        text = rest;
    }
    if (text.empty()) return false;
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        bool start = false;
        bool cont = false;
        if (cp < 0x80) {
            const bool alpha = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
            start = alpha || cp == '_';
            cont = start || (cp >= '0' && cp <= '9');
        } else if (const NameChar* n = name_char(cp)) {
            start = n->start;
            cont = n->cont;
        } else {
            // Returning false here would be a guess about a character whose class nobody has
            // entered, and would then show up as a false mismatch with the reader.
            fail("a name holds a character outside the fuzzer's palette", text);
        }
        // The first character needs the start class, later ones the continue class: "_0" passes
        // and "0" does not, "a·" passes and "·a" does not.
        if (first ? !start : !cont) return false;
        first = false;
    }
    return true;
}

// Rust's `{:?}` of a str made of the characters names and file strings use
// (checked against rustc 1.95's output for each of them).
inline std::string rust_debug(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // Keeps the byte offset where the character begins, so that a printable one can be copied
        // as its original UTF-8 bytes instead of being encoded again.
        const std::size_t at = i;
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\0':
                out += "\\0";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        const bool escaped = cp < 0x20 || cp == 0x7F || cp == 0x0301 || cp == 0x00A0 || cp == 0xFEFF ||
                             cp == 0x200D || cp == 0x2028 || cp == 0x202E || (cp >= 0x80 && cp < 0xA0);
        // Stops on a character whose printed form has not been settled, so that the expected
        // message is not silently wrong. U+FFFD is let through by name because it occurs in texts
        // without being in kNameChars.
        if (cp >= 0x80 && !escaped && !name_char(cp) && cp != 0xFFFD)
            fail("a message text holds a character outside the fuzzer's palette", text);
        if (escaped) {
            static constexpr char kHex[] = "0123456789abcdef";
            std::string digits;
            for (char32_t v = cp; v != 0 || digits.empty(); v >>= 4)
                digits.insert(digits.begin(), kHex[v & 0xF]);
            out += "\\u{" + digits + "}";
        } else {
            out.append(text.substr(at, i - at));
        }
    }
    return out + "\"";
}

// Names that a generator treats in a way of its own, and plain ones.
inline const std::string_view kFunctionNames[] = {
    "f",
    "log_value",
    "obj_cmp",
    "get_ledger_version",
    "map_new_from_linear_memory",
    "symbol_new_from_linear_memory",
    "bytes_copy_to_linear_memory",
    "vec_unpack_to_linear_memory",
    "x_linear_memory_y",
    "_linear_memory",
    "linear_memory",
    "x_Linear_memory",
    "verify_sig_ed25519",
    "recover_key_ecdsa_secp256k1",
    "existing_or_sub_expr",
    "sub_Bool",
    "sub_SymbolObject",
    "Bool_const",
    "x_const",
    "_const",
};
inline const std::string_view kArgNames[] = {"a", "b", "x", "index", "sub", "v", "_func_emitter", "_"};
inline const std::string_view kModuleNames[] = {"context", "int", "m", "ledger", "_"};
// The value kinds of the dispatch tests, then the other types the synthesizer knows.
inline const std::string_view kValKinds[] = {
    "AddressObject",
    "Bool",
    "BytesObject",
    "DurationObject",
    "DurationSmall",
    "DurationVal",
    "Error",
    "I128Object",
    "I128Small",
    "I128Val",
    "I256Object",
    "I256Small",
    "I256Val",
    "I32Val",
    "I64Object",
    "I64Small",
    "MapObject",
    "StringObject",
    "Symbol",
    "SymbolObject",
    "SymbolSmall",
    "TimepointObject",
    "TimepointSmall",
    "TimepointVal",
    "U128Object",
    "U128Small",
    "U128Val",
    "U256Object",
    "U256Small",
    "U256Val",
    "U32Val",
    "U64Object",
    "U64Small",
    "U64Val",
    "Val",
    "VecObject",
    "Void",
};
inline const std::string_view kOtherTypes[] = {"I64Val", "i64",  "u64",       "StorageType",
                                               "u8",     "bool", "FooObject", "Object"};
// ident_ok accepts each of these, as it tests characters only; they are here for the places where
// a word that is a well-formed identifier still has a meaning of its own.
inline const std::string_view kKeywords[] = {"fn",    "mod",  "self",  "Self", "crate",
                                             "super", "_",    "async", "try",  "dyn",
                                             "match", "type", "union", "gen",  "macro_rules"};
// A mix of both outcomes: r#fn, r#x and r#é are accepted by ident_ok, while r#crate, r#_, r#1 and
// the bare r# are refused.
inline const std::string_view kRawNames[] = {"r#fn",   "r#type",  "r#match", "r#x", "r#crate",
                                             "r#self", "r#super", "r#Self",  "r#_", "r#",
                                             "r#r#x",  "r#1",     "r#é"};
inline const std::string_view kEdgeNames[] = {
    "1a", "0",  "a b",     " a",      "a ", "a::b",    "::a",      "a-b",         "a.b",  "",
    "_0", "__", "a\u0301", "\u0301a", "é",  "Ωmega",   "中文",     "\U00010D50x", "℘",    "·a",
    "a·", "٣",  "a٣",      "€",       "a😀", "\uFEFFa", "a\u00A0b", "a\tb",        "a\nb", "r",
};
inline const std::string_view kNamePieces[] = {"a", "Z", "0", "9", "_", " ",      ":", "-",          "#", ".",
                                               "r", "é", "Ω", "·", "٣", "\u0301", "€", "\U00010D50", "\t"};

enum class NameUse { Module, Function, Arg, Type };

// Takes one byte to choose the source: 7 to 11 of 24 lead to the odd names, roughly a fifth of all
// draws, and everything else to the pool for `use`. Byte 0 therefore gives the first name of that
// pool. The result need not be a valid identifier.
inline std::string draw_name(Choices& in, NameUse use) {
    // A lambda, so that the pool draw takes its bytes only in the branches that use it.
    auto from_pool = [&]() -> std::string {
        switch (use) {
            case NameUse::Module:
                return std::string(in.pick(kModuleNames));
            case NameUse::Function:
                return std::string(in.pick(kFunctionNames));
            case NameUse::Arg:
                return std::string(in.pick(kArgNames));
            case NameUse::Type:
                // For types the 0 byte falls through to kValKinds, which keeps the less usual
                // types to about one draw in four.
                if (in.one_in(4)) return std::string(in.pick(kOtherTypes));
                return std::string(in.pick(kValKinds));
        }
        return "x";
    };
    // Mostly names of the pools, so that many files get past every name.
    switch (in.below(24)) {
        case 7:
            return std::string(in.pick(kKeywords));
        case 8:
            return std::string(in.pick(kRawNames));
        case 9:
            return std::string(in.pick(kEdgeNames));
        case 10: {
            std::string s;
            // One to six pieces glued together. Each piece is whole UTF-8, so the name is well
            // formed as text even where it is no identifier.
            for (std::size_t n = 1 + in.below(6); n > 0; --n) s += in.pick(kNamePieces);
            return s;
        }
        case 11: {
            // A name of the pool with an edge before or after it: "f::g", "a bmap_new_from_linear_memory".
            std::string pool = from_pool();
            // Pool and edge are drawn in separate statements because operands of one + may be
            // evaluated in either order, and the same input has to give the same name with every
            // compiler.
            std::string edge(in.pick(kEdgeNames));
            return in.one_in(2) ? edge + pool : pool + edge;
        }
        default:
            return from_pool();
    }
}

// ---------------------------------------------------------------------------
// Export names: what position i of a module must be called.

inline constexpr std::string_view kExportAlphabet =
    "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// 63 names of one character plus 63 * 63 of two make 4032 positions, so 4031 is the last one that
// has a name.
inline constexpr std::size_t kExportLimit = 63 + 63 * 63;

// One-character names come first, then two-character names with the second character running
// fastest: 0 is "_", 62 is "Z", 63 is "__", 125 is "_Z", 126 is "0_" and 4031 is "ZZ".
inline std::string expected_export(std::size_t i) {
    const std::size_t n = kExportAlphabet.size();
    if (i < n) return std::string(1, kExportAlphabet[i]);
    i -= n;
    // i has already been reduced by 63 here, so this bound is the two-character count and not
    // kExportLimit.
    if (i >= n * n) return "";  // past the limit there is no right name
    return {kExportAlphabet[i / n], kExportAlphabet[i % n]};
}

// Text of any kind: docs, module exports, unknown values.
inline const std::string_view kTextPieces[] = {
    "Logs a value.", " ",          "\"",     "\\",   "\n",  "\r\n", "\r",   "\t",
    {"\0", 1},       "\x01",       "\x1f",   "\x7f", "é",   "中",   "😀",    "\u2028",
    "\u202e",        "\uFEFF",     "\u0301", "\"#",  "#\"", "*/",   "/*",   "\\u{41}",
    "\uFFFD",        "\U00010D50", "\u0085", "{}",   "$x",  "'",    "r#\"", "\\n",
};

// Gives between one and max_pieces pieces, so the text is not empty. Every piece is complete
// UTF-8, which next_code_point relies on when the text is later escaped.
inline std::string draw_text(Choices& in, std::size_t max_pieces) {
    std::string s;
    for (std::size_t n = 1 + in.below(max_pieces); n > 0; --n) s += in.pick(kTextPieces);
    return s;
}

// "x" stands here twice and modules draw independently, so two modules of a file can end up with
// the same export name.
inline const std::string_view kModuleExports[] = {"x", "i", "m", "", "a\"b", "é", "x y", "\n", "\\", "x"};

// An absent bound is the plainest choice. The minimum and the maximum are drawn by separate calls
// and nothing orders them, so a minimum above its maximum can occur.
inline std::optional<std::uint32_t> draw_protocol(Choices& in) {
    // Values around 21, which is also the default below, and both ends of the u32 range.
    static constexpr std::uint32_t kEdges[] = {0, 1, 20, 21, 22, 4294967295u, 4294967294u};
    switch (in.below(4)) {
        case 0:
            return std::nullopt;
        case 1:
            return in.pick(kEdges);
        case 2:
            // About a quarter of these draws take four more bytes for an arbitrary number; the
            // others stay with the edges.
            return in.one_in(4) ? in.u32() : in.pick(kEdges);
        default:
            return 21;
    }
}

// Sizes at the edges of the export-name scheme, and at and past its limit:
// those take seconds, so they come rarely.
inline constexpr std::size_t kBulkSizes[] = {1, 2, 10, 11, 62, 63, 64, 125, 126, 127};
inline constexpr std::size_t kLargeBulkSizes[] = {4030, 4031, 4032, 4033, 4100};

// The records, and how many functions of each module were drawn one by one:
// the rest are the many plain functions of a large module.
struct DrawnRoot {
    Root root;
    // One entry per module, in the order of root.modules. Within a module, functions below this
    // index were drawn in detail, and JsonWriter writes those from it on plainly and without
    // faults.
    std::vector<std::size_t> detailed;
};

// Draws the records in file order, taking input for modules, then for each module its names, its
// detailed functions and its optional bulk. With no input left, the root has no modules, which is
// the smallest valid content.
inline DrawnRoot draw_root(Choices& in) {
    DrawnRoot drawn;
    Root& root = drawn.root;
    const std::size_t modules = in.below(5);
    bool large = false;
    for (std::size_t mi = 0; mi < modules; ++mi) {
        // The reference holds for this round only: the next emplace_back may move all modules. The
        // same goes for the function references below.
        Module& m = root.modules.emplace_back();
        m.name = draw_name(in, NameUse::Module);
        m.export_name = in.one_in(8) ? draw_text(in, 3) : std::string(in.pick(kModuleExports));
        const std::size_t detailed = in.below(6);
        for (std::size_t pos = 0; pos < detailed; ++pos) {
            Function& f = m.functions.emplace_back();
            f.export_name = expected_export(pos);
            // The substitute is not wrong at every position: "_" is the right name for position 0.
            // Whoever checks the file has to compare with expected_export and not assume an error
            // from this branch.
            if (in.one_in(6)) {
                // A wrong name: a neighbour's, one of another length, or text.
                const std::string wrong[] = {expected_export(pos + 1),
                                             pos > 0 ? expected_export(pos - 1) : std::string("ZZ"),
                                             "",
                                             "__0",
                                             expected_export(pos) + " ",
                                             "Z",
                                             "_",
                                             "é"};
                f.export_name = in.pick(wrong);
            }
            f.name = draw_name(in, NameUse::Function);
            // Usually 0 to 3 arguments, and about one time in eight up to 8.
            const std::size_t args = in.one_in(8) ? in.below(9) : in.below(4);
            // The braces evaluate the two draws from left to right, so the argument's name takes
            // its bytes before its type, as an ordinary function call would not guarantee.
            for (std::size_t ai = 0; ai < args; ++ai)
                f.args.push_back(Arg{draw_name(in, NameUse::Arg), draw_name(in, NameUse::Type)});
            f.return_type = draw_name(in, NameUse::Type);
            // Keeps absent docs (0) apart from present but empty docs (1); 2 and 3 give text of
            // one to eight pieces.
            switch (in.below(4)) {
                case 1:
                    f.docs = "";
                    break;
                case 2:
                case 3:
                    f.docs = draw_text(in, 8);
                    break;
                default:
                    break;
            }
            f.min_supported_protocol = draw_protocol(in);
            f.max_supported_protocol = draw_protocol(in);
        }
        // Recorded before the bulk functions are added, so that the count marks the border between
        // the two groups.
        drawn.detailed.push_back(detailed);
        // One module at most is large: each of its functions costs every generator.
        if (!large && in.one_in(8)) {
            large = true;
            // one_in(256) needs the byte 255. Together with the one-in-eight test above, a given
            // module gets a size near the export limit about once in 2048 draws.
            const std::size_t bulk = in.one_in(256) ? in.pick(kLargeBulkSizes) : in.pick(kBulkSizes);
            for (std::size_t k = 0; k < bulk; ++k) {
                Function& f = m.functions.emplace_back();
                // Taken after the function is added, so numbering goes on from the detailed ones:
                // with 3 of those, the first bulk function is position 3, named "b3". Bulk
                // functions take no input and keep valid names until the export names run out at
                // 4032.
                const std::size_t pos = m.functions.size() - 1;
                f.export_name = expected_export(pos);
                f.name = "b" + std::to_string(pos);
                f.return_type = "Void";
            }
        }
    }
    return drawn;
}

// ---------------------------------------------------------------------------
// The JSON writer and its faults.

enum class Fault : std::uint8_t {
    // Has to stay 0, so that an exhausted input selects a file without a fault.
    None,
    DuplicateKey,
    MissingKey,
    ObjectTrailingComma,
    MissingColon,
    MissingComma,
    KeyNotString,
    WrongType,
    ShortArray,
    LongArray,
    ArrayTrailingComma,
    SequenceTrailingComma,
    BadProtocol,
    BadString,
    DeepUnknown,
    TrailingCharacters,
    ByteOrderMark,
    Empty,
    Truncated,
    // Has to stay last: write() uses it as the number of faults and maps everything from it
    // upwards to None.
    Count,
};

// What the reader must say of a file with a fault: its message without the
// position, or, when `message` is empty, one of the end-of-input messages.
struct FaultOutcome {
    Fault fault = Fault::None;
    // Left empty for Truncated alone, where the message depends on what the cut goes through.
    std::string message;
};

struct WrittenFile {
    std::string text;
    std::optional<FaultOutcome> fault;  // none: the file is valid and reads as the records
};

// Writes one DrawnRoot as JSON, drawing form and fault as it goes. The fault is settled first;
// each place that could carry it then asks here(), and the place that is told yes writes the
// damage and sets expected_. One object writes one file, because write() moves the text out and
// the state is not reset. Both constructor arguments are kept by reference.
class JsonWriter {
public:
    JsonWriter(Choices& in, const DrawnRoot& drawn) : in_(in), drawn_(drawn) {}

    WrittenFile write() {
        // Count is 19, so the draw covers 0 to 37, and 19 to 37 become None along with 0. The cast
        // is defined for values without an enumerator because the enum has a fixed underlying
        // type.
        fault_ = static_cast<Fault>(in_.below(static_cast<std::size_t>(Fault::Count) * 2));
        if (fault_ >= Fault::Count) fault_ = Fault::None;  // half the files are meant to be valid
        // Puts the fault at the first, second or third place that can take it. A file with fewer
        // such places than that stays valid, and outcome() reports it as valid.
        countdown_ = in_.below(3);
        ws_style_ = in_.below(4);
        escape_style_ = in_.below(5);
        upper_hex_ = in_.one_in(2);
        if (fault_ == Fault::ByteOrderMark || fault_ == Fault::TrailingCharacters || fault_ == Fault::Empty ||
            fault_ == Fault::Truncated)
            countdown_ = 0;  // faults with one place only

        if (here(Fault::Empty)) {
            expected_ = "EOF while parsing a value";
            return {in_.one_in(2) ? std::string(" \n\t") : std::string(), outcome()};
        }
        // The mark precedes otherwise regular content. No further fault can follow, as here()
        // answers yes once per file.
        if (here(Fault::ByteOrderMark)) {
            out_ += "\xEF\xBB\xBF";
            expected_ = "expected value";
        }
        ws();
        if (here(Fault::WrongType)) {
            wrong_value(Kind::Record, "struct Root");
        } else {
            record(drawn_.root);
        }
        // The length up to and including the root's closing bracket, before any trailing
        // whitespace is added.
        const std::size_t root_end = out_.size();
        ws();
        if (here(Fault::TrailingCharacters)) {
            static constexpr std::string_view kAfter[] = {"x", "{}", "1", ",", "]", "null", "\"\""};
            out_ += ' ';
            out_ += in_.pick(kAfter);
            expected_ = "trailing characters";
        }
        if (here(Fault::Truncated)) {
            // Cuts to a length below root_end, so at least the root's last bracket is missing.
            // Cutting from the full length could remove mere whitespace and leave a valid file.
            out_.resize(in_.below(root_end));
            expected_.clear();
        }
        return {std::move(out_), outcome()};
    }

private:
    // What a value must be: the JSON kinds it may not be follow from it.
    enum class Kind { Text, OptText, OptU32, Sequence, Record };

    // One field of a record, with the writing of its value put off, so that object_record can
    // drop, shuffle or repeat keys before anything is written or any input is drawn for the
    // values.
    struct FieldValue {
        std::string key;
        Kind kind;
        // Marks the fields whose absence is an error; MissingKey draws from these alone.
        bool required;
        bool present;  // an optional field may be absent
        // Writes the value without key or separator. It holds references to the record and to the
        // writer, so it must be called while both exist.
        std::function<void()> write;
    };

    // Goes by applied_ and not by fault_: a fault that was drawn but found no place in the file
    // leaves the file valid.
    std::optional<FaultOutcome> outcome() const {
        if (!applied_) return std::nullopt;
        return FaultOutcome{fault_, expected_};
    }

    // Whether the fault goes here: the countdown-th place where it can.
    bool here(Fault f) {
        // A plain stretch takes no fault and a file takes one at most. Calls with the chosen fault
        // also count places, so each place must ask exactly once, and a caller that is told yes
        // must plant the fault.
        if (plain_ || applied_ || fault_ != f) return false;
        // With a countdown of 2, the first two places are passed over and the third gets the
        // fault.
        if (countdown_ > 0) {
            --countdown_;
            return false;
        }
        applied_ = true;
        return true;
    }

    // Takes no input while plain_ is set, so thousands of bulk functions do not use up the bytes
    // meant for the rest of the file.
    std::size_t choose(std::size_t n) { return plain_ ? 0 : in_.below(n); }

    void ws() {
        static constexpr std::string_view kSpaces[] = {"", " ", "\n", "\t", "\r\n", "\n    ", "  "};
        // Style 0 writes nothing, 1 and 2 repeat one fixed spacing, and 3 draws anew at each gap.
        switch (plain_ ? 0 : ws_style_) {
            case 1:
                out_ += ' ';
                break;
            case 2:
                out_ += "\n  ";
                break;
            case 3:
                out_ += in_.pick(kSpaces);
                break;
            default:
                break;
        }
    }

    void hex4(unsigned v) {
        static constexpr char kLower[] = "0123456789abcdef";
        static constexpr char kUpper[] = "0123456789ABCDEF";
        const char* digits = upper_hex_ ? kUpper : kLower;
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out_ += digits[(v >> shift) & 0xF];
    }

    void escaped(char32_t cp) {
        // JSON escapes hold 16 bits, so characters above U+FFFF need a surrogate pair. For
        // U+1F600, v is 0xF600, its high part 0x3D gives D83D and its low part 0x200 gives DE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            hex4(0xD800 + (v >> 10));
            hex4(0xDC00 + (v & 0x3FF));
        } else {
            hex4(cp);
        }
    }

    // A JSON string holding exactly `value` (valid UTF-8), escaped as the
    // file's style says: raw, non-ASCII escaped, everything escaped, or mixed.
    void string(std::string_view value, bool may_fault) {
        out_ += '"';
        std::size_t fault_at = std::string_view::npos;
        // A byte offset from 0 to the full length, the latter meaning just before the closing
        // quote. may_fault is false for keys and for values under unknown keys, so they do not
        // count as places.
        if (may_fault && here(Fault::BadString)) fault_at = in_.below(value.size() + 1);
        std::size_t i = 0;
        for (;;) {
            // Tests >= and not == because the offset may fall inside a multi-byte character. The
            // piece then goes in after that character, so surrounding characters stay whole and
            // the piece's own error is the one found.
            if (i >= fault_at) {
                bad_string_piece();
                fault_at = std::string_view::npos;
            }
            // Stands after the fault test, so that a fault at the very end, or in an empty string,
            // is still written.
            if (i >= value.size()) break;
            const std::size_t at = i;
            const char32_t cp = next_code_point(value, i);
            std::size_t style = plain_ ? 0 : escape_style_;
            // Style 4 draws one of the other four for each character, so one string can mix them.
            if (style == 4) style = in_.below(4);
            // The characters JSON forbids in raw form inside a string; they are escaped even in
            // the raw style.
            const bool must = cp < 0x20 || cp == '"' || cp == '\\';
            if (!must && (style == 0 || (style == 1 && cp < 0x80))) {
                out_.append(value.substr(at, i - at));
                continue;
            }
            switch (cp) {
                case '"':
                    out_ += style == 3 ? "\\u0022" : "\\\"";
                    continue;
                case '\\':
                    out_ += style == 3 ? "\\u005c" : "\\\\";
                    continue;
                case '\n':
                    out_ += style == 3 ? "\\u000a" : "\\n";
                    continue;
                case '\t':
                    out_ += style == 3 ? "\\u0009" : "\\t";
                    continue;
                case '\r':
                    out_ += "\\r";
                    continue;
                case '\b':
                    out_ += "\\b";
                    continue;
                case '\f':
                    out_ += "\\f";
                    continue;
                case '/':
                    out_ += style == 2 ? "\\/" : "/";
                    continue;
                default:
                    break;
            }
            escaped(cp);
        }
        out_ += '"';
    }

    // Appends the damage as it is, past all escaping, and sets the message that belongs to it. A
    // truncated sequence such as E2 82 stays broken because string() follows it with a quote, an
    // escape or the start of a whole character, not with a continuation byte.
    void bad_string_piece() {
        struct Piece {
            std::string_view text;
            std::string_view message;
        };
        static constexpr std::string_view kControl =
            "control character (\\u0000-\\u001F) found while parsing a string";
        static constexpr std::string_view kInvalid = "invalid unicode code point";
        static constexpr std::string_view kLone = "lone leading surrogate in hex escape";
        static constexpr std::string_view kEscape = "invalid escape";
        static constexpr Piece kPieces[] = {
            {{"\0", 1}, kControl},
            {"\x01", kControl},
            {"\x1f", kControl},
            {"\n", kControl},
            {"\xff", kInvalid},
            {"\xc0\x80", kInvalid},
            {"\xed\xa0\x80", kInvalid},
            {"\xe2\x82", kInvalid},
            {"\x80", kInvalid},
            {"\xf4\x90\x80\x80", kInvalid},
            {"\\uDC00", kLone},
            {"\\udfff", kLone},
            {"\\uD800x", "unexpected end of hex escape"},
            {"\\uD800\\u0041", kLone},
            {"\\uDBFF\\uD800", kLone},
            {"\\q", kEscape},
            {"\\x41", kEscape},
            {"\\U0041", kEscape},
            {"\\u12g4", kEscape},
            {"\\uZZZZ", kEscape},
        };
        const Piece& p = in_.pick(kPieces);
        out_ += p.text;
        expected_ = std::string(p.message);
    }

    // A value of a JSON kind that `kind` does not take, with the reader's message.
    void wrong_value(Kind kind, std::string_view expectation) {
        struct Wrong {
            std::string_view json;
            std::string_view found;
        };
        // The second column is the reader's rendering and not the source text, which is why 2e1
        // stands beside 20.0.
        static constexpr Wrong kWrong[] = {
            {"5", "integer `5`"},
            {"-7", "integer `-7`"},
            {"1.5", "floating point `1.5`"},
            {"2e1", "floating point `20.0`"},
            {"true", "boolean `true`"},
            {"false", "boolean `false`"},
            {"null", "null"},
            {"\"s\"", "string \"s\""},
            {"[]", "sequence"},
            {"[1]", "sequence"},
            {"{}", "map"},
            {"{\"a\": 1}", "map"},
        };
        std::vector<const Wrong*> fits;
        for (const Wrong& w : kWrong) {
            // The first character is enough to tell the JSON kinds in the table apart: n is null,
            // t and f are booleans.
            const char c = w.json[0];
            const bool number = c == '-' || (c >= '0' && c <= '9');
            switch (kind) {
                case Kind::Text:
                    if (c == '"') continue;
                    break;
                case Kind::OptText:
                    // null means absent for an optional field and would be accepted, so it is no
                    // wrong value here or for OptU32.
                    if (c == '"' || c == 'n') continue;
                    break;
                case Kind::OptU32:
                    if (number || c == 'n') continue;  // numbers have faults of their own
                    break;
                case Kind::Sequence:
                    if (c == '[') continue;
                    break;
                case Kind::Record:
                    if (c == '[' || c == '{') continue;  // both are forms of a record
                    break;
            }
            fits.push_back(&w);
        }
        // The list is not empty for any kind, since booleans are left in for all of them.
        const Wrong& w = *fits[in_.below(fits.size())];
        out_ += w.json;
        // For a Text field and -7 this gives "invalid type: integer `-7`, expected a string".
        expected_ = "invalid type: " + std::string(w.found) + ", expected " + std::string(expectation);
    }

    // Record has no text of its own here: its callers pass "struct" and the record's name to
    // wrong_value directly.
    static std::string_view expectation(Kind k) {
        switch (k) {
            case Kind::Text:
            case Kind::OptText:
                return "a string";
            case Kind::OptU32:
                return "u32";
            case Kind::Sequence:
                return "a sequence";
            case Kind::Record:
                break;
        }
        return "";
    }

    // Any JSON value, for unknown keys; `depth` levels of nesting at most.
    void any_value(std::size_t depth) {
        // All well-formed JSON, even where a number type cannot hold the value: 1e400 is beyond a
        // double and the long integer beyond 64 bits.
        static constexpr std::string_view kScalars[] = {
            "null", "true",      "false", "0", "-0", "1e400", "-1.5E-3", "123456789012345678901234567890",
            "0.0",  "4294967296"};
        // At depth 0 only scalars and strings remain, which ends the recursion.
        switch (depth == 0 ? choose(2) : choose(4)) {
            case 0:
                out_ += plain_ ? std::string_view("null") : in_.pick(kScalars);
                return;
            case 1:
                string(draw_text(in_, 3), false);
                return;
            case 2:
                out_ += '[';
                // The count is drawn once, before the loop, and gives 0 to 2 elements. Commas here
                // do not ask here(), so the comma faults stay in the records, where their messages
                // are known.
                for (std::size_t n = choose(3), k = 0; k < n; ++k) {
                    if (k > 0) out_ += ',';
                    ws();
                    any_value(depth - 1);
                }
                out_ += ']';
                return;
            default:
                out_ += '{';
                for (std::size_t n = choose(3), k = 0; k < n; ++k) {
                    if (k > 0) out_ += ',';
                    ws();
                    string(draw_text(in_, 2), false);
                    out_ += ':';
                    any_value(depth - 1);
                }
                out_ += '}';
                return;
        }
    }

    void opt_text_value(const std::optional<std::string>& v) {
        if (v) {
            string(*v, true);
        } else {
            out_ += "null";
        }
    }

    void u32_value(const std::optional<std::uint32_t>& v) {
        // Asked before looking at v, so a field that would be written as null can carry this fault
        // too.
        if (here(Fault::BadProtocol)) {
            struct Bad {
                std::string_view json;
                std::string_view message;
            };
            static constexpr Bad kBad[] = {
                {"-1", "invalid value: integer `-1`, expected u32"},
                {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                {"99999999999", "invalid value: integer `99999999999`, expected u32"},
                {"1.5", "invalid type: floating point `1.5`, expected u32"},
                {"21.0", "invalid type: floating point `21.0`, expected u32"},
                {"1e3", "invalid type: floating point `1000.0`, expected u32"},
                {"-0", "invalid type: floating point `-0.0`, expected u32"},
                {"\"21\"", "invalid type: string \"21\", expected u32"},
            };
            const Bad& b = in_.pick(kBad);
            out_ += b.json;
            expected_ = std::string(b.message);
            return;
        }
        if (v) {
            out_ += std::to_string(*v);
        } else {
            out_ += "null";
        }
    }

    // A sequence of records; those from `plain_from` on are written plainly.
    template <class Element>
    void records_value(const std::vector<Element>& elements, std::string_view element_name,
                       std::size_t plain_from = std::string_view::npos) {
        // Counts this array in depth_ until the function returns, so that values inside it know
        // how deep they are.
        const Nesting nesting(depth_);
        out_ += '[';
        for (std::size_t k = 0; k < elements.size(); ++k) {
            // plain_ is put back after every element. Otherwise the closing part of this array and
            // all modules after it would be written plainly and without faults as well.
            const bool saved = plain_;
            if (k >= plain_from) plain_ = true;
            if (k > 0) {
                if (here(Fault::MissingComma)) {
                    // Nothing replaces the comma. Elements are records that begin with a bracket
                    // or brace, so two neighbours cannot merge into one token.
                    expected_ = "expected `,` or `]`";
                } else {
                    out_ += ',';
                }
            }
            ws();
            if (here(Fault::WrongType)) {
                wrong_value(Kind::Record, "struct " + std::string(element_name));
            } else {
                record(elements[k]);
            }
            plain_ = saved;
        }
        // An empty array is left out because "[,]" has no element before the comma and is a
        // different error.
        if (!elements.empty() && here(Fault::SequenceTrailingComma)) {
            out_ += ',';
            expected_ = "trailing comma";
        }
        ws();
        out_ += ']';
    }

    // These overloads choose the name by the record's type; it ends up in the expected "struct
    // ..." messages and has to match the reader's spelling.
    static std::string_view record_name(const Root&) { return "Root"; }
    static std::string_view record_name(const Module&) { return "Module"; }
    static std::string_view record_name(const Function&) { return "Function"; }
    static std::string_view record_name(const Arg&) { return "Arg"; }

    std::vector<FieldValue> fields(const Root& r) {
        return {{"modules", Kind::Sequence, true, true, [this, &r] { records_value(r.modules, "Module"); }}};
    }
    std::vector<FieldValue> fields(const Module& m) {
        // Finds the module's index from its address, so m must be the element inside
        // drawn_.root.modules itself. A copy would give a meaningless index.
        const std::size_t plain_from =
            drawn_.detailed.at(static_cast<std::size_t>(&m - drawn_.root.modules.data()));
        // The order of this list is also the order of values in the array form, so it may not be
        // changed freely. Note that a module starts with its name and a function with its export.
        return {{"name", Kind::Text, true, true, [this, &m] { string(m.name, true); }},
                {"export", Kind::Text, true, true, [this, &m] { string(m.export_name, true); }},
                {"functions", Kind::Sequence, true, true,
                 [this, &m, plain_from] { records_value(m.functions, "Function", plain_from); }}};
    }
    std::vector<FieldValue> fields(const Function& f) {
        // An absent optional field is written as null now and then, which reads the same.
        const bool docs_null = !f.docs && choose(2) == 1;
        // The draw happens only when the field is absent. A field that has a value is always
        // present and takes no byte here.
        const bool min_null = !f.min_supported_protocol && choose(2) == 1;
        const bool max_null = !f.max_supported_protocol && choose(2) == 1;
        return {
            {"export", Kind::Text, true, true, [this, &f] { string(f.export_name, true); }},
            {"name", Kind::Text, true, true, [this, &f] { string(f.name, true); }},
            {"args", Kind::Sequence, true, true, [this, &f] { records_value(f.args, "Arg"); }},
            {"return", Kind::Text, true, true, [this, &f] { string(f.return_type, true); }},
            {"docs", Kind::OptText, false, f.docs.has_value() || docs_null,
             [this, &f] { opt_text_value(f.docs); }},
            {"min_supported_protocol", Kind::OptU32, false, f.min_supported_protocol.has_value() || min_null,
             [this, &f] { u32_value(f.min_supported_protocol); }},
            {"max_supported_protocol", Kind::OptU32, false, f.max_supported_protocol.has_value() || max_null,
             [this, &f] { u32_value(f.max_supported_protocol); }},
        };
    }
    std::vector<FieldValue> fields(const Arg& a) {
        return {{"name", Kind::Text, true, true, [this, &a] { string(a.name, true); }},
                {"type", Kind::Text, true, true, [this, &a] { string(a.type, true); }}};
    }

    // Writes any of the four record types: fields() lists the contents, and the form is chosen
    // before any value is written. Nested records come back here through the write functions of
    // the sequence fields.
    template <class R>
    void record(const R& r) {
        const Nesting nesting(depth_);
        std::vector<FieldValue> fs = fields(r);
        // A fault of the array form picks the record it is in.
        Fault shape = Fault::None;
        // At most one of the three can match, as the file has a single fault. A record asks before
        // its children do, so places are counted from the outside in.
        for (Fault f : {Fault::ShortArray, Fault::LongArray, Fault::ArrayTrailingComma}) {
            if (here(f)) shape = f;
        }
        // An array fault forces the array form. Otherwise about a quarter of the records use it,
        // and none in a plain stretch, where choose gives 0.
        if (shape != Fault::None || choose(4) == 3) {
            array_record(fs, record_name(r), shape);
        } else {
            object_record(fs);
        }
    }

    void array_record(std::vector<FieldValue>& fs, std::string_view name, Fault shape) {
        std::size_t count = fs.size();
        if (shape == Fault::ShortArray) {
            // Below the full size, so the array is always short, and possibly empty.
            count = in_.below(fs.size());
            // For an Arg cut to one value: "invalid length 1, expected struct Arg with 2
            // elements". Root has a single field and needs the singular.
            expected_ = "invalid length " + std::to_string(count) + ", expected struct " + std::string(name) +
                        " with " + std::to_string(fs.size()) + (fs.size() == 1 ? " element" : " elements");
        }
        out_ += '[';
        // `present` is not looked at: values are matched by position, so an absent optional field
        // has to be written as null to keep the later ones in place.
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                if (here(Fault::MissingComma)) {
                    out_ += ' ';  // two numbers must not run together
                    expected_ = "expected `,` or `]`";
                } else {
                    out_ += ',';
                }
            }
            ws();
            value(fs[i]);
        }
        if (shape == Fault::LongArray) {
            out_ += ", ";
            any_value(1);
            expected_ = "trailing characters";
        }
        if (shape == Fault::ArrayTrailingComma) {
            out_ += ',';
            expected_ = "trailing comma";
        }
        ws();
        out_ += ']';
    }

    // Every field value of a record, in either form, passes through here, which makes each one a
    // place for WrongType. The repeated value of a duplicate key does not.
    void value(FieldValue& f) {
        if (here(Fault::WrongType)) {
            wrong_value(f.kind, expectation(f.kind));
            return;
        }
        f.write();
    }

    // Arrays and objects the reader is inside of: it allows 127 levels.
    static constexpr std::size_t kNestingLimit = 128;
    // Raises the count for the length of a scope and lowers it on every way out. It holds a
    // reference to the writer's depth_, so it has to be a local variable with a name; a temporary
    // would undo its work at once.
    struct Nesting {
        explicit Nesting(std::size_t& depth) : depth_(depth) { ++depth_; }
        ~Nesting() { --depth_; }
        std::size_t& depth_;
    };

    struct Member {
        enum class Role { Field, Unknown, Deep, Shallow, Repeated };
        std::string key;
        // Null for Unknown, Deep and Shallow. Otherwise it points into the field list passed to
        // object_record, which must not grow meanwhile.
        FieldValue* field;
        Role role;
    };

    // Collects the members first and writes them afterwards. The steps before writing depend on
    // their order: a key is dropped while indexes still match, extras join before the shuffle, and
    // the duplicate is added after it.
    void object_record(std::vector<FieldValue>& fs) {
        using Role = Member::Role;
        std::vector<Member> members;
        std::vector<std::size_t> required;
        for (FieldValue& f : fs) {
            // Stores the index the field is about to get in members. This works because required
            // fields are marked present in every field list.
            if (f.required) required.push_back(members.size());
            if (f.present) members.push_back({f.key, &f, Role::Field});
        }
        if (here(Fault::MissingKey)) {
            const std::size_t drop = required[in_.below(required.size())];
            // The key has to be read before the erase below removes it.
            expected_ = "missing field `" + members[drop].key + "`";
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        // Unknown keys, some of them the keys of other records.
        static constexpr std::string_view kUnknown[] = {
            "comment", "Name", "name ",  "nam",  "exports",
            "doc",     "",     "é",      "args", "functions",
            "modules", "type", "return", "docs", "min_supported_protocol2",
            {"\0", 1}};
        for (std::size_t n = choose(8) == 7 ? 1 + choose(3) : 0; n > 0; --n) {
            const std::string_view key = in_.pick(kUnknown);
            // Compares with all fields of the record, absent ones included: an unknown "docs" in a
            // function without docs would be read as the real field.
            const bool known =
                std::any_of(fs.begin(), fs.end(), [&](const FieldValue& f) { return f.key == key; });
            if (!known) members.push_back({std::string(key), nullptr, Role::Unknown});
        }
        if (here(Fault::DeepUnknown)) {
            members.push_back({"deep", nullptr, Role::Deep});
            expected_ = "recursion limit exceeded";
        } else if (choose(32) == 31) {
            members.push_back({"deep", nullptr, Role::Shallow});  // as deep as the reader allows
        }
        // Keys in any order.
        for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[choose(i)]);
        // A key written again after its first time: the reader stops at it.
        if (here(Fault::DuplicateKey)) {
            std::vector<std::size_t> known;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].role == Role::Field) known.push_back(i);
            }
            const Member& first = members[known[in_.below(known.size())]];
            expected_ = "duplicate field `" + first.key + "`";
            // The new member gets its own copy of the key before push_back can move the elements
            // that `first` refers to; `first` must not be used after this.
            members.push_back({first.key, first.field, Role::Repeated});
        }

        out_ += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            Member& m = members[i];
            if (i > 0) {
                // No space is needed in place of the comma here, unlike in array_record: the next
                // member begins with a quote, which ends even a number.
                if (here(Fault::MissingComma)) {
                    expected_ = "expected `,` or `}`";
                } else {
                    out_ += ',';
                }
            }
            ws();
            if (here(Fault::KeyNotString)) {
                // Stands where the key would be. The colon and the value still follow, so the key
                // is the only error.
                out_ += '1';
                expected_ = "key must be a string";
            } else {
                string(m.key, false);
            }
            if (here(Fault::MissingColon)) {
                expected_ = "expected `:`";
            } else {
                out_ += ':';
            }
            ws();
            switch (m.role) {
                case Role::Field:
                    value(*m.field);
                    break;
                case Role::Unknown:
                    any_value(3);
                    break;
                case Role::Deep:
                case Role::Shallow: {
                    // Levels inside this value that reach the limit exactly, or one short of it.
                    std::size_t levels = kNestingLimit - depth_;
                    if (m.role == Role::Shallow) levels -= 1;
                    // Half of the Deep values go 100 levels further, so the limit is tried both
                    // right at its edge and well beyond it.
                    if (m.role == Role::Deep && in_.one_in(2)) levels += 100;
                    out_ += std::string(levels, '[') + std::string(levels, ']');
                    break;
                }
                case Role::Repeated:
                    // A value of the right kind for the field, so that the repeated key is the
                    // only thing wrong with the member.
                    out_ += m.field->kind == Kind::Sequence ? "[]"
                            : m.field->kind == Kind::Text   ? "\"d\""
                                                            : "null";
                    break;
            }
        }
        if (!members.empty() && here(Fault::ObjectTrailingComma)) {
            out_ += ',';
            expected_ = "trailing comma";
        }
        ws();
        out_ += '}';
    }

    Choices& in_;
    // Must be the very object the records are reached through, because fields() works out module
    // indexes from addresses inside it.
    const DrawnRoot& drawn_;
    std::string out_;
    Fault fault_ = Fault::None;
    std::size_t countdown_ = 0;
    bool applied_ = false;
    // Means something only once applied_ is set; outcome() pairs it with fault_.
    std::string expected_;
    std::size_t ws_style_ = 0;
    std::size_t escape_style_ = 0;
    bool upper_hex_ = false;
    // Set while bulk functions are written: no draws, no faults, no whitespace, object form and
    // the least escaping.
    bool plain_ = false;
    // Open records and record arrays around the current point. Arrays and objects made by
    // any_value are not counted, as nothing inside them asks for the depth.
    std::size_t depth_ = 0;
};

}  // namespace kem::fuzz
