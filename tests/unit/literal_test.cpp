/*
 * Checks the conversion between raw text or bytes and Rust literal tokens in both directions.
 * Quoting functions turn a value into literal source, the classifier names the kind of a literal,
 * and the value functions resolve it back. Round-trip tests chain these steps and compare the end
 * with the start. Tables pin exact texts as well, because a writer and a reader that share a
 * mistake would still agree with each other. Across the classifier and value tables std::nullopt
 * means the text is refused. The UTF-8 decoder and encoder and the debug rendering that labels
 * failures have tests of their own.
 */
#include "tokens/literal.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using namespace std::string_literals;

// The texts that quoting has to get right; each must come back unchanged.
const std::vector<std::string> kTrickyTexts = {
    "",
    "plain",
    "\"quoted\"",
    "back\\slash",
    "\\\"",
    "'single'",
    "line\nbreak",
    "tab\there",
    "carriage\rreturn",
    "crlf\r\n",
    "nul\0inside"s,
    "\0"s,
    "\0"
    "1"s,  // NUL before a digit: no octal escapes to fall into
    "\x01\x1b\x1f\x7f",
    "\xc2\x80\xc2\x85\xc2\x9f",  // C1 controls
    "caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
    "c\xc3\xb6"
    "d\xc3\xa9",
    "\xe4\xb8\xad\xe6\x96\x87",           // CJK
    "\xf0\x9f\x98\x80 \xf0\x9f\xa6\x80",  // emoji
    "\xe2\x80\xae"
    "evil"
    "\xe2\x80\xac",                          // U+202E, U+202C
    "\xe2\x81\xa6\xe2\x81\xa9",              // U+2066, U+2069
    "\xe2\x80\x8d\xe2\x80\x8f\xef\xbb\xbf",  // ZWJ, RLM, BOM stay raw
    "\\u{41}",
    "\\n is not a newline",
    "\\\nnot a continuation",
    "ends with backslash\\",
    "r#\"raw-looking\"#",
    "{}#$",
    "  leading and trailing  ",
};

// Each text goes through quoting, classification and value resolution. The classification has to
// be a plain string, so switching to a raw string for texts full of backslashes would fail here
// even though its value would match.
TEST(QuoteString, RoundTripsThroughTheLiteralReader) {
    for (const auto& text : kTrickyTexts) {
        const std::string quoted = quote_string(text);
        // The texts hold NULs, escapes and bidi controls, so the raw text would be unreadable in a
        // failure report. The trace shows it in debug form next to the literal that was produced.
        SCOPED_TRACE(debug_str(text) + " quoted as " + quoted);
        EXPECT_EQ(classify_literal(quoted), LiteralKind::Str);
        // The result is an optional, so a literal that the reader refuses fails this comparison as
        // well, even for the empty text: an empty optional is not equal to an empty string.
        EXPECT_EQ(string_literal_value(quoted), text);
    }
}

TEST(QuoteString, RoundTripsMixturesOfAwkwardCharacters) {
    // Every character class that quoting treats on its own, strung together at random
    // (fixed seed), so that escapes also meet digits, braces and each other.
    const char32_t pool[] = {0,      1,      U'\t',  U'\n',  U'\r',   0x1B,    U' ',   U'"',   U'\'',
                             U'\\',  U'0',   U'7',   U'x',   U'u',    U'{',    U'}',   U'#',   0x7F,
                             0x80,   0x9F,   0xA0,   0xE9,   0x301,   0x4E2D,  0x200D, 0x202A, 0x202E,
                             0x2066, 0x2069, 0xFEFF, 0xFFFD, 0x1F600, 0x10FFFF};
    // The output of mt19937 is fixed by the C++ standard, while the library distributions are not.
    // Drawing with a plain remainder therefore gives the same texts on every platform, and a
    // failing round can be reproduced.
    std::mt19937 rng(20261220);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // The length is 0 to 11 code points, so empty texts can occur too.
        const int length = static_cast<int>(rng() % 12);
        // The pool holds whole code points and no surrogates, so the text is valid UTF-8 and
        // quoting has nothing to replace. U+FFFD is in the pool as an ordinary character and has
        // to come back like the others.
        for (int i = 0; i < length; ++i) append_utf8(text, pool[rng() % std::size(pool)]);
        const std::string quoted = quote_string(text);
        // A fatal check ends the test at the first bad mixture; otherwise one broken escape could
        // report up to 2000 failures.
        ASSERT_EQ(string_literal_value(quoted), text) << debug_str(text) << " quoted as " << quoted;
    }
}

