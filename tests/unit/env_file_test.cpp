// Finding and loading the interface description file.
#include <functional>

#include "lib.hpp"
#include "path.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace kem {
namespace {

using testing::TempDir;

PathLiteral literal_for(const std::string& value) {
    return PathLiteral{string_lit(value, Span::input(0)), value};
}

constexpr const char* kExample =
    R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [{"name": "a", "type": "U32Val"}], "return": "Void", "min_supported_protocol": 20}]}]})";

std::string abort_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Abort& a) {
        return a.what();
    }
    return "(no abort)";
}

TEST(PathTest, ResolvesAgainstTheManifestDirectory) {
    const Environment unset{};
    EXPECT_EQ(abs_from_rel_to_manifest("/abs/env.json", unset), "/abs/env.json");
    EXPECT_EQ(abs_from_rel_to_manifest("env.json", Environment{std::string("/pkg")}), "/pkg/env.json");
    EXPECT_EQ(abs_from_rel_to_manifest("sub/env.json", Environment{std::string("/pkg/")}),
              "/pkg/sub/env.json");
    EXPECT_EQ(abort_message([&] { abs_from_rel_to_manifest("env.json", unset); }),
              "CARGO_MANIFEST_DIR environment variable is required to be set: NotPresent");
    EXPECT_EQ(
        abort_message([&] { abs_from_rel_to_manifest("env.json", Environment{std::string("/p\xFFq")}); }),
        "CARGO_MANIFEST_DIR environment variable is required to be set: NotUnicode(\"/p\\xFFq\")");
}

TEST(LoadEnvFileTest, ReadsTheExampleByAbsoluteAndRelativePath) {
    TempDir dir;
    const std::string abs = dir.write("env.json", kExample);
    const Result<Root> by_abs = load_env_file(literal_for(abs), Environment{});
    ASSERT_TRUE(by_abs.ok()) << by_abs.error().message;
    const Root expected{{Module{
        "m", "x", {Function{"_", "f", {Arg{"a", "U32Val"}}, "Void", std::nullopt, 20u, std::nullopt}}}}};
    EXPECT_EQ(by_abs.value(), expected);
    const Result<Root> by_rel = load_env_file(literal_for("env.json"), Environment{dir.str()});
    ASSERT_TRUE(by_rel.ok()) << by_rel.error().message;
    EXPECT_EQ(by_rel.value(), expected);
}

TEST(LoadEnvFileTest, FailuresQuoteThePathAsWrittenAtTheLiteral) {
    TempDir dir;
    dir.write("bad.json", "{\"modules\": [}");
    dir.write("sub/keep", "");
    const Environment env{dir.str()};
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {"missing.json", "error reading file 'missing.json': No such file or directory (os error 2)"},
        {"sub", "error reading file 'sub': Is a directory (os error 21)"},
        {"bad.json\0x"s, "error reading file 'bad.json\0x': file name contained an unexpected NUL byte"s},
        {"bad.json", "error parsing file 'bad.json': expected value at line 1 column 14"},
    };
    for (const Case& c : cases) {
        const Result<Root> r = load_env_file(literal_for(c.file), env);
        ASSERT_FALSE(r.ok()) << c.file;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().span, Span::input(0));
    }
}

TEST(LoadEnvFileTest, DeepNestingAndInvalidUtf8AreParseErrors) {
    TempDir dir;
    std::string deep = "{\"modules\": [], \"x\": ";
    deep += std::string(100000, '[') + std::string(100000, ']') + "}";
    dir.write("deep.json", deep);
    dir.write("utf8.json",
              "{\"modules\": [{\"name\": \"m\xC3\x28\", \"export\": \"x\", \"functions\": []}]}");
    for (const char* f : {"deep.json", "utf8.json"}) {
        const Result<Root> r = load_env_file(literal_for(f), Environment{dir.str()});
        ASSERT_FALSE(r.ok()) << f;
        EXPECT_EQ(r.error().message.rfind(std::string("error parsing file '") + f + "': ", 0), 0u)
            << r.error().message;
        EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace kem
