// Generated code as the text rustc lexes: written straight into one buffer,
// token by token or a template's pre-printed run at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The few small writers that every generator calls for each token, inlined
// at every optimization level: the generators are compiled at -Og in a dev
// build, which otherwise calls each of them.
#if defined(__GNUC__) || defined(__clang__)
#define KEM_HOT_INLINE [[gnu::always_inline]] inline
#else
#define KEM_HOT_INLINE inline
#endif

namespace kem {

class Code;

namespace emit {

// n bytes from `from` to `to`, where n is most often below 32: copied in a
// few moves rather than by a call. Returns the end of the copy.
KEM_HOT_INLINE char* copy_text(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
        if (n > 32) {
            std::memcpy(to, from, n);
        } else {
            std::memcpy(to, from, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        }
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
    return to + n;
}

// What a template hole is filled with, or what is written in a loop: one
// token, another piece of code, or a function that writes the piece in place.
// Texts are viewed, not copied: they must outlive the write.
class Value {
public:
    enum class Kind : std::uint8_t { Nothing, Word, Str, ByteStr, Integer, Punct, Code, Writer };

    constexpr Value() = default;
    // Code written by `write(Code&)` where the value goes, without a copy.
    template <class F, class = std::enable_if_t<std::is_invocable_r_v<void, F&, Code&> &&
                                                !std::is_same_v<std::decay_t<F>, Value>>>
    KEM_HOT_INLINE Value(F&& write)  // NOLINT: a lambda is a value
        : kind_(Kind::Writer) {
        extra_.writer = {const_cast<void*>(static_cast<const void*>(&write)),
                         [](void* f, Code& out) { (*static_cast<std::remove_reference_t<F>*>(f))(out); }};
    }
    // A piece of code written before, appended as if its tokens stood here.
    KEM_HOT_INLINE Value(const Code& code) : kind_(Kind::Code) {  // NOLINT
        extra_.writer.object = const_cast<Code*>(&code);
    }

    // A word written in up to three parts (a prefix, a name, a suffix), unchecked.
    KEM_HOT_INLINE static Value word(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        Value x(Kind::Word, a);
        x.sizes_[1] = size_of(b);
        x.sizes_[2] = size_of(c);
        x.extra_.texts[0] = b.data();
        x.extra_.texts[1] = c.data();
        return x;
    }
    KEM_HOT_INLINE static Value string(std::string_view value) { return Value(Kind::Str, value); }
    static Value bytes(std::string_view value) { return Value(Kind::ByteStr, value); }
    KEM_HOT_INLINE static Value integer(std::uint64_t v, std::string_view suffix) {
        Value x(Kind::Integer, suffix);
        x.extra_.number = v;
        return x;
    }
    KEM_HOT_INLINE static Value punct(char c, bool joint) {
        Value x;
        x.kind_ = Kind::Punct;
        x.extra_.number = static_cast<unsigned char>(c) | (joint ? 0x100u : 0u);
        return x;
    }

    Kind kind() const { return kind_; }
    // The text of a word, in one piece.
    std::string word_text() const;

private:
    friend class kem::Code;
    KEM_HOT_INLINE Value(Kind k, std::string_view text) : kind_(k), text_(text.data()) { sizes_[0] = size_of(text); }
    // Texts of a value are far shorter than this; a longer one is refused, not cut.
    KEM_HOT_INLINE static std::uint32_t size_of(std::string_view s) {
        if (s.size() > 0xFFFFFFFFu) too_long();
        return static_cast<std::uint32_t>(s.size());
    }
    [[noreturn]] static void too_long();
    std::string_view part(int i) const { return {i == 0 ? text_ : extra_.texts[i - 1], sizes_[i]}; }

    // What a value holds besides its first text: the other parts of a word,
    // a number, or what writes a piece.
    struct Writer {
        void* object;
        void (*call)(void*, Code&);
    };
    union Extra {
        const char* texts[2];
        std::uint64_t number;
        Writer writer;
    };

    Kind kind_ = Kind::Nothing;
    std::uint32_t sizes_[3] = {};
    const char* text_ = nullptr;
    Extra extra_{};
};

// An identifier token, the parts written as one word; aborts naming the
// text when it is no identifier.
Value ident(std::string_view text, std::string_view more = {}, std::string_view rest = {});
// The literal whose value, as rustc reads it, is exactly `value`.
KEM_HOT_INLINE Value string_lit(std::string_view value) { return Value::string(value); }
KEM_HOT_INLINE Value byte_string_lit(std::string_view bytes) { return Value::bytes(bytes); }
KEM_HOT_INLINE Value u32_suffixed(std::uint32_t v) { return Value::integer(v, "u32"); }
KEM_HOT_INLINE Value u64_suffixed(std::uint64_t v) { return Value::integer(v, "u64"); }
KEM_HOT_INLINE Value usize_suffixed(std::uint64_t v) { return Value::integer(v, "usize"); }
KEM_HOT_INLINE Value unsuffixed(std::uint64_t v) { return Value::integer(v, ""); }
KEM_HOT_INLINE Value punct(char c, bool joint = false) { return Value::punct(c, joint); }
KEM_HOT_INLINE Value nothing() { return Value(); }

}  // namespace emit

// Rust source text, exactly as the compact printer (`to_string`) prints the
// same tokens: single spaces between tokens except after joint punctuation,
// none inside `(` `)` and `[` `]`, `{ x }` and `{}`. It keeps what the next
// token must know: whether a space is due, whether a joint `/` ends the text
// (a `/` or `*` after it would open a comment), which punctuation ends it.
class Code {
public:
    Code() = default;
    Code(const Code& other);
    Code& operator=(const Code& other);
    Code(Code&& other) noexcept { take(other); }
    Code& operator=(Code&& other) noexcept {
        if (this != &other) {
            release_buffer();
            take(other);
        }
        return *this;
    }
    ~Code() { release_buffer(); }

