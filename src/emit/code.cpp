#include "emit/code.hpp"

#include <charconv>
#include <cstdlib>
#include <new>

#include "tokens/literal.hpp"
#include "tokens/tokens.hpp"

namespace kem {

namespace {

// Identifier characters of ASCII, the common case, by table: 1 may start one, 2 continue it.
struct AsciiIdentTable {
    unsigned char flags[256] = {};
    constexpr AsciiIdentTable() {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            flags[c] = static_cast<unsigned char>((letter ? 3 : 0) | (c >= '0' && c <= '9' ? 2 : 0));
        }
    }
};
constexpr AsciiIdentTable kAsciiIdent;

unsigned char continues(std::string_view text) {
    unsigned char all = 2;
    for (const char c : text) all &= kAsciiIdent.flags[static_cast<unsigned char>(c)];
    return all;
}

}  // namespace

namespace emit {

Value ident(std::string_view text, std::string_view more, std::string_view rest) {
    const Value v = Value::word(text, more, rest);
    const bool ascii = !text.empty() && (kAsciiIdent.flags[static_cast<unsigned char>(text[0])] & 1) &&
                       (continues(text.substr(1)) & continues(more) & continues(rest));
    // Raw identifiers and other alphabets take the full rules.
    if (!ascii) {
        const std::string whole = v.word_text();
        if (!is_valid_ident(whole)) throw Abort(invalid_ident_message(whole));
    }
    return v;
}

std::string Value::word_text() const {
    std::string s(parts_[0]);
    s.append(parts_[1]).append(parts_[2]);
    return s;
}

}  // namespace emit

Code::Code(const Code& other) : state_(other.state_), last_punct_(other.last_punct_) {
    if (other.size_ == 0) return;
    std::memcpy(room(other.size_), other.data_, other.size_);
    size_ = other.size_;
}

Code& Code::operator=(const Code& other) {
    if (this != &other) *this = Code(other);
    return *this;
}

void Code::grow(std::size_t n) {
    // Doubling, through realloc: a large buffer moves by remapping, not copying.
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    if (capacity - size_ < n) capacity = size_ + n;
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void Code::release_buffer() { std::free(data_); }

char* Code::release(std::size_t& size) {
    size = size_;
    char* data = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    state_ = 0;
    last_punct_ = 0;
    return data;
}

void Code::append(const Code& other) {
    if (other.size_ == 0) return;
    // A balanced piece starts with a token or an opening delimiter: separated
    // like a word, and like punctuation when it is a `/` or `*`.
    const char first = other.data_[0];
    char* p = room(other.size_ + 1);
    if ((state_ & kSpaceDue) || ((state_ & kAfterSlash) && (first == '/' || first == '*'))) *p++ = ' ';
    std::memcpy(p, other.data_, other.size_);
    set_end(p + other.size_);
    state_ = other.state_;
    last_punct_ = other.last_punct_;
}

void Code::write(const emit::Value& v) {
    using Kind = emit::Value::Kind;
    switch (v.kind_) {
        case Kind::Nothing:
            return;
        case Kind::Word: {
            const std::string_view* parts = v.parts_;
            char* p = room(parts[0].size() + parts[1].size() + parts[2].size() + 1);
            if (state_ & kSpaceDue) *p++ = ' ';
            for (int i = 0; i < 3; ++i) {
                if (parts[i].empty()) continue;
                std::memcpy(p, parts[i].data(), parts[i].size());
                p += parts[i].size();
            }
            set_end(p);
            break;
        }
        case Kind::Str: {
            separate_word();
            char* p = room(string_literal_room(v.parts_[0].size()));
            set_end(write_string_literal(p, v.parts_[0]));
            break;
        }
        case Kind::ByteStr: {
            separate_word();
            char* p = room(byte_string_literal_room(v.parts_[0].size()));
            set_end(write_byte_string_literal(p, v.parts_[0]));
            break;
        }
        case Kind::Integer: {
            const std::string_view suffix = v.parts_[0];
            separate_word();
            char* p = room(20 + suffix.size());
            p = std::to_chars(p, p + 20, v.number_).ptr;
            if (!suffix.empty()) std::memcpy(p, suffix.data(), suffix.size());
            set_end(p + suffix.size());
            break;
        }
        case Kind::Punct:
            punct(static_cast<char>(v.number_ & 0xFF), (v.number_ & 0x100) != 0);
            return;
        case Kind::Code:
            append(*static_cast<const Code*>(v.object_));
            return;
        case Kind::Writer:
            v.call_(v.object_, *this);
            return;
    }
    state_ = kSpaceDue;
    last_punct_ = 0;
}

}  // namespace kem
