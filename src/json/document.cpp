#include "json/document.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "blocks.hpp"
#include "byte_buffer.hpp"
#include "thread_spare.hpp"
#include "tokens/tokens.hpp"

namespace kem {

// Texts that held escapes, resolved: bump-allocated from large blocks.
class TextArena {
public:
    char* allocate(std::size_t n) {
        if (n > left_) {
            const std::size_t size = std::max(n, kBlock);
            next_ = blocks_.emplace_back(size).get();
            left_ = size;
        }
        char* at = next_;
        next_ += n;
        left_ -= n;
        return at;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::vector<ByteBuffer> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

struct doc::Root::Storage {
    ByteBuffer bytes;          // the file as read, which the texts view
    std::size_t capacity = 0;  // of `bytes`
    TextArena texts;
    std::vector<doc::Arg> args;
    std::vector<doc::Function> functions;
    std::vector<doc::Module> modules;
    std::optional<kem::Root> owned;  // read_root's records, when it read them
};

namespace {

// The last document's storage is kept on its thread for the next one read
// there, as large or smaller: the buffer and the record lists are then
// written again in place, not faulted in afresh (rustc's allocator returns
// buffers of this size to the system). Beyond this much, it is freed.
constexpr std::size_t kKeptAtMost = std::size_t{128} << 20;

// A thread's kept storage (`thread_spare`).
struct SpareStorage {
    doc::Root::Storage* kept;
    bool closed;
    void release() { delete std::exchange(kept, nullptr); }
};

SpareStorage& spare() { return thread_spare<SpareStorage>(); }

void recycle(doc::Root::Storage* st) {
    if (!st) return;
    if (spare().closed || !st->bytes || st->capacity > kKeptAtMost) {
        delete st;
        return;
    }
    st->texts = {};
    st->args.clear();
    st->functions.clear();
    st->modules.clear();
    st->owned.reset();
    delete std::exchange(spare().kept, st);
}

}  // namespace

doc::Root::Root(Storage* storage) : modules(storage->modules), storage_(storage) {}
doc::Root::Root(Root&& other) noexcept
    : modules(other.modules), storage_(std::exchange(other.storage_, nullptr)) {
    other.modules = {};
}
doc::Root& doc::Root::operator=(Root&& other) noexcept {
    if (this != &other) {
        recycle(storage_);
        modules = std::exchange(other.modules, {});
        storage_ = std::exchange(other.storage_, nullptr);
    }
    return *this;
}
doc::Root::~Root() { recycle(storage_); }

namespace json {
namespace {

using Storage = doc::Root::Storage;

// The storage of a Root in the making, freed if the making throws.
class NewStorage {
public:
    NewStorage() : st_(new Storage()) {}
    explicit NewStorage(Storage* kept) : st_(kept) {}
    NewStorage(NewStorage&& other) noexcept : st_(std::exchange(other.st_, nullptr)) {}
    NewStorage(const NewStorage&) = delete;
    NewStorage& operator=(const NewStorage&) = delete;
    ~NewStorage() { delete st_; }

    Storage* operator->() const { return st_; }
    Storage& operator*() const { return *st_; }
    doc::Root into_root() { return doc::Root(std::exchange(st_, nullptr)); }

private:
    Storage* st_;
};

// Storage with a buffer of at least `capacity` bytes, the one kept if it is
// as large; its buffer is null if that much cannot be had.
NewStorage storage_for(std::size_t capacity) {
    Storage* const kept = std::exchange(spare().kept, nullptr);
    if (kept && kept->capacity >= capacity) return NewStorage(kept);
    delete kept;
    NewStorage st;
    st->bytes = ByteBuffer(capacity, std::nothrow);
    if (st->bytes) st->capacity = capacity;
    return st;
}

// What the common form does not hold: read_root decides.
struct Unusual {};

constexpr std::size_t kChunk = std::size_t{1} << 18;
// Room past the size the file system gave, to see that the file ends there.
constexpr std::size_t kSlack = std::size_t{1} << 16;
// Larger files are read by read_root alone, in chunks.
constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;

// The lists are made once, as large as a document of its size can need:
// a function takes at least 45 bytes of it, an argument 23, a module 38.
// Room that is never written costs no memory. Beyond this many records a
// list grows as it must.
constexpr std::size_t kMostReserved = std::size_t{1} << 20;
void reserve_for(Storage& st, std::size_t bytes) {
    st.functions.reserve(std::min(bytes / 45 + 1, kMostReserved));
    st.args.reserve(std::min(bytes / 23 + 1, kMostReserved));
    st.modules.reserve(std::min(bytes / 38 + 1, kMostReserved));
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to the first byte of [p, end) that ends a plain run of a string (a
// quote, a backslash or a control character), or end; `high` becomes nonzero
// when a byte of 0x80 or more was passed.
inline const char* plain_run(const char* p, const char* end, unsigned& high) {
#if KEM_BLOCKS_VECTOR
    using blocks::splat;
    while (end - p >= 16) {
        const blocks::Block v = blocks::load(p);
        const unsigned stops = blocks::bits((v == splat('"')) | (v == splat('\\')) | (v < splat(0x20)));
        const unsigned h = blocks::high_bits(v);
        if (stops) {
            const int i = std::countr_zero(stops);
            high |= h & ((1u << i) - 1);
            return p + i;
        }
        high |= h;
        p += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            const std::uint64_t w = blocks::load_word(p);
            const std::uint64_t stops =
                blocks::byte_is(w, '"') | blocks::byte_is(w, '\\') | blocks::below(w, 0x20);
            if (stops) {
                const int bits = std::countr_zero(stops) & ~7;
                high |= (w & ((std::uint64_t{1} << bits) - 1) & blocks::kHigh) != 0;
                return p + bits / 8;
            }
            high |= (w & blocks::kHigh) != 0;
            p += 8;
        }
    }
#endif
    for (; p != end; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (b == '"' || b == '\\' || b < 0x20) return p;
        high |= b >> 7;
    }
    return p;
}

// Up to sixteen bytes as two little-endian words, with the masks that keep
// just those bytes: what a file most often holds around a key, compared at once.
struct Pattern {
    std::uint64_t word[2] = {0, 0};
    std::uint64_t mask[2] = {0, 0};
    std::size_t size = 0;  // 0: too long to be compared so
    constexpr Pattern() = default;
    constexpr explicit Pattern(std::string_view a, std::string_view b, std::string_view c) {
        if (a.size() + b.size() + c.size() > 16) return;
        std::size_t at = 0;
        for (const std::string_view part : {a, b, c}) {
            for (const char ch : part) {
                word[at / 8] |= std::uint64_t{static_cast<unsigned char>(ch)} << (8 * (at % 8));
                mask[at / 8] |= std::uint64_t{0xFF} << (8 * (at % 8));
                ++at;
            }
        }
        size = at;
    }
};

// A key with its closing quote as the first eight bytes of a file hold it
// (little-endian; elsewhere no key matches and the reference reads the file),
// and the key as it most often stands in an object: first (`"key": `) or
// after another (`, "key": `).
struct KeyWord {
    std::string_view name;
    std::uint64_t word = 0;
    std::uint64_t mask = 0;
    Pattern first;
    Pattern next;
    constexpr KeyWord(std::string_view k)  // NOLINT: tables of keys read as strings
        : name(k), first("\"", k, "\": "), next(", \"", k, "\": ") {
        for (std::size_t i = 0; i < 8 && i <= k.size(); ++i) {
            const auto c = static_cast<unsigned char>(i < k.size() ? k[i] : '"');
            word |= std::uint64_t{c} << (8 * i);
            mask |= std::uint64_t{0xFF} << (8 * i);
        }
    }
};

class Common {
public:
    Common(const char* data, std::size_t size, std::size_t capacity, Input* input, Storage& storage)
        : data_(data), end_(data + size), limit_(data + capacity), input_(input), p_(data), st_(storage) {}

    // How much of the source has been read into the buffer.
    std::size_t read_so_far() const { return static_cast<std::size_t>(end_ - data_); }

    void root() {
        expect('{');
        key("modules");
        expect(':');
        expect('[');
        if (!close(']')) {
            do {
                module();
            } while (next_of(']'));
        }
        expect('}');
        if (peek() != kEnd) throw Unusual{};
        // Only now do the lists stop moving: each span knows its length so far.
        const doc::Arg* arg = st_.args.data();
        for (doc::Function& f : st_.functions) {
            f.args = std::span<const doc::Arg>(arg, f.args.size());
            arg += f.args.size();
        }
        const doc::Function* function = st_.functions.data();
        for (doc::Module& m : st_.modules) {
            m.functions = std::span<const doc::Function>(function, m.functions.size());
            function += m.functions.size();
        }
    }

private:
    static constexpr int kEnd = -1;

    const char* const data_;
    const char* end_;  // of the bytes read so far
    const char* const limit_;
    Input* input_;
    const char* p_;
    Storage& st_;
    std::string escaped_;

    // The next chunk after the bytes read; false at the end.
    bool more() {
        if (!input_) return false;
        if (end_ == limit_) throw Unusual{};  // longer than the file system said
        char* at = const_cast<char*>(end_);
        const std::size_t n = input_->read(at, std::min(kChunk, static_cast<std::size_t>(limit_ - end_)));
        if (n == 0) {
            input_ = nullptr;
            return false;
        }
        end_ += n;
        return true;
    }

    void need(std::size_t n) {
        while (static_cast<std::size_t>(end_ - p_) < n) {
            if (!more()) throw Unusual{};
        }
    }

    // The next byte that is no whitespace, not eaten; kEnd at the end. Files
    // are written with nothing or one space between most tokens, and a line
    // break and indentation between some: the first bytes usually settle it.
    int peek() {
        if (end_ - p_ >= 2) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c > ' ') return c;
            const auto d = static_cast<unsigned char>(p_[1]);
            if (c == ' ' && d > ' ') {
                ++p_;
                return d;
            }
        }
        return peek_slowly();
    }
    [[gnu::noinline]] int peek_slowly() {
        for (;;) {
            // Indentation, eight spaces at a time, most often after a line break.
            while (end_ - p_ >= 8 && blocks::load_word(p_) == blocks::kOnes * ' ') p_ += 8;
            while (p_ != end_ && is_space(*p_)) {
                ++p_;
                while (end_ - p_ >= 8 && blocks::load_word(p_) == blocks::kOnes * ' ') p_ += 8;
            }
            if (p_ != end_) return static_cast<unsigned char>(*p_);
            if (!more()) return kEnd;
        }
    }

    void expect(char c) {
        if (peek() != static_cast<unsigned char>(c)) throw Unusual{};
        ++p_;
    }

    // After an opening bracket: true, eaten, when the container ends at once.
    bool close(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++p_;
        return true;
    }

    // After an element: true at a comma, false at the closing bracket.
    bool next_of(char c) {
        const int d = peek();
        if (d == ',') {
            ++p_;
            return true;
        }
        if (d != static_cast<unsigned char>(c)) throw Unusual{};
        ++p_;
        return false;
    }

    // The colon after a key, most often followed by one space.
    void colon() {
        if (end_ - p_ >= 3 && p_[0] == ':' && p_[1] == ' ' && static_cast<unsigned char>(p_[2]) > ' ') {
            p_ += 2;
            return;
        }
        expect(':');
    }

    void word(std::string_view w) {
        need(w.size());
        if (std::memcmp(p_, w.data(), w.size()) != 0) throw Unusual{};
        p_ += w.size();
    }

    // Which of the record's keys comes next (its quotes and colon eaten);
    // any other key, escaped ones too, is not of the common form. A key and
    // its closing quote are compared as one word where they fit in eight
    // bytes; the key after the last one is tried first, as files keep an order.
    template <std::size_t N>
    std::size_t key(const KeyWord (&keys)[N], std::size_t& hint) {
        // The words hold the keys' bytes in little-endian order.
        if constexpr (std::endian::native != std::endian::little) throw Unusual{};
        expect('"');
        if (end_ - p_ < 8) need(8);
        const std::uint64_t w = blocks::load_word(p_);
        std::size_t i = hint;
        for (std::size_t tried = 0; tried < N; ++tried, i = i + 1 == N ? 0 : i + 1) {
            const KeyWord& k = keys[i];
            if ((w & k.mask) != k.word) continue;
            if (k.name.size() >= 8) {
                need(k.name.size() + 1);
                if (std::memcmp(p_ + 8, k.name.data() + 8, k.name.size() - 8) != 0 ||
                    p_[k.name.size()] != '"')
                    continue;
            }
            p_ += k.name.size() + 1;
            hint = i + 1 == N ? 0 : i + 1;
            colon();
            return i;
        }
        throw Unusual{};
    }
    // Whether the next bytes are `p`, which are then eaten. Only a shortcut:
    // where they are not, the byte-wise path reads the same bytes alike.
    bool matches(const Pattern& p) {
        if constexpr (std::endian::native != std::endian::little) return false;
        if (p.size == 0 || end_ - p_ < 16) return false;
        const std::uint64_t a = blocks::load_word(p_);
        const std::uint64_t b = blocks::load_word(p_ + 8);
        if (((a & p.mask[0]) ^ p.word[0]) | ((b & p.mask[1]) ^ p.word[1])) return false;
        p_ += p.size;
        return true;
    }
    void key(std::string_view expected) {
        // The colon is left for the caller, as after the other keys it is eaten.
        expect('"');
        word(expected);
        word("\"");
    }

    // From the opening quote (not yet eaten): the text, viewed where it holds
    // no escape, else resolved into a text of its own.
    std::string_view text() {
        expect('"');
        const char* const start = p_;
        unsigned high = 0;
        for (;;) {
            p_ = plain_run(p_, end_, high);
            if (p_ == end_) {
                if (!more()) throw Unusual{};
                continue;
            }
            if (*p_ == '"') break;
            if (*p_ != '\\') throw Unusual{};
            return escaped_text(start, high);
        }
        const std::string_view s(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        if (high && !is_valid_utf8(s)) throw Unusual{};
        return s;
    }

    // The rest of a text from its first backslash, resolved.
    [[gnu::noinline]] std::string_view escaped_text(const char* start, unsigned high) {
        escaped_.assign(start, static_cast<std::size_t>(p_ - start));
        for (;;) {
            ++p_;  // the backslash
            escape();
            const char* const run = p_;
            for (;;) {
                p_ = plain_run(p_, end_, high);
                if (p_ != end_) break;
                escaped_.append(run, static_cast<std::size_t>(p_ - run));
                if (!more()) throw Unusual{};
                return escaped_rest(high);
            }
            escaped_.append(run, static_cast<std::size_t>(p_ - run));
            if (*p_ == '"') break;
            if (*p_ != '\\') throw Unusual{};
        }
        ++p_;
        return keep_escaped(high);
    }
    // After a chunk ended inside an escaped text: its runs appended as they come.
    std::string_view escaped_rest(unsigned high) {
        for (;;) {
            const char* const run = p_;
            p_ = plain_run(p_, end_, high);
            escaped_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) {
                if (!more()) throw Unusual{};
                continue;
            }
            if (*p_ == '"') break;
            if (*p_ != '\\') throw Unusual{};
            ++p_;
            escape();
        }
        ++p_;
        return keep_escaped(high);
    }
    std::string_view keep_escaped(unsigned high) {
        // An escape writes no byte of 0x80 or more without a valid character.
        if (high && !is_valid_utf8(escaped_)) throw Unusual{};
        char* kept = st_.texts.allocate(escaped_.size());
        std::memcpy(kept, escaped_.data(), escaped_.size());
        return {kept, escaped_.size()};
    }

    void escape() {
        need(1);
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                escaped_ += c;
                return;
            case 'b':
                escaped_ += '\b';
                return;
            case 'f':
                escaped_ += '\f';
                return;
            case 'n':
                escaped_ += '\n';
                return;
            case 'r':
                escaped_ += '\r';
                return;
            case 't':
                escaped_ += '\t';
                return;
            case 'u':
                break;
            default:
                throw Unusual{};
        }
        const unsigned first = hex4();
        if (first >= 0xDC00 && first <= 0xDFFF) throw Unusual{};
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(escaped_, first);
            return;
        }
        word("\\u");
        const unsigned second = hex4();
        if (second < 0xDC00 || second > 0xDFFF) throw Unusual{};
        append_utf8(escaped_, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    }

    unsigned hex4() {
        need(4);
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex(*p_++);
            if (d < 0) throw Unusual{};
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    bool null() {
        if (peek() != 'n') return false;
        word("null");
        return true;
    }

    // A plain decimal that fits u32: no sign, fraction, exponent or leading zero.
    std::optional<std::uint32_t> optional_u32() {
        if (null()) return std::nullopt;
        const int c = peek();
        if (c < '0' || c > '9') throw Unusual{};
        std::uint64_t v = 0;
        int digits = 0;
        for (;;) {
            if (p_ == end_ && !more()) break;
            const char d = *p_;
            if (d < '0' || d > '9') break;
            if (++digits > 10 || (digits == 2 && v == 0)) throw Unusual{};
            v = v * 10 + static_cast<std::uint64_t>(d - '0');
            ++p_;
        }
        if (v > std::numeric_limits<std::uint32_t>::max()) throw Unusual{};
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) throw Unusual{};
        return static_cast<std::uint32_t>(v);
    }

    // The fields of an object, each of `keys` once at most, the required ones all.
    template <std::size_t N, class Field>
    void fields(const KeyWord (&keys)[N], unsigned required, Field&& field) {
        expect('{');
        unsigned seen = 0;
        std::size_t hint = 0;
        if (!close('}')) {
            // The keys in the table's order are tried first, as files keep it.
            std::size_t i = 0;
            if (matches(keys[0].first)) {
                hint = N > 1 ? 1 : 0;
            } else {
                i = key(keys, hint);
            }
            for (;;) {
                const unsigned bit = 1u << i;
                if (seen & bit) throw Unusual{};
                seen |= bit;
                field(i);
                if (matches(keys[hint].next)) {
                    i = hint;
                    hint = i + 1 == N ? 0 : i + 1;
                    continue;
                }
                if (!next_of('}')) break;
                i = key(keys, hint);
            }
        }
        if ((seen & required) != required) throw Unusual{};
    }

    static constexpr KeyWord kModuleKeys[] = {{"name"}, {"export"}, {"functions"}};
    static constexpr KeyWord kFunctionKeys[] = {{"export"},
                                                {"name"},
                                                {"args"},
                                                {"return"},
                                                {"docs"},
                                                {"min_supported_protocol"},
                                                {"max_supported_protocol"}};
    static constexpr KeyWord kArgKeys[] = {{"name"}, {"type"}};

    void module() {
        const std::size_t index = st_.modules.size();
        st_.modules.emplace_back();
        fields(kModuleKeys, 7, [&](std::size_t k) {
            switch (k) {
                case 0:
                    st_.modules[index].name = text();
                    return;
                case 1:
                    st_.modules[index].export_name = text();
                    return;
                default: {
                    const std::size_t first = st_.functions.size();
                    expect('[');
                    if (!close(']')) {
                        do {
                            function();
                        } while (next_of(']'));
                    }
                    // Pointed at the right place once the list stops moving.
                    st_.modules[index].functions =
                        std::span<const doc::Function>(st_.functions.data(), st_.functions.size() - first);
                }
            }
        });
    }

    void function() {
        const std::size_t index = st_.functions.size();
        st_.functions.emplace_back();
        fields(kFunctionKeys, 15, [&](std::size_t k) {
            doc::Function& f = st_.functions[index];
            switch (k) {
                case 0:
                    f.export_name = text();
                    return;
                case 1:
                    f.name = text();
                    return;
                case 2:
                    f.args = args();
                    return;
                case 3:
                    f.return_type = text();
                    return;
                case 4:
                    if (!null()) f.docs = text();
                    return;
                case 5:
                    f.min_supported_protocol = optional_u32();
                    return;
                default:
                    f.max_supported_protocol = optional_u32();
            }
        });
    }

    // The arguments of one function lie together, as functions do not nest;
    // the span is pointed at them once the list stops moving.
    std::span<const doc::Arg> args() {
        expect('[');
        const std::size_t first = st_.args.size();
        if (!close(']')) {
            do {
                doc::Arg& a = st_.args.emplace_back();
                fields(kArgKeys, 3, [&](std::size_t k) {
                    if (k == 0) {
                        a.name = text();
                    } else {
                        a.type = text();
                    }
                });
            } while (next_of(']'));
        }
        return std::span<const doc::Arg>(st_.args.data(), st_.args.size() - first);
    }
};

// Serves the bytes already read, then the rest of the source.
class Replay final : public Input {
public:
    Replay(std::string_view read, Input* rest) : read_(read), rest_(rest) {}
    std::size_t read(char* buffer, std::size_t size) override {
        if (!read_.empty()) {
            const std::size_t n = std::min(size, read_.size());
            std::memcpy(buffer, read_.data(), n);
            read_.remove_prefix(n);
            return n;
        }
        return rest_ ? rest_->read(buffer, size) : 0;
    }

private:
    std::string_view read_;
    Input* rest_;
};

doc::Root views_of(kem::Root owned) {
    NewStorage st;
    const kem::Root& r = st->owned.emplace(std::move(owned));
    std::size_t functions = 0;
    std::size_t args = 0;
    for (const kem::Module& m : r.modules) {
        functions += m.functions.size();
        for (const kem::Function& f : m.functions) args += f.args.size();
    }
    st->functions.reserve(functions);
    st->args.reserve(args);
    for (const kem::Module& m : r.modules) {
        const doc::Function* first = st->functions.data() + st->functions.size();
        for (const kem::Function& f : m.functions) {
            const doc::Arg* first_arg = st->args.data() + st->args.size();
            for (const kem::Arg& a : f.args) st->args.push_back(doc::Arg{a.name, a.type});
            doc::Function& df = st->functions.emplace_back();
            df.export_name = f.export_name;
            df.name = f.name;
            df.args = std::span<const doc::Arg>(first_arg, f.args.size());
            df.return_type = f.return_type;
            if (f.docs) df.docs = std::string_view(*f.docs);
            df.min_supported_protocol = f.min_supported_protocol;
            df.max_supported_protocol = f.max_supported_protocol;
        }
        st->modules.push_back(
            doc::Module{m.name, m.export_name, std::span<const doc::Function>(first, m.functions.size())});
    }
    return st.into_root();
}

template <class Source>
std::variant<doc::Root, ParseError> exactly(Source& source) {
    auto r = read_root(source);
    if (auto* e = std::get_if<ParseError>(&r)) return std::move(*e);
    return views_of(std::get<kem::Root>(std::move(r)));
}

}  // namespace

std::optional<doc::Root> read_common(std::string_view document) {
    NewStorage st;
    reserve_for(*st, document.size());
    try {
        Common(document.data(), document.size(), document.size(), nullptr, *st).root();
    } catch (const Unusual&) {
        return std::nullopt;
    }
    return st.into_root();
}

std::variant<doc::Root, ParseError> read_document(std::string_view document) {
    if (std::optional<doc::Root> r = read_common(document)) return std::move(*r);
    return exactly(document);
}

std::variant<doc::Root, ParseError> read_document(Input& input, std::uint64_t size) {
    if (size > kLargest) return exactly(input);
    const std::size_t capacity = static_cast<std::size_t>(size) + kSlack;
    NewStorage st = storage_for(capacity);
    if (!st->bytes) return exactly(input);
    reserve_for(*st, capacity);
    Common common(st->bytes.get(), 0, capacity, &input, *st);
    try {
        common.root();
    } catch (const Unusual&) {
        // Read again by the reference, from the first byte, what was read and what is left.
        Replay replay(std::string_view(st->bytes.get(), common.read_so_far()), &input);
        return exactly(replay);
    }
    return st.into_root();
}

}  // namespace json
}  // namespace kem
