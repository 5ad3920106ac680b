#include "json/document.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tokens/tokens.hpp"

namespace kem {

struct doc::Root::Storage {
    std::unique_ptr<char[]> bytes;               // the file as read, which the texts view
    std::vector<std::unique_ptr<char[]>> texts;  // texts that held escapes, resolved
    std::vector<doc::Arg> args;
    std::vector<doc::Function> functions;
    std::vector<doc::Module> modules;
    std::optional<kem::Root> owned;  // read_root's records, when it read them
};

doc::Root::Root(Storage* storage) : modules(storage->modules), storage_(storage) {}
doc::Root::Root(Root&& other) noexcept
    : modules(other.modules), storage_(std::exchange(other.storage_, nullptr)) {
    other.modules = {};
}
doc::Root& doc::Root::operator=(Root&& other) noexcept {
    if (this != &other) {
        delete storage_;
        modules = std::exchange(other.modules, {});
        storage_ = std::exchange(other.storage_, nullptr);
    }
    return *this;
}
doc::Root::~Root() { delete storage_; }

namespace json {
namespace {

using Storage = doc::Root::Storage;

// What the common form does not hold: read_root decides.
struct Unusual {};

constexpr std::size_t kChunk = std::size_t{1} << 18;
// Room past the size the file system gave, to see that the file ends there.
constexpr std::size_t kSlack = std::size_t{1} << 16;
// Larger files are read by read_root alone, in chunks.
constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

// Any byte below n (n <= 128).
constexpr std::uint64_t below(std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHigh; }
constexpr std::uint64_t zero_byte(std::uint64_t w) { return below(w, 1); }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A key with its closing quote as the first eight bytes of a file hold it
// (little-endian; elsewhere no key matches and the reference reads the file).
struct KeyWord {
    std::string_view name;
    std::uint64_t word = 0;
    std::uint64_t mask = 0;
    constexpr KeyWord(std::string_view k) : name(k) {  // NOLINT: tables of keys read as strings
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
        : data_(data), size_(size), capacity_(capacity), input_(input), st_(storage) {}

    // How much of the source has been read into the buffer.
    std::size_t read_so_far() const { return size_; }

    void root() {
        expect('{');
        key("modules");
        expect(':');
        expect('[');
        std::vector<std::pair<std::size_t, std::size_t>> functions;  // per module: first, count
        if (!close(']')) {
            do {
                functions.emplace_back(st_.functions.size(), 0);
                module();
                functions.back().second = st_.functions.size() - functions.back().first;
            } while (next_of(']'));
        }
        expect('}');
        if (skip_space() != kEnd) throw Unusual{};
        // Only now do the lists stop moving.
        std::size_t arg = 0;
        for (std::size_t i = 0; i < st_.functions.size(); ++i) {
            st_.functions[i].args = std::span<const doc::Arg>(st_.args.data() + arg, arg_counts_[i]);
            arg += arg_counts_[i];
        }
        for (std::size_t i = 0; i < st_.modules.size(); ++i) {
            st_.modules[i].functions = std::span<const doc::Function>(
                st_.functions.data() + functions[i].first, functions[i].second);
        }
    }

private:
    static constexpr int kEnd = -1;

    const char* data_;
    std::size_t size_;
    std::size_t capacity_;
    Input* input_;
    Storage& st_;
    std::size_t pos_ = 0;
    std::vector<std::size_t> arg_counts_;  // per function
    std::string escaped_;

    // The next chunk after the bytes read; false at the end.
    bool more() {
        if (!input_) return false;
        if (size_ == capacity_) throw Unusual{};  // longer than the file system said
        const std::size_t n =
            input_->read(const_cast<char*>(data_) + size_, std::min(kChunk, capacity_ - size_));
        if (n == 0) {
            input_ = nullptr;
            return false;
        }
        size_ += n;
        return true;
    }

    // Files are written with nothing or one space between most tokens, and a
    // line break and indentation between some: the first bytes usually settle it.
    int skip_space() {
        if (size_ - pos_ >= 2) {
            char c = data_[pos_];
            if (c == ' ') c = data_[++pos_];
            if (!is_space(c)) return static_cast<unsigned char>(c);
        }
        return skip_space_slowly();
    }
    [[gnu::noinline]] int skip_space_slowly() {
        for (;;) {
            // Indentation, eight spaces at a time.
            while (size_ - pos_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, data_ + pos_, 8);
                if (w != kOnes * ' ') break;
                pos_ += 8;
            }
            while (pos_ < size_ && is_space(data_[pos_])) ++pos_;
            if (pos_ < size_) return static_cast<unsigned char>(data_[pos_]);
            if (!more()) return kEnd;
        }
    }

