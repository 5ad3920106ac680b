// Quasi-quotation: generators are written as Rust templates with named holes,
// filled straight into the output text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "emit/code.hpp"

namespace kem {

// The name of a hole as a generator gives it: a string literal, which the
// compiler reads once into a word of its first bytes, so that a fill matches
// names by a comparison or two.
class HoleName {
public:
    template <std::size_t N>
    consteval HoleName(const char (&name)[N])  // NOLINT: written as a string literal
        : data_(name), size_(N - 1), head_(head_of(std::string_view(name, N - 1))) {}

    std::string_view text() const { return {data_, size_}; }
    std::uint64_t head() const { return head_; }

    // The first eight bytes (or fewer) of a name, as one number.
    static constexpr std::uint64_t head_of(std::string_view name) {
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < name.size() && i < 8; ++i)
            h |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
        return h;
    }

private:
    const char* data_;
    std::size_t size_;
    std::uint64_t head_;
};

// A hole is `#name` in the template text; it is filled with one token, a piece
// of code, or a function that writes one (emit::Value). The template is lexed
// once, when it is made, into runs of text printed as `to_string` prints them
// with the holes between them; keep templates as function-local statics.
class Template {
public:
    struct Hole {
        HoleName name;
        emit::Value value;
    };
    using Holes = std::initializer_list<Hole>;

    // Throws std::logic_error when the text does not lex.
    explicit Template(std::string_view rust_source);

    // Every hole of the template must be given, and nothing else; a mistake
    // is a std::logic_error, thrown before anything is written.
    void fill(Code& out, Holes holes) const;
    Code fill(Holes holes) const {
        Code out;
        fill(out, holes);
        return out;
    }

private:
    // A run of text, or a hole between runs.
    struct Op {
        enum Kind : std::uint8_t { kRun, kHole };
        Kind kind = kRun;
        // A run is set off from what stands before it by a space when the
        // writer's state has one of these bits: a space due, or a joint `/`
        // before a run that starts with `/` or `*`. None for a closing `)`
        // or `]`, or a `}` written with its space.
        std::uint8_t space_if = 0;
        // The `}` of a group that holds holes alone: a space unless they wrote nothing.
        bool after_holes = false;
        bool ends_with_brace = false;  // the run ends with `{`
        std::uint8_t end_state = 0;    // the writer's state after the run
        char end_punct = 0;            // ... and its last punctuation
        std::uint32_t begin = 0;       // run: its text in text_; hole: index into names_
        std::uint32_t size = 0;
    };
    struct Compiler;

    // The values of holes given in another order, or a std::logic_error.
    void match_in_any_order(Holes holes, const emit::Value** slot) const;
    [[noreturn]] void fail_fill(Holes holes) const;

    std::string text_;
    std::vector<Op> ops_;
    struct Name {
        std::uint64_t head;
        std::string text;
        bool matches(const HoleName& given) const {
            return given.head() == head && given.text().size() == text.size() &&
                   (text.size() <= 8 || given.text().substr(8) == std::string_view(text).substr(8));
        }
    };
    std::vector<Name> names_;  // each hole's name once, in order of first use
};

}  // namespace kem
