// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emit/code.hpp"
#include "result.hpp"
#include "tokens/lexer.hpp"
#include "tokens/printer.hpp"
#include "tokens/tokens.hpp"

namespace kem::testing {

// Tokens of Rust source text; input spans by index, as macro input arrives.
inline TokenStream input_tokens(std::string_view source) {
    auto lexed = lex(source, SpanMode::InputIndex);
    if (auto* e = std::get_if<LexError>(&lexed)) ADD_FAILURE() << "does not lex: " << e->message;
    return std::get_if<Lexed>(&lexed) ? std::get<Lexed>(lexed).tokens : TokenStream{};
}

// Tokens of Rust source text with call-site spans, as generated code carries them.
inline TokenStream code_tokens(std::string_view source) {
    auto lexed = lex(source, SpanMode::CallSite);
    if (auto* e = std::get_if<LexError>(&lexed)) ADD_FAILURE() << "does not lex: " << e->message;
    return std::get_if<Lexed>(&lexed) ? std::get<Lexed>(lexed).tokens : TokenStream{};
}

// The tokens of generated code. Its text must be exactly what the compact
// printer writes for them, which is what the generators promise.
inline TokenStream tokens_of(const Code& code) {
    TokenStream t = code_tokens(code.text());
    EXPECT_EQ(to_string(t), code.text()) << "not the compact printing of its own tokens";
    return t;
}

inline Result<TokenStream> tokens_of(const Result<Code>& r) {
    if (!r) return r.error();
    return tokens_of(r.value());
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kem-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    std::string write(const std::string& name, std::string_view content) const {
        const auto p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

// A module of `count` functions exported in sequence, as JSON text.
std::string module_json(std::string_view name, std::string_view export_name, std::size_t count);

// The export name that position `i` of a module must carry.
std::string export_at(std::size_t i);

}  // namespace kem::testing
