// The XDR writer: byte layout of every writable type, and how the depth and
// length budgets are spent and given back.
#include "xdr/xdr.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace kem::xdr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Together these are the limits of Limits::none(); alone, each takes one budget out of play so
// that a test can fail on the other.
constexpr std::uint32_t kMaxDepth = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxLen = std::numeric_limits<std::size_t>::max();

// The high 32 bits come out first: 90194313216 is 21 * 2^32, so its payload bytes are 0, 0, 0,
// 0x15, 0, 0, 0, 0.
ScEnvMetaEntry version_entry(std::uint64_t v) { return ScEnvMetaEntry{ScEnvMetaEntry::InterfaceVersion{v}}; }

// One writable value, type-erased so that a table can hold them all.
struct LayoutCase {
    std::string name;
    // Writes through a writer that the test made, so the test can look at its remaining limits and
    // its sink afterwards.
    std::function<Status(Limited&)> write;
    // Goes through to_xdr, which has a cursor of its own and on failure returns the error without
    // the bytes written so far.
    std::function<Result<Bytes>(Limits)> encode;
    Bytes bytes;
    std::uint32_t depth;  // the least depth budget that writes it
};

template <Writable T>
LayoutCase layout(std::string name, T value, Bytes bytes, std::uint32_t depth) {
    // Both closures hold their own copy of the value, because the cases live in a static table
    // that outlasts this call's parameters.
    return {std::move(name), [value](Limited& w) { return write_xdr(value, w); },
            [value](Limits limits) { return to_xdr(value, limits); }, std::move(bytes), depth};
}

// Built on first use and shared by the layout tests. The depth column counts nested levels: 1 for
// an integer, 2 for a kind (itself and its integer), 3 for an entry (itself, its kind and the
// kind's integer). An entry's version needs only 2, so the kind decides.
const std::vector<LayoutCase>& layout_cases() {
    static const std::vector<LayoutCase> cases = {
        layout("i32 0", std::int32_t{0}, {0, 0, 0, 0}, 1),
        layout("i32 1", std::int32_t{1}, {0, 0, 0, 1}, 1),
        layout("i32 -1", std::int32_t{-1}, {0xFF, 0xFF, 0xFF, 0xFF}, 1),
        layout("i32 -2", std::int32_t{-2}, {0xFF, 0xFF, 0xFF, 0xFE}, 1),
        layout("i32 min", std::numeric_limits<std::int32_t>::min(), {0x80, 0, 0, 0}, 1),
        layout("i32 max", std::numeric_limits<std::int32_t>::max(), {0x7F, 0xFF, 0xFF, 0xFF}, 1),
        layout("i32 byte order", std::int32_t{0x01020304}, {1, 2, 3, 4}, 1),
        layout("u64 0", std::uint64_t{0}, {0, 0, 0, 0, 0, 0, 0, 0}, 1),
        layout("u64 1", std::uint64_t{1}, {0, 0, 0, 0, 0, 0, 0, 1}, 1),
        layout("u64 max", std::numeric_limits<std::uint64_t>::max(),
               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1),
        layout("u64 high bit", std::uint64_t{1} << 63, {0x80, 0, 0, 0, 0, 0, 0, 0}, 1),
        layout("u64 byte order", std::uint64_t{0x0102030405060708}, {1, 2, 3, 4, 5, 6, 7, 8}, 1),
        layout("kind", ScEnvMetaKind::InterfaceVersion, {0, 0, 0, 0}, 2),
        layout("entry 21.0", version_entry(90194313216u), {0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0}, 3),
        layout("entry 21.max", version_entry(94489280511u),
               {0, 0, 0, 0, 0, 0, 0, 0x15, 0xFF, 0xFF, 0xFF, 0xFF}, 3),
        layout("entry of every byte", version_entry(0x0123456789ABCDEF),
               {0, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 3),
    };
    return cases;
}

// Each case is written twice: without limits to check the bytes, then with the smallest budget
// that should do, to check that depth and length are charged exactly.
TEST(XdrLayout, EveryTypeWritesBigEndianWithinItsExactBudget) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        const Result<Bytes> encoded = c.encode(Limits::none());
        // The message is evaluated only when the assertion fails, so error(), which asserts a
        // failure, is not called on a good result.
        ASSERT_TRUE(encoded.ok()) << debug_string(encoded.error());
        EXPECT_EQ(encoded.value(), c.bytes);

        // Exactly the budget it needs: all of the length is spent, the depth given back.
        const Limits exact{c.depth, c.bytes.size()};
        Cursor cursor;
        Limited w(cursor, exact);
        ASSERT_TRUE(c.write(w).ok());
        EXPECT_EQ(cursor.bytes(), c.bytes);
        // Length is spent for good while depth is only lent: an entry starts at {3, 12} and ends
        // at {3, 0}.
        EXPECT_EQ(w.limits, (Limits{c.depth, 0}));
    }
}

