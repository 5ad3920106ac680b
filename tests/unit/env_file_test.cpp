// Finding and loading the interface description file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>

#include "lib.hpp"
#include "path.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace kem {
namespace {

using testing::TempDir;

// The span is fixed so that the tests below can check that a load error points back at the
// literal.
PathLiteral literal_for(const std::string& value) { return PathLiteral{Span::input(0), value}; }

constexpr const char* kExample =
    R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [{"name": "a", "type": "U32Val"}], "return": "Void", "min_supported_protocol": 20}]}]})";

// A call that does not abort yields a text that matches no expected message, so the comparison
// fails visibly. Exceptions other than Abort pass through to the test framework.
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
    // An absolute path is returned as it is, even with the variable unset; only a relative one
    // needs the manifest directory.
    EXPECT_EQ(abs_from_rel_to_manifest("/abs/env.json", unset), "/abs/env.json");
    EXPECT_EQ(abs_from_rel_to_manifest("env.json", Environment{std::string("/pkg")}), "/pkg/env.json");
    // A directory that already ends in a slash does not get a second one.
    EXPECT_EQ(abs_from_rel_to_manifest("sub/env.json", Environment{std::string("/pkg/")}),
              "/pkg/sub/env.json");
    EXPECT_EQ(abort_message([&] { abs_from_rel_to_manifest("env.json", unset); }),
              "CARGO_MANIFEST_DIR environment variable is required to be set: NotPresent");
    // The byte FF cannot occur in UTF-8. The message has to show it as the four characters \xFF,
    // hence the doubled backslash in the expected text.
    EXPECT_EQ(
        abort_message([&] { abs_from_rel_to_manifest("env.json", Environment{std::string("/p\xFFq")}); }),
        "CARGO_MANIFEST_DIR environment variable is required to be set: NotUnicode(\"/p\\xFFq\")");
}

TEST(LoadEnvFileTest, ReadsTheExampleByAbsoluteAndRelativePath) {
    TempDir dir;
    const std::string abs = dir.write("env.json", kExample);
    const Result<Root> by_abs = load_env_file(literal_for(abs), Environment{});
    ASSERT_TRUE(by_abs.ok()) << by_abs.error().message;
    // kExample sets only the minimum protocol, 20, so the optional fields on either side of it
    // must come out empty rather than as zero.
    const Root expected{{Module{
        "m", "x", {Function{"_", "f", {Arg{"a", "U32Val"}}, "Void", std::nullopt, 20u, std::nullopt}}}}};
    EXPECT_EQ(by_abs.value(), expected);
    // The same file is now named relative to the directory in the Environment, and must give an
    // equal Root.
    const Result<Root> by_rel = load_env_file(literal_for("env.json"), Environment{dir.str()});
    ASSERT_TRUE(by_rel.ok()) << by_rel.error().message;
    EXPECT_EQ(by_rel.value(), expected);
}

TEST(LoadEnvFileTest, FailuresQuoteThePathAsWrittenAtTheLiteral) {
    TempDir dir;
    // The stray brace is the 14th character: `{` is 1, the quoted key 2 to 10, the colon 11, the
    // space 12 and `[` 13.
    dir.write("bad.json", "{\"modules\": [}");
    dir.write("sub/keep", "");
    const Environment env{dir.str()};
    // The NUL case needs the s suffix on both strings. Without it they would end at the NUL, and
    // the case would name the existing bad.json instead.
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {"missing.json", "error reading file 'missing.json': No such file or directory (os error 2)"},
        {"sub", "error reading file 'sub': Is a directory (os error 21)"},
        {"bad.json\0x"s, "error reading file 'bad.json\0x': file name contained an unexpected NUL byte"s},
        {"bad.json", "error parsing file 'bad.json': expected value at line 1 column 14"},
    };
    // The messages quote the relative name from the literal, not the path it resolves to under the
    // temporary directory.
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
    // The brackets balance and modules is valid, so the nesting depth alone has to cause the
    // error. A parser that recursed without a limit could run out of stack here instead of
    // returning one.
    deep += std::string(100000, '[') + std::string(100000, ']') + "}";
    dir.write("deep.json", deep);
    // C3 opens a two-byte sequence, but 28 is a plain `(` and cannot continue it.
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