TEST(QuoteString, EscapesOnlyWhatRustcCannotTakeRaw) {
    const struct {
        std::string value, quoted;
    } cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\0"s, R"("\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},
        {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", R"("\u{202a}\u{202e}\u{2066}\u{2069}")"},
        {"'", R"("'")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\xe2\x80\xab\xe2\x80\xaf", "\"\\u{202b}\xe2\x80\xaf\""},  // U+202F is no bidi control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_string(c.value), c.quoted) << debug_str(c.value);
    }
}

// Pins how many bytes one replacement stands for. The bytes E2 82 could still have begun a valid
// character, so together they give one U+FFFD. In ED A0 80 the second byte is already impossible
// after ED, so ED is replaced alone, and the stray A0 and 80 each get their own, which makes
// three.
TEST(QuoteString, ReplacesEachInvalidUtf8SequenceWithOneReplacementCharacter) {
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string input, value;
    } cases[] = {
        {"a\xff"
         "b",
         "a" + fffd + "b"},
        {"\xc0\x80", fffd + fffd},  // overlong: each byte on its own
        {"\xe2\x82", fffd},         // truncated three-byte sequence
        {"\xf0\x9f\x98"
         "A",
         fffd + "A"},                                     // truncated four-byte sequence
        {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\x80\x80", fffd + fffd},
    };
    for (const auto& c : cases) {
        const std::string quoted = quote_string(c.input);
        // The comparison is with the repaired value, not the input. Quoting is lossy for invalid
        // bytes, so such input cannot round-trip.
        EXPECT_EQ(string_literal_value(quoted), c.value) << debug_str(c.input);
    }
}

// The whole text has to be exactly one literal, so a space before or after it is enough for a
// refusal. A minus is accepted directly in front of a number, but not twice, not with a space
// after it, and not before a quoted literal. Suffixes are not checked against known types: 1foo is
// an integer. Digits win over suffixes, so 0x1f32 is a hex integer while 1f32 is a float.
TEST(ClassifyLiteral, ReadsKindsAsRustcLexes) {
    const struct {
        std::string text;
        // An empty optional covers both text that does not lex as one literal and text that lexes
        // but holds a forbidden escape or character. The result does not tell the two apart.
        std::optional<LiteralKind> kind;
    } cases[] = {
        {R"("")", LiteralKind::Str},
        {R"("a\"b")", LiteralKind::Str},
        {R"("a"suffix)", LiteralKind::Str},
        {R"("a"_)", LiteralKind::Str},
        {R"(r"a\b")", LiteralKind::RawStr},
        {R"(r#"a"b"#)", LiteralKind::RawStr},
        {R"(r###"a"##b"###)", LiteralKind::RawStr},
        {"r" + std::string(255, '#') + "\"x\"" + std::string(255, '#'), LiteralKind::RawStr},
        {"r" + std::string(256, '#') + "\"x\"" + std::string(256, '#'), std::nullopt},
        {R"(b"abc")", LiteralKind::ByteStr},
        {R"(br"a\b")", LiteralKind::RawByteStr},
        {R"(br#"a"#)", LiteralKind::RawByteStr},
        {R"(c"abc")", LiteralKind::CStr},
        {R"(cr#"a"#)", LiteralKind::RawCStr},
        {"'a'", LiteralKind::Char},
        {R"('\'')", LiteralKind::Char},
        {R"('"')", LiteralKind::Char},
        {R"('\u{1F600}')", LiteralKind::Char},
        {"'\xf0\x9f\x98\x80'", LiteralKind::Char},
        {"b'a'", LiteralKind::Byte},
        {R"(b'\xff')", LiteralKind::Byte},
        {"0", LiteralKind::Integer},
        {"21", LiteralKind::Integer},
        {"21u32", LiteralKind::Integer},
        {"1_000_000usize", LiteralKind::Integer},
        {"1_u8", LiteralKind::Integer},
        {"0x15", LiteralKind::Integer},
        {"0xFFi32", LiteralKind::Integer},
        {"0x1f32", LiteralKind::Integer},  // hex digits, no suffix
        {"0o17", LiteralKind::Integer},
        {"0b1010_1010u8", LiteralKind::Integer},
        {"0123", LiteralKind::Integer},
        {"1foo", LiteralKind::Integer},
        {"-1", LiteralKind::Integer},
        {"-0x10i64", LiteralKind::Integer},
        {"1.0", LiteralKind::Float},
        {"1.", LiteralKind::Float},
        {"1e3", LiteralKind::Float},
        {"1E+3", LiteralKind::Float},
        {"1e_3", LiteralKind::Float},
        {"1.5e-3f64", LiteralKind::Float},
        {"1f32", LiteralKind::Float},
        {"1_f64", LiteralKind::Float},
        {"-2.5", LiteralKind::Float},
        {"0.0ECMA", std::nullopt},  // the `E` starts an exponent without digits
        // Not one literal.
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"r#abc", std::nullopt},
        {"'a", std::nullopt},
        {"'ab'", std::nullopt},
        {"'''", std::nullopt},
        {"''", std::nullopt},
        {R"("abc)", std::nullopt},
        {R"("a" "b")", std::nullopt},
        {R"("a"b")", std::nullopt},
        {R"(r#"a"##)", std::nullopt},
        {R"(r##"a"#)", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1..2", std::nullopt},
        {"1.foo", std::nullopt},
        {"1.0.0", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.5e", std::nullopt},
        {"0x", std::nullopt},
        {"0b_", std::nullopt},
        {"0xu8", std::nullopt},
        {"0b102", std::nullopt},
        {"0o8", std::nullopt},
        {"0x1.5", std::nullopt},
        {"0b1e3", std::nullopt},
        {"- 1", std::nullopt},
        {"--1", std::nullopt},
        {"-'a'", std::nullopt},
        {R"(-"a")", std::nullopt},
        {"1u8-", std::nullopt},
        // Lexed, but refused by rustc's escape and character checks.
        {R"("\q")", std::nullopt},
        {R"("\x80")", std::nullopt},
        {R"("bare)"
         "\r"
         R"(CR")",
         std::nullopt},
        {R"(b"\u{41}")", std::nullopt},
        {"b\"\xc3\xa9\"", std::nullopt},
        {"br\"\xc3\xa9\"", std::nullopt},
        {R"(c"\0")", std::nullopt},
        {R"(c"a\x00")", std::nullopt},
        {"cr\"\0\""s, std::nullopt},
        {"'\t'", std::nullopt},
        {"'\n'", std::nullopt},
        {R"('\x80')", std::nullopt},
        {"b'\xc3\xa9'", std::nullopt},
        {"\"\xff\"", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_literal(c.text), c.kind) << c.text;
    }
}

// Only plain and raw strings have a value here; byte strings, characters and numbers are refused.
// A backslash before a line break swallows the break and all the whitespace after it, further line
// breaks included. A CR LF pair inside a literal becomes a single LF, in raw strings too, while a
// CR on its own is refused.
TEST(StringLiteralValue, ResolvesEscapesAsRustcDoes) {
    const struct {
        std::string text;
        std::optional<std::string> value;
    } cases[] = {
        {R"("a\nb")", "a\nb"},
        {R"("\r\t\\\0\'\"")", "\r\t\\\0'\""s},
        {R"("\x41\x7F")", "A\x7f"},
        {R"("\x7f")", "\x7f"},
        {R"("\u{41}\u{e9}\u{1F600}")", "A\xc3\xa9\xf0\x9f\x98\x80"},
        {R"("\u{1_F6_00}")", "\xf0\x9f\x98\x80"},
        {R"("\u{00_0041}")", "A"},
        {R"("\u{10FFFF}")", "\xf4\x8f\xbf\xbf"},
        {"\"a\\\n    b\"", "ab"},
        {"\"a\\\n  \n\t b\"", "ab"},
        {"\"a\\\r\n  b\"", "ab"},
        {"\"line\r\nend\"", "line\nend"},
        {"\"raw\nnewline\ttab\"", "raw\nnewline\ttab"},
        {R"("a"suffix)", "a"},
        {R"(r"\n")", "\\n"},
        {R"(r#"say "hi""#)", "say \"hi\""},
        {"r\"a\r\nb\"", "a\nb"},
        // Refused.
        {"\"a\rb\"", std::nullopt},
        {"r\"a\rb\"", std::nullopt},
        {R"("\q")", std::nullopt},
        {R"("\)", std::nullopt},
        {R"("\x8")", std::nullopt},
        {R"("\xG0")", std::nullopt},
        {R"("\x80")", std::nullopt},
        {R"("\u41")", std::nullopt},
        {R"("\u{}")", std::nullopt},
        {R"("\u{_41}")", std::nullopt},
        {R"("\u{1234567}")", std::nullopt},
        {R"("\u{110000}")", std::nullopt},
        {R"("\u{D800}")", std::nullopt},
        {R"("\u{DFFF}")", std::nullopt},
        {R"("\u{41")", std::nullopt},
        {R"("\u{4G}")", std::nullopt},
        {R"(b"a")", std::nullopt},
        {"'a'", std::nullopt},
        {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_literal_value(c.text), c.value) << c.text;
    }
}

TEST(ByteStringLiteralValue, ReadsByteAndCStrings) {
    const struct {
        std::string text;
        // The string serves as a byte container here. Expected values with a NUL inside need the s
        // suffix, since a plain char pointer would end at the NUL.
        std::optional<std::string> value;
    } cases[] = {
        {R"(b"a\x00\xff\n")", "a\0\xff\n"s},
        {R"(b"\\\"")", "\\\""},
        {"b\"a\\\n   b\"", "ab"},
        {R"(br#"a\x"#)", "a\\x"},
        {R"(c"caf\u{e9}\xff")", "caf\xc3\xa9\xff"},
        {"c\"\xc3\xa9\"", "\xc3\xa9"},
        {R"(cr"\0")", "\\0"},
        {R"(b"\u{41}")", std::nullopt},
        {R"(c"\u{0}")", std::nullopt},
        {R"("a")", std::nullopt},
        {R"(r"a")", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byte_string_literal_value(c.text), c.value) << c.text;
    }
}

TEST(QuoteByteString, RoundTripsEveryByte) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string quoted = quote_byte_string(all);
    EXPECT_EQ(classify_literal(quoted), LiteralKind::ByteStr);
    EXPECT_EQ(byte_string_literal_value(quoted), all);
    // Pins the exact form, which differs from that of text strings: a newline becomes \x0A instead
    // of \n, and NUL becomes \x00. The two hex digits are fixed in number and upper-case, so a
    // digit that follows cannot be read as part of the escape. Space and tilde, at the two ends of
    // printable ASCII, stay raw.
    EXPECT_EQ(quote_byte_string("a\"\\\n\x7f\x80 ~"s + '\0'), R"(b"a\"\\\x0A\x7F\x80 ~\x00")");
    EXPECT_EQ(quote_byte_string(""), R"(b"")");
}

TEST(QuoteByteString, EveryByteLexesBackToTheSameLiteral) {
    // As generated code carries it: a byte-string token among others, printed
    // and read again by the lexer.
    auto round_trip = [](const std::string& bytes) {
        SCOPED_TRACE(debug_str(bytes));
        // Puts a star directly in front of the literal and a semicolon behind it, so the literal
        // is at index 2 of the stream.
        const TokenStream ts = {punct('='), punct('*'), byte_string_lit(bytes), punct(';')};
        // Both printers choose their own spacing, so each has to keep the literal intact.
        for (const std::string& text : {to_string(ts), to_pretty_string(ts)}) {
            const auto lexed = lex(text);
            // A fatal check inside a lambda returns from the lambda only. It keeps std::get below
            // from throwing on a lex error, while the loop over the bytes carries on.
            ASSERT_TRUE(std::holds_alternative<Lexed>(lexed)) << text;
            const TokenStream& back = std::get<Lexed>(lexed).tokens;
            EXPECT_EQ(back, ts) << text;
            // Guards the access to index 2 when the token count is wrong.
            ASSERT_EQ(back.size(), 4u) << text;
            EXPECT_EQ(back[2].literal_kind, LiteralKind::ByteStr);
            EXPECT_EQ(byte_string_literal_value(back[2].text), bytes) << text;
        }
    };
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        round_trip(one);
        // Sets the byte after a letter, between escaped characters and before a closing quote that
        // is part of the data. For byte 0 the literal body is x\x00\\\x00\", where an escape read
        // one character too long or too short would shift all that follows.
        round_trip("x" + one + "\\" + one + "\"");
        all += one;
    }
    round_trip(all);
    round_trip("");
}

using IntResult = std::variant<std::uint64_t, std::string>;

// The answer is either the number or an error text. Radix prefixes and underscores are resolved
// and the suffix is dropped, so 7foo gives 7, and a leading zero does not mean octal. The limit is
// 64 bits: 65 binary ones are too large. The sign is judged before the size, so
// -18446744073709551616 reports an invalid digit, not a number that is too large.
TEST(IntegerLiteralValue, ReadsEveryRadixWithRustsErrorTexts) {
    const std::string too_large = "number too large to fit in target type";
    const std::string invalid = "invalid digit found in string";
    const struct {
        std::string text;
        // Stands for a minus held outside the literal text. It has the same effect as one inside:
        // even 0 is refused when it is set, just as -0 is.
        bool negative;
        // Spelling out std::uint64_t in the rows selects the number alternative of the variant; a
        // string selects the error text.
        IntResult result;
    } cases[] = {
        {"0", false, std::uint64_t{0}},
        {"21", false, std::uint64_t{21}},
        {"21u32", false, std::uint64_t{21}},
        {"0x15", false, std::uint64_t{21}},
        {"0X15", false, std::uint64_t{0}},  // no upper-case radix prefix: 0 with the suffix X15
        {"0o25", false, std::uint64_t{21}},
        {"0b1_0101", false, std::uint64_t{21}},
        {"0xFFFF_FFFFu64", false, std::uint64_t{0xFFFFFFFF}},
        {"4_294_967_296", false, std::uint64_t{4294967296}},
        {"0123", false, std::uint64_t{123}},
        {"0u8", false, std::uint64_t{0}},
        {"7foo", false, std::uint64_t{7}},
        {"18446744073709551615", false, UINT64_MAX},
        {"0xffff_ffff_ffff_ffff", false, UINT64_MAX},
        {"18446744073709551616", false, too_large},
        {"0x1_0000_0000_0000_0000", false, too_large},
        {"0b" + std::string(65, '1'), false, too_large},
        {"99999999999999999999999999u64", false, too_large},
        {"-1", false, invalid},
        {"-0", false, invalid},
        {"-18446744073709551616", false, invalid},
        {"1", true, invalid},
        {"0", true, invalid},
        {"1.0", false, invalid},
        {"1e3", false, invalid},
        {"1f32", false, invalid},
        {"\"1\"", false, invalid},
        {"abc", false, invalid},
        {"", false, std::string("cannot parse integer from empty string")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integer_literal_value(c.text, c.negative), c.result)
            << c.text << " negative=" << c.negative;
    }
}

// The debug form escapes more than quoting does: no-break spaces, format characters, combining
// marks, private-use and unassigned code points are all written as escapes. Bytes that are not
// UTF-8 are shown as they are, FF as \xFF, and not replaced. The rows on assigned and unassigned
// characters tie the expectation to a Unicode version, so newer character tables can change them.
TEST(DebugStr, RendersLikeRustsDebugOfStr) {
    const struct {
        std::string value, rendered;
    } cases[] = {
        {"", R"("")"},
        {"foo bar", R"("foo bar")"},
        {"a\"b\\c'd", R"("a\"b\\c'd")"},
        {"\n\r\t"s + '\0', R"("\n\r\t\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"\xc2\x85\xc2\xa0", R"("\u{85}\u{a0}")"},  // NEL, no-break space
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
        {"\xe2\x80\x8b\xe2\x80\x8d\xe2\x80\xae", R"("\u{200b}\u{200d}\u{202e}")"},  // format characters
        {"e\xcc\x81", R"("e\u{301}")"},                                             // a grapheme extender
        {"\xe2\x80\xa8", R"("\u{2028}")"},                                          // line separator
        {"\xee\x80\x80", R"("\u{e000}")"},                                          // private use
        {"\xf0\x9f\xab\x8e", "\"\xf0\x9f\xab\x8e\""},  // U+1FACE, new in Unicode 15.0
        {"\xcd\xb8", R"("\u{378}")"},                  // unassigned
        {"\xf0\x90\xb5\x90\xf0\x90\xa5\x80",
         "\"\xf0\x90\xb5\x90\xf0\x90\xa5\x80\""},  // U+10D50, U+10940: Unicode 16, 17
        {"\xf0\x90\xa5\x9f", R"("\u{1095f}")"},    // still unassigned in Unicode 17.0
        {"\xf0\x90\xb5\xa9", R"("\u{10d69}")"},    // a Garay mark, a grapheme extender
        {"a\xff"
         "b",
         R"("a\xFFb")"},
        {"\xe2\x82", R"("\xE2\x82")"},
        {"\xc0\x80", R"("\xC0\x80")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_str(c.value), c.rendered);
    }
}

// For invalid input the length says how many bytes belong to the broken sequence, and it is at
// least 1, so a caller that skips by it moves forward. It covers the bytes that could still have
// begun a valid character: F0 9F 98 gives 3, but E0 9F 80 gives 1, because after E0 the second
// byte has to be A0 or higher.
TEST(DecodeUtf8, StopsWhereRustsDecoderGivesUp) {
    const struct {
        std::string bytes;
        char32_t code_point;
        std::uint8_t length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {"\xc3\xa9", 0xE9, 2, true},
        {"\xe2\x82\xac", 0x20AC, 3, true},
        {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
        {"\x80", 0xFFFD, 1, false},
        {"\xc1\xbf", 0xFFFD, 1, false},
        {"\xe0\x9f\x80", 0xFFFD, 1, false},
        {"\xed\xa0\x80", 0xFFFD, 1, false},
        {"\xf4\x90\x80\x80", 0xFFFD, 1, false},
        {"\xf5\x80", 0xFFFD, 1, false},
        {"\xe2\x82", 0xFFFD, 2, false},
        {"\xe2\x82"
         "A",
         0xFFFD, 2, false},
        {"\xf0\x9f\x98", 0xFFFD, 3, false},
    };
    for (const auto& c : cases) {
        const Utf8Char got = decode_utf8(c.bytes, 0);
        EXPECT_EQ(got.valid, c.valid) << debug_str(c.bytes);
        EXPECT_EQ(got.length, c.length) << debug_str(c.bytes);
        // The code point is compared for valid rows only; what an invalid decode stores there is
        // left open by this test.
        if (c.valid) {
            EXPECT_EQ(got.code_point, c.code_point) << debug_str(c.bytes);
        }
    }
    // The encoder is checked over all four lengths. The five code points take 1, 2, 3, 4 and 4
    // bytes, and since each call appends, the result is one string of 14 bytes.
    std::string encoded;
    for (const char32_t cp :
         {U'A', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        append_utf8(encoded, cp);
    }
    EXPECT_EQ(encoded, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
}

}  // namespace
}  // namespace kem