// The counterpart of the exact budget: it shows that the depth and size in the table are the least
// that work, not merely enough.
TEST(XdrLayout, OneLevelOrOneByteTooFewFails) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        // Every case has a depth of at least 1 and at least four bytes, so neither subtraction
        // below can wrap. The other budget stays at its maximum, which leaves one possible cause
        // for each error.
        const Result<Bytes> shallow = c.encode(Limits{c.depth - 1, kMaxLen});
        ASSERT_FALSE(shallow.ok());
        EXPECT_EQ(shallow.error().kind, ErrorKind::DepthLimitExceeded);
        const Result<Bytes> short_len = c.encode(Limits{kMaxDepth, c.bytes.size() - 1});
        ASSERT_FALSE(short_len.ok());
        EXPECT_EQ(short_len.error().kind, ErrorKind::LengthLimitExceeded);
    }
}

// The number matters as well as the name: it is written out as the first four bytes of an entry,
// and discriminant() gets it from the position of the alternative in the variant.
TEST(XdrEntry, IsOfTheInterfaceVersionKind) {
    EXPECT_EQ(version_entry(7).discriminant(), ScEnvMetaKind::InterfaceVersion);
    EXPECT_EQ(static_cast<std::int32_t>(ScEnvMetaKind::InterfaceVersion), 0);
}

// Follows one entry through budgets that stop it at different points. A failed write is not rolled
// back: with length 11 the kind takes 4 and reaches the sink, the version then needs 8 of the
// remaining 7 and spends nothing, so 7 are left.
TEST(XdrBudget, WritingAnEntrySpendsAndGivesBackAsTheRulesSay) {
    const struct {
        const char* name;
        Limits start;
        std::optional<ErrorKind> error;
        Bytes written;  // what reached the sink, also when the write failed
        Limits after;
    } cases[] = {
        // The kind's integer needs depth 3; it is the first thing written, so nothing is.
        {"depth 2", {2, kMaxLen}, ErrorKind::DepthLimitExceeded, {}, {2, kMaxLen}},
        {"depth 0", {0, kMaxLen}, ErrorKind::DepthLimitExceeded, {}, {0, kMaxLen}},
        // The kind fits in 11 bytes, the version no longer does.
        {"length 11", {3, 11}, ErrorKind::LengthLimitExceeded, {0, 0, 0, 0}, {3, 7}},
        {"length 3", {3, 3}, ErrorKind::LengthLimitExceeded, {}, {3, 3}},
        {"exact", {3, 12}, std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 1}, {3, 0}},
        {"roomy", {1000, 4096}, std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 1}, {1000, 4084}},
        {"none",
         Limits::none(),
         std::nullopt,
         {0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 1},
         {kMaxDepth, kMaxLen - 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cursor;
        Limited w(cursor, c.start);
        // The value is 21 * 2^32 + 1, so the payload has 0x15 in its fourth byte and 1 in its
        // last.
        const Status s = write_xdr(version_entry(90194313217u), w);
        if (c.error) {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error().kind, *c.error);
        } else {
            EXPECT_TRUE(s.ok()) << debug_string(s.error());
        }
        EXPECT_EQ(cursor.bytes(), c.written);
        // The depth is back at its start in the failing cases too, since every level entered is
        // also left.
        EXPECT_EQ(w.limits, c.after);
    }
}

// A refused request must leave the length as it was. The cases at kMaxLen cover the ends of the
// range, where a subtraction made before the comparison would wrap: kMaxLen - 1 less kMaxLen would
// become kMaxLen.
TEST(XdrBudget, ConsumeLenSpendsAllOrNothing) {
    const struct {
        std::size_t len;
        std::size_t n;
        bool ok;
        std::size_t after;
    } cases[] = {
        {12, 4, true, 8},
        {12, 12, true, 0},
        {12, 13, false, 12},
        {0, 0, true, 0},
        {0, 1, false, 0},
        {kMaxLen, kMaxLen, true, 0},
        {kMaxLen - 1, kMaxLen, false, kMaxLen - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.len << " - " << c.n);
        Cursor cursor;
        Limited w(cursor, Limits{5, c.len});
        const Status s = w.consume_len(c.n);
        EXPECT_EQ(s.ok(), c.ok);
        if (!s.ok()) {
            EXPECT_EQ(s.error().kind, ErrorKind::LengthLimitExceeded);
        }
        EXPECT_EQ(w.limits, (Limits{5, c.after}));
    }
}