    void expect(char c) {
        if (skip_space() != static_cast<unsigned char>(c)) throw Unusual{};
        ++pos_;
    }

    // After an opening bracket: true, eaten, when the container ends at once.
    bool close(char c) {
        if (skip_space() != static_cast<unsigned char>(c)) return false;
        ++pos_;
        return true;
    }

    // After an element: true at a comma, false at the closing bracket.
    bool next_of(char c) {
        const int d = skip_space();
        ++pos_;
        if (d == ',') return true;
        if (d == static_cast<unsigned char>(c)) return false;
        throw Unusual{};
    }

    void need(std::size_t n) {
        while (size_ - pos_ < n) {
            if (!more()) throw Unusual{};
        }
    }

    void word(std::string_view w) {
        need(w.size());
        if (std::memcmp(data_ + pos_, w.data(), w.size()) != 0) throw Unusual{};
        pos_ += w.size();
    }

    // Which of the record's keys comes next (its quotes and colon eaten);
    // any other key, escaped ones too, is not of the common form. A key and
    // its closing quote are compared as one word where they fit in eight bytes.
    template <std::size_t N>
    std::size_t key(const KeyWord (&keys)[N]) {
        expect('"');
        if (size_ - pos_ < 8) need(8);
        const char* at = data_ + pos_;
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        for (std::size_t i = 0; i < N; ++i) {
            const KeyWord& k = keys[i];
            if ((w & k.mask) != k.word) continue;
            if (k.name.size() >= 8) {
                if (size_ - pos_ <= k.name.size()) {
                    need(k.name.size() + 1);
                    at = data_ + pos_;
                }
                if (std::memcmp(at + 8, k.name.data() + 8, k.name.size() - 8) != 0 ||
                    at[k.name.size()] != '"')
                    continue;
            }
            pos_ += k.name.size() + 1;
            expect(':');
            return i;
        }
        throw Unusual{};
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
        std::size_t run = pos_;
        std::uint64_t high = 0;
        bool escaped = false;
        for (;;) {
            scan_plain(high);
            const char stop = data_[pos_];
            if (stop == '"') break;
            if (stop != '\\') throw Unusual{};
            if (!escaped) escaped_.clear();
            escaped = true;
            escaped_.append(data_ + run, pos_ - run);
            ++pos_;
            escape();
            run = pos_;
        }
        const std::string_view last(data_ + run, pos_ - run);
        ++pos_;
        if (!escaped) {
            if ((high & kHigh) && !is_valid_utf8(last)) throw Unusual{};
            return last;
        }
        escaped_.append(last);
        if ((high & kHigh) && !is_valid_utf8(escaped_)) throw Unusual{};
        char* kept = st_.texts.emplace_back(new char[escaped_.size() + 1]).get();
        std::memcpy(kept, escaped_.data(), escaped_.size());
        return {kept, escaped_.size()};
    }

    // Up to the next byte that ends a plain run (a quote, a backslash or a
    // control character), eight at a time; `high` gathers the bytes passed.
    void scan_plain(std::uint64_t& high) {
        for (;;) {
            while (size_ - pos_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, data_ + pos_, 8);
                const std::uint64_t stops =
                    zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | below(w, 0x20);
                if (stops) {
                    if constexpr (std::endian::native == std::endian::little) {
                        // The lowest flag is exact (a borrow only runs upwards): the first stop.
                        const int bits = std::countr_zero(stops) & ~7;
                        high |= w & ((std::uint64_t{1} << bits) - 1);
                        pos_ += static_cast<std::size_t>(bits / 8);
                        return;
                    }
                    break;
                }
                high |= w;
                pos_ += 8;
            }
            while (pos_ < size_) {
                const auto b = static_cast<unsigned char>(data_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20) return;
                high |= b;
                ++pos_;
            }
            if (!more()) throw Unusual{};
        }
    }

