// The interface version constants and their XDR meta entry, as tokens.
#include "emit/template.hpp"
#include "generators.hpp"
#include "lib.hpp"
#include "test_support.hpp"
#include "tokens/literal.hpp"
#include "tokens/printer.hpp"

namespace kem {
namespace {

using testing::code_tokens;

// The version 94489280511 is 21 shifted left by 32 bits plus 4294967295. Both halves are non-zero,
// so an entry that lost either half would show.
TEST(MetaConstsOutput, HasOneInterfaceVersionEntry) {
    const MetaConstsOutput out{MetaInput{94489280511u}};
    const std::vector<xdr::ScEnvMetaEntry> entries = out.to_meta_entries();
    // Has to be fatal, because the lines below index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].discriminant(), xdr::ScEnvMetaKind::InterfaceVersion);
    EXPECT_EQ(std::get<xdr::ScEnvMetaEntry::InterfaceVersion>(entries[0].arm).value, 94489280511u);
}

// The array has 12 bytes: four for the entry kind, which is zero, then the version as eight bytes
// with the highest first. For 94489280511 these are 00 00 00 15 FF FF FF FF.
TEST(MetaConstsOutput, EmitsBothConstantsWithTheEncodedBytes) {
    const struct {
        std::uint64_t version;
        const char* expected;
        // Built with an explicit length of 12, because the data starts with NULs and a plain char
        // pointer would give an empty string.
        std::string bytes;
    } cases[] = {
        {90194313216u,
         R"(pub const INTERFACE_VERSION: u64 = 90194313216u64;
            pub const XDR: [u8; 12usize] = *b"\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00\x00";)",
         std::string("\0\0\0\0\0\0\0\x15\0\0\0\0", 12)},
        {94489280511u,
         R"(pub const INTERFACE_VERSION: u64 = 94489280511u64;
            pub const XDR: [u8; 12usize] = *b"\x00\x00\x00\x00\x00\x00\x00\x15\xFF\xFF\xFF\xFF";)",
         std::string("\0\0\0\0\0\0\0\x15\xFF\xFF\xFF\xFF", 12)},
        // Bytes that are printable, quotes and backslashes among them, still read back exactly.
        {0x225C27417E207F0Au,
         R"(pub const INTERFACE_VERSION: u64 = 2475897057389346570u64;
            pub const XDR: [u8; 12usize] = *b"\x00\x00\x00\x00\"\\'A~ \x7F\x0A";)",
         std::string("\0\0\0\0\"\\'A~ \x7F\n", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Written after what the code already holds.
        Code code = Template("const BEFORE: () = ();").fill({});
        MetaConstsOutput{MetaInput{c.version}}.write(code);
        const TokenStream out = testing::tokens_of(code);
        TokenStream expected = code_tokens("const BEFORE: () = ();");
        append(expected, code_tokens(c.expected));
        EXPECT_EQ(out, expected) << code.text();

        // The byte string is the last token but one, with only the semicolon behind it.
        const TokenTree& bytes = out.at(out.size() - 2);
        ASSERT_TRUE(bytes.is_literal());
        EXPECT_EQ(bytes.literal_kind, LiteralKind::ByteStr);
        // Comparing the resolved bytes as well keeps the test from resting on the escape spelling
        // in the expected source alone.
        EXPECT_EQ(byte_string_literal_value(bytes.text), c.bytes);
    }
}

// The limits are a depth and a byte count. The encoding needs depth 3 and 12 bytes, so each row is
// one short in a single limit while the other is sufficient.
TEST(MetaConstsOutput, AFailedEncodingAbortsAsAnUnwrap) {
    const MetaConstsOutput out{MetaInput{90194313216u}};
    const struct {
        xdr::Limits limits;
        const char* message;
    } cases[] = {
        {{2, 1000}, "called `Result::unwrap()` on an `Err` value: DepthLimitExceeded"},
        {{3, 11}, "called `Result::unwrap()` on an `Err` value: LengthLimitExceeded"},
    };
    for (const auto& c : cases) {
        try {
            (void)out.xdr_bytes(c.limits);
            // Reached only when the encoding returns normally.
            ADD_FAILURE() << "no abort for " << c.message;
        } catch (const Abort& a) {
            EXPECT_EQ(std::string(a.what()), c.message);
        }
    }
    // Both limits are inclusive: exactly 3 and 12 are enough.
    EXPECT_EQ(out.xdr_bytes(xdr::Limits{3, 12}).size(), 12u);
}

// The protocol 0b1_0101 is 21 and goes into the upper 32 bits, the pre-release 3 into the lower,
// which gives 90194313219.
TEST(MetaConstsExpansion, IsTheConstantsAlone) {
    const Expansion e = expand(
        Macro::EnvMetaConsts,
        testing::input_tokens("ledger_protocol_version: 0b1_0101, pre_release_version: 3,"), Environment{});
    ASSERT_EQ(e.segments.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Code>(e.segments[0]));
    EXPECT_EQ(e.to_tokens(), code_tokens(R"(pub const INTERFACE_VERSION: u64 = 90194313219u64;
                             pub const XDR: [u8; 12usize] = *b"\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00\x03";)"));
}

}  // namespace
}  // namespace kem