// One writer is used for all the steps in turn, so a level lost by one of them would show up in
// the checks after it.
TEST(XdrBudget, DepthIsGivenBackHoweverTheStepEnds) {
    Cursor cursor;
    Limited w(cursor, Limits{2, 100});
    std::uint32_t seen = 0;
    const Status ok = w.with_limited_depth([&](Limited& inner) -> Status {
        seen = inner.limits.depth;
        return {};
    });
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(w.limits.depth, 2u);

    // The step's own error must come through unchanged, not be replaced by a depth error.
    const Status failed = w.with_limited_depth([](Limited&) -> Status {
        return Error{ErrorKind::LengthLimitExceeded, {}};
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ErrorKind::LengthLimitExceeded);
    EXPECT_EQ(w.limits.depth, 2u);

    // The level is returned by a destructor, which also runs while the exception unwinds the
    // stack. The cast to void is there because Result is nodiscard.
    EXPECT_THROW((void)w.with_limited_depth([](Limited&) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(w.limits.depth, 2u);

    // Nesting spends one level each; the step's value comes through.
    const Result<int> nested = w.with_limited_depth([](Limited& a) {
        // The depth goes from 2 to 1 in the outer step and to 0 in the inner one. Running at 0 is
        // allowed; only going one level deeper from there fails.
        return a.with_limited_depth(
            [](Limited& b) -> Result<int> { return static_cast<int>(b.limits.depth); });
    });
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(nested.value(), 0);
    EXPECT_EQ(w.limits.depth, 2u);
}

// Depth 0 has to be refused before the decrement, which would otherwise wrap to the maximum and
// lift the limit.
TEST(XdrBudget, NoStepRunsWithoutDepthLeft) {
    Cursor cursor;
    Limited w(cursor, Limits{0, 100});
    bool ran = false;
    const Status s = w.with_limited_depth([&](Limited&) -> Status {
        ran = true;
        return {};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::DepthLimitExceeded);
    EXPECT_FALSE(ran);
    EXPECT_EQ(w.limits, (Limits{0, 100}));
}

// A step may change the depth itself, and the level is added to whatever it leaves, not reset to
// the starting value: from 3, a step that sets 5 ends at 6. At the maximum nothing is added, as
// one more would wrap to 0.
TEST(XdrBudget, GivingBackSaturatesAtTheMaximumDepth) {
    const struct {
        const char* name;
        std::uint32_t start;
        std::uint32_t set_inside;  // what the step leaves the depth at
        std::uint32_t after;
    } cases[] = {
        {"raised to the maximum inside", 3, kMaxDepth, kMaxDepth},
        {"started at the maximum", kMaxDepth, kMaxDepth - 1, kMaxDepth},
        {"raised by the step", 3, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cursor;
        // A length of 0 is enough, since these steps write nothing.
        Limited w(cursor, Limits{c.start, 0});
        const Status s = w.with_limited_depth([&](Limited& inner) -> Status {
            inner.limits.depth = c.set_inside;
            return {};
        });
        EXPECT_TRUE(s.ok());
        EXPECT_EQ(w.limits.depth, c.after);
    }
}

// Takes `capacity` bytes, then fails as a full device does.
class FullSink final : public Sink {
public:
    explicit FullSink(std::size_t capacity) : capacity_(capacity) {}
    std::error_code write_all(std::span<const std::uint8_t> bytes) override {
        // Takes a write whole or not at all. Written never grows past the capacity here, so the
        // subtraction cannot wrap.
        if (bytes.size() > capacity_ - written.size())
            return std::make_error_code(std::errc::no_space_on_device);
        written.insert(written.end(), bytes.begin(), bytes.end());
        return {};
    }
    Bytes written;

private:
    std::size_t capacity_;
};

// An entry reaches the sink as a write of 4 bytes and one of 8. Capacity 0 refuses the first; 4
// and 11 take it and refuse the second, as 11 leaves room for only 7.
TEST(XdrSink, ItsFailureEndsTheWriteAsIo) {
    const struct {
        std::size_t capacity;
        Bytes written;
    } cases[] = {{0, {}}, {4, {0, 0, 0, 0}}, {11, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        FullSink sink(c.capacity);
        Limited w(sink, Limits{3, 100});
        const Status s = write_xdr(version_entry(90194313216u), w);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), (Error{ErrorKind::Io, std::make_error_code(std::errc::no_space_on_device)}));
        EXPECT_EQ(sink.written, c.written);
        // Only the depth is compared, because length is charged before the sink is called: with
        // capacity 0, four bytes are spent though none arrived.
        EXPECT_EQ(w.limits.depth, 3u);
    }
    // The sink's own words are kept for the message.
    EXPECT_EQ(debug_string(Error{ErrorKind::Io, std::make_error_code(std::errc::no_space_on_device)}),
              "Io(" + std::make_error_code(std::errc::no_space_on_device).message() + ")");
}

TEST(XdrError, DebugStringNamesTheVariant) {
    EXPECT_EQ(debug_string(Error{ErrorKind::DepthLimitExceeded, {}}), "DepthLimitExceeded");
    EXPECT_EQ(debug_string(Error{ErrorKind::LengthLimitExceeded, {}}), "LengthLimitExceeded");
}

TEST(XdrCursor, AppendsEveryWrite) {
    Cursor cursor;
    const std::uint8_t a[] = {1, 2};
    const std::uint8_t b[] = {3};
    // An error_code converts to false when there is no error, so these expect success, for an
    // empty write too.
    EXPECT_FALSE(cursor.write_all(a));
    EXPECT_FALSE(cursor.write_all({}));
    EXPECT_FALSE(cursor.write_all(b));
    EXPECT_EQ(cursor.bytes(), (Bytes{1, 2, 3}));
    // Comes last because it moves the bytes out of the cursor; into_inner can only be called on an
    // rvalue, hence the std::move.
    EXPECT_EQ(std::move(cursor).into_inner(), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace kem::xdr