    void escape() {
        need(1);
        const char c = data_[pos_++];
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
            const int d = hex(data_[pos_++]);
            if (d < 0) throw Unusual{};
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    bool null() {
        if (skip_space() != 'n') return false;
        word("null");
        return true;
    }

    std::optional<std::string_view> optional_text() {
        if (null()) return std::nullopt;
        return text();
    }

    // A plain decimal that fits u32: no sign, fraction, exponent or leading zero.
    std::optional<std::uint32_t> optional_u32() {
        if (null()) return std::nullopt;
        const int c = skip_space();
        if (c < '0' || c > '9') throw Unusual{};
        std::uint64_t v = 0;
        int digits = 0;
        for (;;) {
            if (pos_ == size_ && !more()) break;
            const char d = data_[pos_];
            if (d < '0' || d > '9') break;
            if (++digits > 10 || (digits == 2 && v == 0)) throw Unusual{};
            v = v * 10 + static_cast<std::uint64_t>(d - '0');
            ++pos_;
        }
        if (v > std::numeric_limits<std::uint32_t>::max()) throw Unusual{};
        if (pos_ < size_ && (data_[pos_] == '.' || data_[pos_] == 'e' || data_[pos_] == 'E')) throw Unusual{};
        return static_cast<std::uint32_t>(v);
    }

    // The fields of an object, each of `keys` once at most, the required ones all.
    template <std::size_t N, class Field>
    void fields(const KeyWord (&keys)[N], unsigned required, Field&& field) {
        expect('{');
        unsigned seen = 0;
        if (!close('}')) {
            do {
                const std::size_t i = key(keys);
                const unsigned bit = 1u << i;
                if (seen & bit) throw Unusual{};
                seen |= bit;
                field(i);
            } while (next_of('}'));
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
        doc::Module& m = st_.modules.emplace_back();
        fields(kModuleKeys, 7, [&](std::size_t k) {
            switch (k) {
                case 0:
                    m.name = text();
                    return;
                case 1:
                    m.export_name = text();
                    return;
                default:
                    expect('[');
                    if (!close(']')) {
                        do {
                            function();
                        } while (next_of(']'));
                    }
            }
        });
    }

    void function() {
        const std::size_t index = st_.functions.size();
        st_.functions.emplace_back();
        arg_counts_.push_back(0);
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
                    args(index);
                    return;
                case 3:
                    f.return_type = text();
                    return;
                case 4:
                    f.docs = optional_text();
                    return;
                case 5:
                    f.min_supported_protocol = optional_u32();
                    return;
                default:
                    f.max_supported_protocol = optional_u32();
            }
        });
    }

    void args(std::size_t function) {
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
        // The arguments of one function lie together, as functions do not nest.
        arg_counts_[function] = st_.args.size() - first;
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
    auto st = std::make_unique<Storage>();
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
    return doc::Root(st.release());
}

template <class Source>
std::variant<doc::Root, ParseError> exactly(Source& source) {
    auto r = read_root(source);
    if (auto* e = std::get_if<ParseError>(&r)) return std::move(*e);
    return views_of(std::get<kem::Root>(std::move(r)));
}

}  // namespace

std::optional<doc::Root> read_common(std::string_view document) {
    auto st = std::make_unique<Storage>();
    try {
        Common(document.data(), document.size(), document.size(), nullptr, *st).root();
    } catch (const Unusual&) {
        return std::nullopt;
    }
    return doc::Root(st.release());
}

std::variant<doc::Root, ParseError> read_document(std::string_view document) {
    if (std::optional<doc::Root> r = read_common(document)) return std::move(*r);
    return exactly(document);
}

std::variant<doc::Root, ParseError> read_document(Input& input, std::uint64_t size) {
    if (size > kLargest) return exactly(input);
    const std::size_t capacity = static_cast<std::size_t>(size) + kSlack;
    auto st = std::make_unique<Storage>();
    st->bytes.reset(new (std::nothrow) char[capacity]);
    if (!st->bytes) return exactly(input);
    Common common(st->bytes.get(), 0, capacity, &input, *st);
    try {
        common.root();
    } catch (const Unusual&) {
        // Read again by the reference, from the first byte, what was read and what is left.
        Replay replay(std::string_view(st->bytes.get(), common.read_so_far()), &input);
        return exactly(replay);
    }
    return doc::Root(st.release());
}

}  // namespace json
}  // namespace kem