    std::string_view text() const { return {data_, size_}; }
    KEM_HOT_INLINE std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    friend bool operator==(const Code& a, const Code& b) { return a.text() == b.text(); }

    // An identifier or a literal, as written.
    KEM_HOT_INLINE void word(std::string_view text) {
        char* p = room(text.size() + 1);
        if (state_ & kSpaceDue) *p++ = ' ';
        size_ = static_cast<std::size_t>(emit::copy_text(p, text.data(), text.size()) - data_);
        state_ = kSpaceDue;
        last_punct_ = 0;
    }
    KEM_HOT_INLINE void punct(char c, bool joint = false) {
        char* p = room(2);
        if ((state_ & kSpaceDue) || ((state_ & kAfterSlash) && (c == '/' || c == '*'))) *p++ = ' ';
        *p++ = c;
        size_ = static_cast<std::size_t>(p - data_);
        state_ = joint ? (c == '/' ? kAfterSlash : 0) : kSpaceDue;
        last_punct_ = c;
    }
    // The tokens of `other` after these.
    void append(const Code& other);
    KEM_HOT_INLINE void write(const emit::Value& v) {
        // Words are most of what holes and loops write: in place, without a call.
        if (v.kind_ != emit::Value::Kind::Word) return write_other(v);
        const std::uint32_t* sizes = v.sizes_;
        char* p = room(std::size_t{sizes[0]} + sizes[1] + sizes[2] + 1);
        if (state_ & kSpaceDue) *p++ = ' ';
        p = emit::copy_text(p, v.text_, sizes[0]);
        if (sizes[1] | sizes[2]) {
            p = emit::copy_text(p, v.extra_.texts[0], sizes[1]);
            p = emit::copy_text(p, v.extra_.texts[1], sizes[2]);
        }
        set_end(p);
        state_ = kSpaceDue;
        last_punct_ = 0;
    }

    // Whether the last token is punctuation; it can be made joint with
    // whatever follows, as a list writes `Box<T>,`.
    KEM_HOT_INLINE bool ends_with_punct() const { return last_punct_ != 0; }
    KEM_HOT_INLINE void glue_last_punct() {
        if (last_punct_ != 0) state_ = last_punct_ == '/' ? kAfterSlash : 0;
    }

    // The buffer, for the C ABI; the Code is empty afterwards. Free with std::free.
    char* release(std::size_t& size);

    // Room for `n` more bytes, so that writing that much moves nothing.
    void reserve(std::size_t n) { (void)room(n); }

    // For the template filler and the literal writers: at least `n` bytes of
    // room after the text, and where they start.
    KEM_HOT_INLINE char* room(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_ + size_;
    }
    KEM_HOT_INLINE void set_end(char* end) { size_ = static_cast<std::size_t>(end - data_); }
    // A separator before a word, as `word` writes it.
    KEM_HOT_INLINE void separate_word() {
        if (state_ & kSpaceDue) {
            *room(1) = ' ';
            ++size_;
        }
    }

    // What the text ends with, for pieces written apart and joined later.
    static constexpr std::uint8_t kSpaceDue = 1;
    static constexpr std::uint8_t kAfterSlash = 2;
    KEM_HOT_INLINE std::uint8_t state() const { return state_; }
    char last_punct() const { return last_punct_; }
    KEM_HOT_INLINE void set_state(std::uint8_t state, char last_punct) {
        state_ = state;
        last_punct_ = last_punct;
    }

private:
    void grow(std::size_t n);
    void release_buffer();
    void write_other(const emit::Value& v);
    void take(Code& other) noexcept {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        state_ = std::exchange(other.state_, 0);
        last_punct_ = std::exchange(other.last_punct_, 0);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::uint8_t state_ = 0;
    char last_punct_ = 0;
};

}  // namespace kem
