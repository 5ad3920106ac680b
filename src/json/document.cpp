#include "json/document.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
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

doc::Root::Root(std::unique_ptr<Storage> storage) : modules(storage->modules), storage_(std::move(storage)) {}
doc::Root::Root(Root&&) noexcept = default;
doc::Root& doc::Root::operator=(Root&&) noexcept = default;
doc::Root::~Root() = default;

kem::Root doc::Root::to_owned() const {
    kem::Root root;
    for (const Module& m : modules) {
        kem::Module& om = root.modules.emplace_back();
        om.name = m.name;
        om.export_name = m.export_name;
        for (const Function& f : m.functions) {
            kem::Function& of = om.functions.emplace_back();
            of.export_name = f.export_name;
            of.name = f.name;
            for (const Arg& a : f.args) of.args.push_back(kem::Arg{std::string(a.name), std::string(a.type)});
            of.return_type = f.return_type;
            if (f.docs) of.docs = std::string(*f.docs);
            of.min_supported_protocol = f.min_supported_protocol;
            of.max_supported_protocol = f.max_supported_protocol;
        }
    }
    return root;
}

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

    int skip_space() {
        for (;;) {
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

    // A key without escapes, its colon eaten.
    std::string_view key() {
        expect('"');
        const std::size_t start = pos_;
        for (;;) {
            while (pos_ < size_ && data_[pos_] != '"' && data_[pos_] != '\\' &&
                   static_cast<unsigned char>(data_[pos_]) >= 0x20)
                ++pos_;
            if (pos_ < size_) break;
            if (!more()) throw Unusual{};
        }
        if (data_[pos_] != '"') throw Unusual{};
        const std::string_view k(data_ + start, pos_ - start);
        ++pos_;
        expect(':');
        return k;
    }
    void key(std::string_view expected) {
        // The colon is left for the caller, as after the other keys it is eaten.
        expect('"');
        word(expected);
        word("\"");
    }

    // From the opening quote (not yet eaten): the text, viewed where it holds no escape.
    std::string_view text() {
        expect('"');
        const std::size_t start = pos_;
        std::uint64_t high = 0;
        for (;;) {
            while (size_ - pos_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, data_ + pos_, 8);
                if (zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | below(w, 0x20)) break;
                high |= w;
                pos_ += 8;
            }
            while (pos_ < size_) {
                const auto b = static_cast<unsigned char>(data_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                high |= b;
                ++pos_;
            }
            if (pos_ < size_) break;
            if (!more()) throw Unusual{};
        }
        const char stop = data_[pos_];
        if (stop == '"') {
            const std::string_view t(data_ + start, pos_ - start);
            ++pos_;
            if ((high & kHigh) && !is_valid_utf8(t)) throw Unusual{};
            return t;
        }
        if (stop != '\\') throw Unusual{};
        return with_escapes(start, (high & kHigh) != 0);
    }

    std::string_view with_escapes(std::size_t start, bool high) {
        escaped_.assign(data_ + start, pos_ - start);
        for (;;) {
            need(1);
            const char c = data_[pos_++];
            if (c == '"') break;
            if (c == '\\') {
                escape();
                continue;
            }
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20) throw Unusual{};
            high = high || b >= 0x80;
            escaped_ += c;
        }
        if (high && !is_valid_utf8(escaped_)) throw Unusual{};
        char* kept = st_.texts.emplace_back(new char[escaped_.size() + 1]).get();
        std::memcpy(kept, escaped_.data(), escaped_.size());
        return {kept, escaped_.size()};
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

    // The fields of an object, each known key once, the required ones all.
    template <class Field>
    void fields(unsigned required, Field&& field) {
        expect('{');
        unsigned seen = 0;
        if (!close('}')) {
            do {
                const unsigned bit = field(key());
                if (bit == 0 || (seen & bit)) throw Unusual{};
                seen |= bit;
            } while (next_of('}'));
        }
        if ((seen & required) != required) throw Unusual{};
    }

    void module() {
        doc::Module& m = st_.modules.emplace_back();
        fields(7, [&](std::string_view k) -> unsigned {
            if (k == "name") return m.name = text(), 1;
            if (k == "export") return m.export_name = text(), 2;
            if (k == "functions") {
                expect('[');
                if (!close(']')) {
                    do {
                        function();
                    } while (next_of(']'));
                }
                return 4;
            }
            return 0;
        });
    }

    void function() {
        const std::size_t index = st_.functions.size();
        st_.functions.emplace_back();
        arg_counts_.push_back(0);
        fields(15, [&](std::string_view k) -> unsigned {
            doc::Function& f = st_.functions[index];
            switch (k.size()) {
                case 4:
                    if (k == "name") return f.name = text(), 2;
                    if (k == "args") return args(index), 4;
                    if (k == "docs") return f.docs = optional_text(), 16;
                    return 0;
                case 6:
                    if (k == "export") return f.export_name = text(), 1;
                    if (k == "return") return f.return_type = text(), 8;
                    return 0;
                case 22:
                    if (k == "min_supported_protocol") return f.min_supported_protocol = optional_u32(), 32;
                    if (k == "max_supported_protocol") return f.max_supported_protocol = optional_u32(), 64;
                    return 0;
                default:
                    return 0;
            }
        });
    }

    void args(std::size_t function) {
        // A second `args` would leave two runs of arguments: refused as a duplicate anyway.
        expect('[');
        const std::size_t first = st_.args.size();
        if (!close(']')) {
            do {
                doc::Arg& a = st_.args.emplace_back();
                fields(3, [&](std::string_view k) -> unsigned {
                    if (k == "name") return a.name = text(), 1;
                    if (k == "type") return a.type = text(), 2;
                    return 0;
                });
            } while (next_of(']'));
        }
        arg_counts_[function] = st_.args.size() - first;
        // The arguments of one function must lie together: no other function's
        // may come between, which they cannot, as functions do not nest.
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
    return doc::Root(std::move(st));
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
    return doc::Root(std::move(st));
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
    return doc::Root(std::move(st));
}

}  // namespace json
}  // namespace kem
