#include "emit/code.hpp"

#include <charconv>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "blocks.hpp"
#include "thread_spare.hpp"
#include "tokens/literal.hpp"
#include "tokens/tokens.hpp"

namespace kem {

namespace {

// Buffers of a megabyte or more are kept, a few per thread, for the next
// expansion rather than handed back: rustc's allocator returns such sizes to
// the system, and each page of a fresh buffer is a fault on first write. A
// kept buffer is taken by the first output to grow past a megabyte.
constexpr std::size_t kSpareFrom = std::size_t{1} << 20;
constexpr std::size_t kSpareBudget = std::size_t{128} << 20;  // all kept buffers of a thread

struct Buffer {
    char* data;
    std::size_t capacity;
};

// A thread's kept buffers (`thread_spare`).
struct SpareBuffers {
    static constexpr int kKept = 4;
    Buffer kept[kKept];
    bool closed;

    // The smallest kept buffer of at least `n` bytes, or none.
    Buffer take(std::size_t n) {
        int best = -1;
        for (int i = 0; i < kKept; ++i) {
            if (kept[i].data && kept[i].capacity >= n && (best < 0 || kept[i].capacity < kept[best].capacity))
                best = i;
        }
        if (best < 0) return Buffer{nullptr, 0};
        return std::exchange(kept[best], Buffer{nullptr, 0});
    }
    // Keeps `b`, freeing smaller kept buffers to make room, or frees it.
    void give(Buffer b) {
        if (closed || b.capacity < kSpareFrom || b.capacity > kSpareBudget) return std::free(b.data);
        for (;;) {
            int empty = -1;
            int smallest = -1;
            std::size_t total = b.capacity;
            for (int i = 0; i < kKept; ++i) {
                total += kept[i].capacity;
                if (!kept[i].data) {
                    empty = i;
                } else if (smallest < 0 || kept[i].capacity < kept[smallest].capacity) {
                    smallest = i;
                }
            }
            if (empty >= 0 && total <= kSpareBudget) {
                kept[empty] = b;
                return;
            }
            if (smallest < 0 || kept[smallest].capacity >= b.capacity) return std::free(b.data);
            std::free(std::exchange(kept[smallest], Buffer{nullptr, 0}).data);
        }
    }
    void release() {
        for (Buffer& b : kept) std::free(std::exchange(b, Buffer{nullptr, 0}).data);
    }
};

SpareBuffers& spares() { return thread_spare<SpareBuffers>(); }

constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

// Large outputs ask for huge pages where the system has them: the buffer is
// written once, start to end, and each page of it is a fault in a fresh
// process; rustc's allocator hands buffers of this size fresh from the
// system every time. One fault per 2 MiB instead of one per page.
void prefer_huge_pages(char* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (at + size) & ~(kHuge - 1);
    // Only advice: where it is refused, the buffer works as well.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// Whether every byte is an ASCII letter, digit or underscore: the common
// case, sixteen bytes at a time (overlapping at the end) where the compiler
// has vector types.
[[gnu::always_inline]] inline bool ascii_word_chars(const char* p, std::size_t n) {
#if KEM_BLOCKS_VECTOR
    using blocks::splat;
    const auto all_word_chars = [](blocks::Block v) {
        const blocks::Block lower = v | splat(0x20);
        return blocks::bits((lower - splat('a') < splat(26)) | (v - splat('0') < splat(10)) |
                            (v == splat('_'))) == 0xFFFFu;
    };
    if (n >= 16) {
        for (const char* last = p + n - 16;; p += 16) {
            if (p > last) p = last;
            if (!all_word_chars(blocks::load(p))) return false;
            if (p == last) return true;
        }
    }
    // Shorter: two words, or two halves of one, that may overlap; blanks are underscores.
    using Words = std::uint64_t __attribute__((vector_size(16)));
    constexpr std::uint64_t kBlank = blocks::kOnes * '_';
    std::uint64_t a = kBlank;
    std::uint64_t b = kBlank;
    if (n >= 8) {
        a = blocks::load_word(p);
        b = blocks::load_word(p + n - 8);
    } else if (n >= 4) {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        a = lo | (std::uint64_t{hi} << 32);
    } else if (n > 0) {
        a = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
            (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16) | (kBlank << 24);
    }
    return all_word_chars(reinterpret_cast<blocks::Block>(Words{a, b}));
#else
    for (; n > 0; ++p, --n) {
        const unsigned c = static_cast<unsigned char>(*p);
        if (!((c | 0x20) - 'a' < 26u || c - '0' < 10u || c == '_')) return false;
    }
    return true;
#endif
}

bool starts_ident(std::string_view text) {
    const auto first = text.empty() ? 0u : static_cast<unsigned char>(text[0]);
    return (first | 0x20) - 'a' < 26u || first == '_';
}

}  // namespace

namespace emit {

Value ident(std::string_view text, std::string_view more, std::string_view rest) {
    const bool plain_first = starts_ident(text) && ascii_word_chars(text.data(), text.size());
    // Most identifiers are one plain part: judged in one block, no more.
    if (plain_first && more.empty() && rest.empty()) return Value::word(text);
    const Value v = Value::word(text, more, rest);
    const bool ascii = plain_first && (more.empty() || ascii_word_chars(more.data(), more.size())) &&
                       (rest.empty() || ascii_word_chars(rest.data(), rest.size()));
    // Raw identifiers and other alphabets take the full rules.
    if (!ascii) {
        const std::string whole = v.word_text();
        if (!is_valid_ident(whole)) throw Abort(invalid_ident_message(whole));
    }
    return v;
}

void Value::too_long() { throw std::length_error("text too long for generated code"); }

std::string Value::word_text() const {
    std::string s(part(0));
    s.append(part(1)).append(part(2));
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
    if (capacity >= kSpareFrom) {
        const Buffer spare = spares().take(capacity);
        if (spare.data) {
            if (size_ > 0) std::memcpy(spare.data, data_, size_);
            spares().give(Buffer{std::exchange(data_, spare.data), capacity_});
            capacity_ = spare.capacity;
            return;
        }
    }
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    if (capacity >= kHugePagesFrom) prefer_huge_pages(data_, capacity);
}

void Code::release_buffer() {
    if (capacity_ >= kSpareFrom) return spares().give(Buffer{data_, capacity_});
    std::free(data_);
}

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

void Code::write_other(const emit::Value& v) {
    using Kind = emit::Value::Kind;
    switch (v.kind_) {
        case Kind::Nothing:
        case Kind::Word:  // written by `write`
            return;
        case Kind::Str: {
            separate_word();
            char* p = room(string_literal_room(v.sizes_[0]));
            set_end(write_string_literal(p, v.part(0)));
            break;
        }
        case Kind::ByteStr: {
            separate_word();
            char* p = room(byte_string_literal_room(v.sizes_[0]));
            set_end(write_byte_string_literal(p, v.part(0)));
            break;
        }
        case Kind::Integer: {
            separate_word();
            char* p = room(20 + v.sizes_[0]);
            p = std::to_chars(p, p + 20, v.extra_.number).ptr;
            set_end(emit::copy_text(p, v.text_, v.sizes_[0]));
            break;
        }
        case Kind::Punct:
            punct(static_cast<char>(v.extra_.number & 0xFF), (v.extra_.number & 0x100) != 0);
            return;
        case Kind::Code:
            append(*static_cast<const Code*>(v.extra_.writer.object));
            return;
        case Kind::Writer:
            v.extra_.writer.call(v.extra_.writer.object, *this);
            return;
    }
    state_ = kSpaceDue;
    last_punct_ = 0;
}

}  // namespace kem