// Loads in another thread; should the load hang on a FIFO, a writer is let in
// after a while so that the test fails instead of hanging.
Result<Root> load_without_hanging(const std::string& path) {
    // The lambda holds path by reference, which works because get() below waits for the load
    // before this function returns.
    auto load =
        std::async(std::launch::async, [&] { return load_env_file(literal_for(path), Environment{}); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Opening a FIFO for writing with O_NONBLOCK fails at once if nobody is reading, so this
        // cannot hang either. If a reader is stuck in its open, this releases it, and the close
        // then gives it end of file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return load.get();
}

TEST(LoadEnvFileTest, OnlyRegularFilesAreRead) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = (dir.path() / "socket").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zeroed and the copy leaves out the last byte, so the path stays NUL-terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // Binding is enough to create the socket's file; nothing has to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The links check that the type of the target decides, not that of the link itself. /dev/zero
    // has no end, so a load that tried to read it whole would never finish.
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero-link");
    std::filesystem::create_symlink(fifo, dir.path() / "fifo-link");
    const std::string env = dir.write("env.json", kExample);
    ::chmod(env.c_str(), 0);
    // Permission bits do not stop root, so for root the last case gets an empty path and the loop
    // skips it.
    const bool root = ::geteuid() == 0;  // root reads it anyway

    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "not a regular file but a FIFO"},
        {(dir.path() / "fifo-link").string(), "not a regular file but a FIFO"},
        {"/dev/zero", "not a regular file but a character device"},
        {"/dev/null", "not a regular file but a character device"},
        {(dir.path() / "zero-link").string(), "not a regular file but a character device"},
        {socket_path, "not a regular file but a socket"},
        {dir.str(), "Is a directory (os error 21)"},
        {root ? "" : env, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        if (c.path.empty()) continue;
        const Result<Root> r = load_without_hanging(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message, "error reading file '" + c.path + "': " + c.reason);
        EXPECT_EQ(r.error().span, Span::input(0));
    }
    ::close(sock);
}

TEST(LoadEnvFileTest, FilesAreParsedAsTheyAreRead) {
    TempDir dir;
    // Huge files of NULs are refused at their first byte: reading one whole
    // would not fit in memory.
    for (const std::uint64_t size : {std::uint64_t{3} << 30, std::uint64_t{8} << 40}) {
        // truncate then extends the empty file to 3 GiB or 8 TiB. The added range reads as NULs
        // and normally takes up no disk space.
        const std::string path = dir.write("sparse.json", "");
        if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
            continue;  // too large for this file system
        const Result<Root> r = load_env_file(literal_for(path), Environment{});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "error parsing file '" + path + "': expected value at line 1 column 1");
    }
    // Many chunks of whitespace before a fault: its line and column still count from the start.
    std::string spaced = "{\"modules\":";
    for (int i = 0; i < 100000; ++i) spaced += " \n\t";
    spaced += "  [5]}";
    const std::string far = dir.write("far.json", spaced);
    const Result<Root> bad = load_env_file(literal_for(far), Environment{});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "error parsing file '" + far +
                                       "': invalid type: integer `5`, expected struct Module at line 100001 "
                                       "column 6");
    // And a file of many chunks reads like a short one.
    std::string padded(kExample);
    // The spaces go between two tokens, where JSON ignores them, so the result must equal that of
    // the unpadded file.
    padded.insert(padded.find("\"functions\""), std::string(300000, ' '));
    const Result<Root> good = load_env_file(literal_for(dir.write("padded.json", padded)), Environment{});
    ASSERT_TRUE(good.ok()) << good.error().message;
    const Result<Root> plain = load_env_file(literal_for(dir.write("plain.json", kExample)), Environment{});
    EXPECT_EQ(good.value(), plain.value());
}

TEST(EnvFileTest, AnInvocationReadsItsFileOnceForEveryGenerator) {
    testing::TempDir dir;
    dir.write("env.json", kExample);
    const Environment env{dir.str()};
    const PathLiteral lit = literal_for("env.json");
    const EnvFile file(lit, env);
    EXPECT_EQ(file.loaded_from(), std::nullopt);  // nothing is read before a generator asks
    // Bound as a reference, not copied, so that the address comparison below can show that root()
    // returns the same object again.
    const Result<doc::Root>& first = file.root();
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(file.loaded_from(), dir.str() + "/env.json");
    // Gone afterwards, the file is not read again: every generator gets the same records.
    std::filesystem::remove(dir.path() / "env.json");
    const Result<doc::Root>& again = file.root();
    EXPECT_EQ(&again, &first);
    // The original has been removed, so a fresh copy supplies the records to compare with.
    const std::string copy = dir.write("copy.json", kExample);
    EXPECT_EQ(again->to_owned(), load_env_file(literal_for(copy), Environment{}).value());
    // A failed load is shared the same way, and tracks no file.
    const PathLiteral missing = literal_for("missing.json");
    const EnvFile absent(missing, env);
    ASSERT_FALSE(absent.root().ok());
    // Equal addresses show that the error is kept too, and not produced anew by a second attempt.
    EXPECT_EQ(&absent.root(), &absent.root());
    EXPECT_EQ(absent.loaded_from(), std::nullopt);
}

}  // namespace
}  // namespace kem
