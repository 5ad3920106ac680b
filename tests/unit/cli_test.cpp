// The kavrin-env-macros command, run as a user runs it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"
#include "tokens/printer.hpp"

// Starts the CLI binary as a separate process, once or more per test, and judges it by its exit
// status and by the text it leaves on its two output streams. run_cli is the one path to the
// child: it builds the child's arguments, environment and descriptors, waits for the end with a
// time limit and returns a CliRun. The fixture gives each test its own directory holding a valid
// env.json, and tests add faulty files beside it. The expected statuses form a contract: 0 for
// success, 1 for reported errors, 2 for bad usage, 74 for a failed write of standard output and
// 101 for an abort.
extern char** environ;

namespace kem {
namespace {

using testing::TempDir;

struct CliRun {
    // Stays -1 only when the process could not be started. A finished child gives its exit code,
    // or 128 plus the signal number, so no expected status can match a failed start by accident.
    int status = -1;
    std::string out;
    std::string err;
};

// Where the CLI's standard output goes.
enum class Stdout { File, FullDisk, ClosedPipe };

// Runs the CLI with `args`; `manifest_dir` null means CARGO_MANIFEST_DIR unset.
CliRun run_cli(const std::vector<std::string>& args, const char* manifest_dir,
               const std::string& stdin_text = "", Stdout sink = Stdout::File, const std::string& cwd = "") {
    // The streams go through files of this call's own. With pipes, a child writing more than a
    // pipe holds would block, because this function just waits and reads nothing until the child
    // has ended.
    TempDir io;
    const std::string in = io.write("in", stdin_text);
    const std::string out = (io.path() / "out").string();
    const std::string err = (io.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added, so standard input is opened
    // before the change of directory below.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // The output files and the program itself are looked up after this step. With a `cwd` given,
    // relative paths for them would be resolved in that directory, so they have to be absolute.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int pipe_fds[2] = {-1, -1};
    switch (sink) {
        case Stdout::File:
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case Stdout::FullDisk:
            // Opening /dev/full succeeds and each write to it then fails with ENOSPC, so the child
            // meets the error while writing and not at the start.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
            break;
        case Stdout::ClosedPipe:
            // Nobody will read: the read end is closed before the CLI starts.
            if (::pipe2(pipe_fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
            ::close(pipe_fds[0]);
            // dup2 leaves descriptor 1 without the close-on-exec flag, while both original ends
            // carry it, so the child keeps just its standard output. A write there fails with
            // EPIPE if the CLI ignores or handles SIGPIPE. Under the default action the signal
            // would end it, seen here as 128 + 13 = 141.
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            break;
    }
    // Standard error goes to a real file whatever the sink is, so a test can still read what the
    // CLI says about a failed standard output.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_strings;
    // The test process may itself have been started with CARGO_MANIFEST_DIR set. Dropping it here
    // makes a null `manifest_dir` mean unset in the child too.
    for (char** e = environ; *e; ++e) {
        // rfind with position 0 tests for a prefix. The `=` belongs to it, so a variable whose
        // name merely begins with CARGO_MANIFEST_DIR is kept.
        if (std::string_view(*e).rfind("CARGO_MANIFEST_DIR=", 0) != 0) env_strings.emplace_back(*e);
    }
    if (manifest_dir) env_strings.push_back(std::string("CARGO_MANIFEST_DIR=") + manifest_dir);
    std::vector<char*> envp;
    // The pointers are taken after the last push_back into env_strings. A later one could move the
    // strings and leave these pointers dangling. The same holds for argv_strings below, and both
    // arrays must end in a null pointer.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // By convention argv[0] is the program, so the caller's `args` begin at argv[1].
    std::vector<std::string> argv_strings{KEM_CLI};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    CliRun r;
    if (posix_spawn(&pid, KEM_CLI, &actions, nullptr, argv.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << KEM_CLI;
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed once the child has its own, otherwise each
    // ClosedPipe run would leave a descriptor open in the test process.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    // A run that hangs is ended, so that a hang fails the test instead of the whole suite.
    int wstatus = 0;
    // The steady clock does not jump when the system time is changed, so the limit stays two
    // minutes of real waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // With WNOHANG, waitpid returns 0 as long as the child runs. The short sleep keeps this
    // polling from using a whole processor.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This wait may block, since SIGKILL cannot be caught or ignored. It reaps the child
            // and fills wstatus, so a killed run is reported as 128 + 9 = 137.
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "the CLI did not end; killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Follows the shell's convention. An exit with 2 gives 2, while a crash by SIGSEGV gives 128 +
    // 11 = 139, so a crash never passes for one of the statuses the tests expect.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Binary mode keeps the bytes as written. A file that does not exist reads as an empty string:
    // with the FullDisk and ClosedPipe sinks no "out" file is made, so `out` is empty there
    // whatever the CLI tried to write.
    auto slurp = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// The smallest input that passes through each level: one module, one function, one argument. The
// tests compare against kExampleExpansion, so a change here needs the matching change there.
constexpr const char* kExample =
    R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "f", "args": [{"name": "a", "type": "U32Val"}], "return": "Void", "min_supported_protocol": 20}]}]})";

// Compared as tokens, so its spacing does not matter. The number 20 of the input appears as
// `20u32`, and the names `m`, `x`, `_`, `f` and `a` are carried over.
constexpr const char* kExampleExpansion =
    "#[doc(hidden)] #[macro_export] macro_rules! _call_macro_with_all_host_functions { "
    "{$macro_to_call_back:ident} => { $macro_to_call_back! { mod m \"x\" { { \"_\", 20u32, , fn f(a: U32Val) "
    "-> Void } } } }; } pub use _call_macro_with_all_host_functions as call_macro_with_all_host_functions;";

constexpr const char* kList = "generate_call_macro_with_all_host_functions";
constexpr const char* kMemory = "generate_linear_memory_host_fn_tests";

// The item that ends every expansion that loaded its file.
std::string tracking_item(const std::string& path) {
    // The path goes in between the quotes unescaped, so it must not contain a quote or a
    // backslash.
    return "const _: &[u8] = include_bytes!(\"" + path + "\");";
}

// googletest constructs a new fixture object for each test, so files written by one test are not
// seen through dir_ by another, and names such as syntax.json can be used again with other
// contents.
class CliTest : public ::testing::Test {
protected:
    // Built at run time because the directory differs from test to test. The input names just
    // env.json, so the match also proves that the CLI puts the manifest directory in front of a
    // relative path.
    std::string example_expansion() const {
        return std::string(kExampleExpansion) + " " + tracking_item(dir_.str() + "/env.json");
    }
    void SetUp() override { dir_.write("env.json", kExample); }
    TempDir dir_;
};

TEST_F(CliTest, ExpandsTheExampleToTheDocumentedTokens) {
    // Both layouts are held to the same expected text. Comparing tokens rather than bytes allows
    // them to differ in white space alone.
    for (const bool compact : {false, true}) {
        std::vector<std::string> args{"expand", "--manifest-dir", dir_.str()};
        if (compact) args.push_back("--compact");
        args.insert(args.end(), {kList, "\"env.json\""});
        const CliRun r = run_cli(args, nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(testing::code_tokens(r.out), testing::code_tokens(example_expansion())) << r.out;
    }
}

TEST_F(CliTest, ExpandsTheMetaConstsAlikeOnEveryRun) {
    // The protocol version fills the upper 32 bits and the pre-release version the lower: 21 *
    // 4294967296 + 0 = 90194313216. The byte string holds a zero word, then the two numbers as
    // big-endian words, where 21 is 0x15.
    constexpr const char* kPlain =
        R"(pub const INTERFACE_VERSION: u64 = 90194313216u64;
           pub const XDR: [u8; 12usize] = *b"\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00\x00";)";
    // 0x15, 0b1_0101 and 21u32 all spell 21, so they must give the same constants. The last case
    // fills the lower half with its largest value: 90194313216 + 4294967295 = 94489280511, which
    // leaves the upper half at 21.
    const struct {
        const char* input;
        const char* expansion;
    } cases[] = {
        {"ledger_protocol_version: 21, pre_release_version: 0,", kPlain},
        {"ledger_protocol_version: 0x15, pre_release_version: 0,", kPlain},
        {"ledger_protocol_version: 0b1_0101, pre_release_version: 0,", kPlain},
        {"ledger_protocol_version: 21u32, pre_release_version: 0,", kPlain},
        {"ledger_protocol_version: 21, pre_release_version: 4294967295,",
         R"(pub const INTERFACE_VERSION: u64 = 94489280511u64;
            pub const XDR: [u8; 12usize] = *b"\x00\x00\x00\x00\x00\x00\x00\x15\xFF\xFF\xFF\xFF";)"},
    };
    for (const auto& c : cases) {
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.input) + (compact ? " --compact" : ""));
            std::vector<std::string> args{"expand"};
            if (compact) args.push_back("--compact");
            args.insert(args.end(), {"generate_env_meta_consts", c.input});
            const CliRun first = run_cli(args, nullptr);
            const CliRun second = run_cli(args, nullptr);
            ASSERT_EQ(first.status, 0) << first.err;
            EXPECT_EQ(first.err, "");
            EXPECT_EQ(testing::code_tokens(first.out), testing::code_tokens(c.expansion)) << first.out;
            EXPECT_EQ(second.status, 0);
            // The two runs are compared byte for byte, so a difference in layout that the token
            // comparison above ignores would fail here.
            EXPECT_EQ(second.out, first.out);
        }
    }
}

// Leaving the input argument out and giving `-` both mean standard input. The trailing newline in
// the first run must not count as input, and the second run shows that a raw string literal is
// accepted as the path.
TEST_F(CliTest, ReadsInputFromStdinAndTheManifestDirFromTheEnvironment) {
    const CliRun r = run_cli({"expand", kList}, dir_.str().c_str(), "\"env.json\"\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::code_tokens(r.out), testing::code_tokens(example_expansion()));
    const CliRun dash = run_cli({"expand", kList, "-"}, dir_.str().c_str(), "r\"env.json\"");
    EXPECT_EQ(dash.status, 0) << dash.err;
}

TEST_F(CliTest, CompileErrorsKeepTheirTokensAndPointIntoTheInput) {
    // Locations are line and column, both counted from 1. In `"env.json",` the literal takes
    // columns 1 to 10, so the stray comma is at 1:11. Where the input ends too early there is no
    // token to point at, and the macro invocation is named instead. The number
    // 1_8446744073709551616 is 2^64, one more than a u64 can hold.
    struct Case {
        std::string macro;
        std::string input;
        std::string message;
        std::string location;
    } cases[] = {
        {kList, "\"missing.json\"",
         "error reading file 'missing.json': No such file or directory (os error 2)", "<input>:1:1"},
        {kList, "\"env.json\",", "unexpected token", "<input>:1:11"},
        {kList, "  b\"env.json\"", "expected string literal", "<input>:1:3"},
        {kList, "", "unexpected end of input, expected string literal", "<input>: at the macro invocation"},
        {kMemory, "\"missing.json\"",
         "error reading file 'missing.json': No such file or directory (os error 2)", "<input>:1:1"},
        {"generate_env_meta_consts", "ledger_protocol_version: 21,\n  pre_release_version: 0",
         "unexpected end of input, expected `,`", "<input>: at the macro invocation"},
        {"generate_env_meta_consts", "ledger_protocol_version: 21,\n  pre_release_version; 0,",
         "expected `:`", "<input>:2:22"},
        {"generate_env_meta_consts", "ledger_protocol_version: 1_8446744073709551616,",
         "number too large to fit in target type", "<input>:1:26"},
        {"generate_env_meta_consts", "ledger_protocol_version: -21,", "invalid digit found in string",
         "<input>:1:27"},
        {"generate_env_meta_consts", "ledger_protocol_version: x,", "expected integer literal",
         "<input>:1:26"},
        {"generate_env_meta_consts", "  match: 21,", "expected identifier, found keyword `match`",
         "<input>:1:3"},
        {"generate_env_meta_consts", "ledger_protocol_version: 21, pre_release_version: 0,;",
         "unexpected token", "<input>:1:53"},
        // The file's faults, each at the path literal.
        {kList, " \"syntax.json\"",
         "error parsing file 'syntax.json': EOF while parsing an object at line 1 column 14", "<input>:1:2"},
        {kList, "\"type.json\"",
         "error parsing file 'type.json': invalid type: string \"f\", expected struct Function at line 1 "
         "column 59",
         "<input>:1:1"},
        {kList, "\"missing-field.json\"",
         "error parsing file 'missing-field.json': missing field `export` at line 1 column 43",
         "<input>:1:1"},
        {kList, "\"duplicate.json\"",
         "error parsing file 'duplicate.json': duplicate field `name` at line 1 column 34", "<input>:1:1"},
        {kList, "\"short.json\"",
         "error parsing file 'short.json': invalid length 2, expected struct Module with 3 elements at line "
         "1 column 23",
         "<input>:1:1"},
        {kList, "\"range.json\"",
         "error parsing file 'range.json': invalid value: integer `4294967296`, expected u32 at line 3 "
         "column 40",
         "<input>:1:1"},
    };
    // The columns in these messages count within the JSON file, not within the macro input. This
    // text has 14 characters and stops before the outer brace, hence the end of file at column 14.
    dir_.write("syntax.json", "{\"modules\": []");
    dir_.write("type.json", R"({"modules": [{"name": "m", "export": "x", "functions": ["f"]}]})");
    // A missing field can be known only when the object closes, so the report names column 43, the
    // inner closing brace, and not the place where `export` might have stood.
    dir_.write("missing-field.json", R"({"modules": [{"name": "m", "functions": []}]})");
    dir_.write("duplicate.json", R"({"modules": [{"name": "m", "name": "n"}]})");
    // A module may also be written as an array of its three fields. Two elements are too few,
    // noticed at the closing bracket in column 23.
    dir_.write("short.json", R"({"modules": [["m", "x"]]})");
    // 4294967296 is 2^32, one more than a u32 can hold. The text is spread over three lines so
    // that the reported line number is tested as well.
    dir_.write("range.json",
               "{\"modules\": [{\"name\": \"m\", \"export\": \"x\", \"functions\": [\n"
               "  {\"export\": \"_\", \"name\": \"f\", \"args\": [], \"return\": \"Void\",\n"
               "   \"max_supported_protocol\": 4294967296}]}]}");
    for (const Case& c : cases) {
        const CliRun r = run_cli({"expand", "--manifest-dir", dir_.str(), c.macro, c.input}, nullptr);
        EXPECT_EQ(r.status, 1) << c.input << "\n" << r.err;
        // The message and its location are matched as one piece, so a right message at a wrong
        // place fails. Text before and after it is allowed.
        EXPECT_NE(r.err.find("error: " + c.message + "\n --> " + c.location), std::string::npos)
            << c.input << "\n"
            << r.err;
        // Besides the report on standard error, the expansion itself has to carry the error, so
        // that code including the output fails to compile.
        EXPECT_NE(r.out.find("compile_error"), std::string::npos) << r.out;
    }
}

// An abort differs from a compile error in two ways checked below: the status is 101 instead of 1,
// and standard output stays empty instead of carrying a compile_error.
TEST_F(CliTest, AbortsExitLikeAPanickingMacro) {
    dir_.write(
        "badname.json",
        R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_", "name": "not valid",)"
        R"( "args": [], "return": "Void"}]}]})");
    // The rejected identifier is not the bare name but the one built from it, with
    // `wasm_module_calling_` in front, and that is what the message has to quote.
    dir_.write("badmemory.json", R"({"modules": [{"name": "m", "export": "x", "functions": [{"export": "_",)"
                                 R"( "name": "bad name_linear_memory", "args": [], "return": "Void"}]}]})");
    struct Case {
        std::string macro;
        std::string input;
        // Serves as a flag: null leaves the variable unset, and anything else, such as "DIR",
        // stands for the fixture's directory. The string itself is not passed on.
        const char* manifest_dir;
        std::string message;
    } cases[] = {
        {kList, "\"env.json\"", nullptr,
         "CARGO_MANIFEST_DIR environment variable is required to be set: NotPresent"},
        {kList, "\"badname.json\"", "DIR", "`\"not valid\"` is not a valid identifier"},
        {kMemory, "\"badmemory.json\"", "DIR",
         "`\"wasm_module_calling_bad name_linear_memory\"` is not a valid identifier"},
        {"generate_env_meta_consts", "ledger_protocol_version: 22, pre_release_version: 0,", nullptr,
         "right: 21"},
        {"generate_env_meta_consts", "pre_release_version: 0, ledger_protocol_version: 21,", nullptr,
         "left: \"pre_release_version\"\n right: \"ledger_protocol_version\""},
        {"generate_env_meta_consts", "ledger_protocol_version: 21, pre_release_version: 4294967296,", nullptr,
         "assertion failed: pre <= 0xffff_ffff"},
        {"generate_env_meta_consts", "ledger_protocol_version: 0x1_0000_0000, pre_release_version: 0,",
         nullptr, "assertion failed: proto <= 0xffff_ffff"},
    };
    // The two values 4294967296 and 0x1_0000_0000 are one above the 32-bit limit. The second is
    // also not 21, so its expected message fixes an order: the range is checked before the version
    // is compared with 21.
    for (const Case& c : cases) {
        const std::string dir = dir_.str();
        const CliRun r = run_cli({"expand", c.macro, c.input}, c.manifest_dir ? dir.c_str() : nullptr);
        EXPECT_EQ(r.status, 101) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A manifest directory that is not UTF-8 is refused with its bytes shown.
    const CliRun latin1 =
        run_cli({"expand", "--manifest-dir", "/tmp/caf\xE9", kList, "\"env.json\""}, nullptr);
    // The byte 0xE9 opens a three-byte sequence in UTF-8 and nothing follows it here, so the path
    // is not valid UTF-8. The message must show it escaped as \xE9.
    EXPECT_EQ(latin1.status, 101);
    EXPECT_NE(latin1.err.find("CARGO_MANIFEST_DIR environment variable is required to be set: "
                              "NotUnicode(\"/tmp/caf\\xE9\")"),
              std::string::npos)
        << latin1.err;
    // An absolute path needs no manifest directory.
    const CliRun abs = run_cli({"expand", kList, "\"" + dir_.str() + "/env.json\""}, nullptr);
    EXPECT_EQ(abs.status, 0) << abs.err;
}

// Covers three outcomes for this macro: an expansion, a compile error with status 1 for a file
// that cannot be read or parsed, and an abort with 101 for a type name that cannot become an
// identifier.
TEST_F(CliTest, ExpressionSynthesizerExpandsOrFailsAsTheUserIsTold) {
    constexpr const char* kSynth = "generate_synth_wasm_expr_type";
    const CliRun ok = run_cli({"expand", "--manifest-dir", dir_.str(), kSynth, "\"env.json\""}, nullptr);
    ASSERT_EQ(ok.status, 0) << ok.err;
    const TokenStream out = testing::code_tokens(ok.out);
    const TokenStream head = testing::code_tokens("use arbitrary::Arbitrary;");
    // Has to be an ASSERT: with fewer tokens than `head`, the iterator range in the next check
    // would run past the end of `out`.
    ASSERT_GE(out.size(), head.size());
    EXPECT_EQ(TokenStream(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    // Searches the raw text, so spacing counts here. The names come from kExample: its function f
    // is called with its argument a.
    EXPECT_NE(ok.out.find("_func_emitter.f(a);"), std::string::npos) << ok.out;

    // Unlike an input that ends early, this one has a wrong character: the brace in column 14
    // stands where a value or a closing bracket must come.
    dir_.write("syntax.json", "{\"modules\": [}");
    struct Failure {
        std::string input;
        std::string message;
        std::string location;
    } failures[] = {
        {" \"missing.json\"", "error reading file 'missing.json': No such file or directory (os error 2)",
         "<input>:1:2"},
        {"\"syntax.json\"", "error parsing file 'syntax.json': expected value at line 1 column 14",
         "<input>:1:1"},
    };
    for (const Failure& f : failures) {
        const CliRun r = run_cli({"expand", "--manifest-dir", dir_.str(), kSynth, f.input}, nullptr);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("error: " + f.message + "\n --> " + f.location), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("compile_error"), std::string::npos) << r.out;
    }

    // A type name that makes no identifier aborts: nothing on standard output.
    const std::pair<const char*, const char*> bad_types[] = {{"U32 Val", "ExprU32 Val"},
                                                             {"env::Val", "Exprenv::Val"}};
    // Each type is prefixed with `Expr` before it is checked, so the message quotes `ExprU32 Val`
    // and not `U32 Val`. Both rounds overwrite the same bad.json, which works because each run has
    // ended before the next file is written.
    for (const auto& [type, rejected] : bad_types) {
        dir_.write("bad.json", std::string(R"({"modules": [{"name": "m", "export": "x", "functions": [)") +
                                   R"({"export": "_", "name": "f", "args": [{"name": "a", "type": ")" + type +
                                   R"("}], "return": "Void"}]}]})");
        const CliRun r = run_cli({"expand", "--manifest-dir", dir_.str(), kSynth, "\"bad.json\""}, nullptr);
        EXPECT_EQ(r.status, 101) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string("`\"") + rejected + "\"` is not a valid identifier"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(CliTest, ExpressionSynthesizerGivesTheSameBytesForTheDemoOnEveryRun) {
    // __FILE__ is the path as it was given to the compiler. If that was relative, the demo is
    // found only when the test runs in the matching directory.
    const std::string demo = (std::filesystem::path(__FILE__).parent_path() / "../../examples/demo").string();
    const std::vector<std::string> args{"expand", "--manifest-dir", demo, "generate_synth_wasm_expr_type",
                                        "\"env.json\""};
    // Two processes are compared rather than two calls in one, so an order that depends on
    // addresses or on a per-process seed can show up as a difference.
    const CliRun a = run_cli(args, nullptr);
    const CliRun b = run_cli(args, nullptr);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("pub enum ExprVal"), std::string::npos);
}

TEST_F(CliTest, BadUsageExitsWithTwo) {
    // The CLI must refuse each of these before doing any work: no command, a misspelt command, no
    // macro, an unknown macro, an option without its value, an unknown option and one argument too
    // many. A macro without input is not among them, since the input then comes from standard
    // input.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"expnad", kList, "\"env.json\""},
        {"expand"},
        {"expand", "generate_everything", "\"env.json\""},
        {"expand", "--manifest-dir"},
        {"expand", "--verbose", kList, "\"env.json\""},
        {"expand", kList, "\"env.json\"", "extra"},
    };
    for (const auto& args : cases) {
        const CliRun r = run_cli(args, nullptr);
        // The first case has no arguments at all, so args[0] must not be read for it.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    // Help that was asked for is a success and goes to standard output, while the usage errors
    // above leave that stream empty.
    const CliRun help = run_cli({"--help"}, nullptr);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("generate_linear_memory_host_fn_tests"), std::string::npos);
}

TEST_F(CliTest, InputThatDoesNotLexIsACompileError) {
    const CliRun r = run_cli({"expand", kList, "(\"env.json\""}, dir_.str().c_str());
    EXPECT_EQ(r.status, 1);
    // Input that cannot be split into tokens yields no expansion at all, not even a compile_error,
    // unlike input that is split but then refused.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("error: unclosed delimiter"), std::string::npos) << r.err;
}

TEST_F(CliTest, HostileFilesGiveParseErrorsNotCrashes) {
    // The nesting sits under a key outside the interface format. Even a value that is going to be
    // ignored has to be walked to find its end, so 100000 levels must end in a parse error and not
    // in an exhausted stack.
    std::string deep =
        "{\"modules\": [], \"skip\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    dir_.write("deep.json", deep);
    // The lone byte 0xE9 is followed by a quote, which cannot continue a UTF-8 sequence, so the
    // name is not valid text.
    dir_.write("latin1.json",
               "{\"modules\": [{\"name\": \"caf\xE9\", \"export\": \"x\", \"functions\": []}]}");
    for (const char* f : {"deep.json", "latin1.json"}) {
        const CliRun r =
            run_cli({"expand", "--manifest-dir", dir_.str(), kList, std::string("\"") + f + "\""}, nullptr);
        EXPECT_EQ(r.status, 1) << f << r.err;
        EXPECT_NE(r.err.find(std::string("error: error parsing file '") + f + "': "), std::string::npos)
            << r.err;
    }
}

TEST_F(CliTest, DeeplyNestedInputIsACompileErrorNotACrash) {
    constexpr std::size_t kDepth = 2000000;
    // The delimiters balance, so lexing succeeds and the error has to come from the macro's own
    // parser at the first token. The 4000000 bytes go through standard input because Linux limits
    // the length of a single argument far below that.
    const std::string input = std::string(kDepth, '(') + std::string(kDepth, ')');
    const struct {
        const char* macro;
        const char* message;
    } cases[] = {{kList, "expected string literal"}, {"generate_env_meta_consts", "expected identifier"}};
    for (const auto& c : cases) {
        const CliRun r = run_cli({"expand", c.macro}, nullptr, input);
        EXPECT_EQ(r.status, 1) << c.macro;
        // Position 0 requires the report to be the very first thing on standard error. On failure
        // the output is cut to 200 characters, since it may repeat the huge input.
        EXPECT_EQ(r.err.rfind(std::string("error: ") + c.message + "\n --> <stdin>:1:1\n", 0), 0u)
            << r.err.substr(0, 200);
        EXPECT_NE(r.out.find("compile_error"), std::string::npos) << r.out.substr(0, 200);
    }
}

TEST_F(CliTest, FilesThatAreNoInterfaceFilesEndAtOnce) {
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A CLI
    // that opened it that way would hang until run_cli kills it.
    const std::string fifo = (dir_.path() / "fifo.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir_.write("sparse.json", "");
    // Makes the file 3 * 2^30 = 3221225472 bytes long without writing data, and the hole reads as
    // zero bytes. The very first byte is then no JSON value, hence column 1. The shift is done in
    // off_t because the result does not fit in a 32-bit int.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"fifo.json", "error reading file 'fifo.json': not a regular file but a FIFO"},
        {"/dev/zero", "error reading file '/dev/zero': not a regular file but a character device"},
        {"sparse.json", "error parsing file 'sparse.json': expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        const CliRun r =
            run_cli({"expand", "--manifest-dir", dir_.str(), kList, "\"" + c.file + "\""}, nullptr);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err.rfind("error: " + c.message + "\n", 0), 0u) << r.err;
    }
}

TEST_F(CliTest, SameOutputOnEveryRun) {
    const CliRun a = run_cli({"expand", "--manifest-dir", dir_.str(), kList, "\"env.json\""}, nullptr);
    const CliRun b = run_cli({"expand", "--manifest-dir", dir_.str(), kList, "\"env.json\""}, nullptr);
    EXPECT_EQ(a.out, b.out);
    // Two runs that both print nothing would also compare equal, so the output must not be empty.
    EXPECT_FALSE(a.out.empty());
}

TEST_F(CliTest, LinearMemoryTestsFollowTheCompileErrorOfAMissingFile) {
    const CliRun r = run_cli({"expand", "--manifest-dir", dir_.str(), kMemory, "\"missing.json\""}, nullptr);
    EXPECT_EQ(r.status, 1);
    const std::size_t error = r.out.find("compile_error");
    const std::size_t first = r.out.find("fn test_calling_map_new_from_linear_memory_with_good_slices_ok");
    const std::size_t last = r.out.find("fn test_calling_symbol_copy_to_linear_memory_with_bytes_length_oob");
    // find returns npos, the largest size_t, when it finds nothing, so this check alone would pass
    // with `first` missing. The three checks together prove that all texts are there: `last` is
    // not npos, `first` is smaller than `last`, and `error` is smaller than `first`.
    EXPECT_LT(error, first) << r.out;
    EXPECT_LT(first, last) << r.out;
    EXPECT_NE(last, std::string::npos) << r.out;
}

TEST_F(CliTest, DemoLinearMemoryExpansionIsTheSameOnEveryRun) {
    // Two steps up from tests/fixtures is the root of the source tree. A trailing slash in
    // KEM_FIXTURES would use up one of the steps and lead to tests/examples/demo instead.
    const std::string demo =
        (std::filesystem::path(KEM_FIXTURES).parent_path().parent_path() / "examples" / "demo").string();
    for (const bool compact : {false, true}) {
        std::vector<std::string> args{"expand", "--manifest-dir", demo};
        if (compact) args.push_back("--compact");
        args.insert(args.end(), {kMemory, "\"env.json\""});
        const CliRun a = run_cli(args, nullptr);
        const CliRun b = run_cli(args, nullptr);
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_NE(a.out.find("fn wasm_module_calling_symbol_index_in_linear_memory"), std::string::npos);
    }
}

TEST_F(CliTest, DispatchTestsOfTheDemoFileAreTheSameOnEveryRun) {
    // KEM_FIXTURES is tests/fixtures of the source tree.
    const std::string demo =
        (std::filesystem::path(KEM_FIXTURES).parent_path().parent_path() / "examples" / "demo").string();
    const std::vector<std::string> args = {"expand", "--manifest-dir", demo,
                                           "generate_synth_dispatch_host_fn_tests", "\"env.json\""};
    const CliRun a = run_cli(args, nullptr);
    const CliRun b = run_cli(args, nullptr);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    // The demo's file chooses one function for several types.
    EXPECT_NE(a.out.find("fn dispatch_with_wrong_arg_type_echo_all_scalars_Void()"), std::string::npos);
}

TEST_F(CliTest, DispatchTestsReportTheMissingFileOncePerSegment) {
    const CliRun r = run_cli(
        {"expand", "--manifest-dir", dir_.str(), "generate_synth_dispatch_host_fn_tests", "\"missing.json\""},
        nullptr);
    EXPECT_EQ(r.status, 1);
    // The location is part of the searched text, so a report that names the file but points
    // elsewhere is not counted.
    const std::string report =
        "error: error reading file 'missing.json': No such file or directory (os error 2)\n --> <input>:1:1";
    std::size_t found = 0;
    // Each search resumes one character after the last match, so that match is not found again,
    // and the loop ends when find returns npos.
    for (std::size_t at = r.err.find(report); at != std::string::npos; at = r.err.find(report, at + 1))
        ++found;
    EXPECT_EQ(found, 3u) << r.err;
}

TEST_F(CliTest, CheckReportsEveryFileAndExitsByWhatItFound) {
    const std::string clean = dir_.write("clean.json", kExample);
    const std::string faulty =
        dir_.write("faulty.json",
                   "{\"modules\": [{\"name\": \"m\", \"export\": \"x\", \"functions\": [\n"
                   "  {\"export\": \"0\", \"name\": \"get ledger\", \"args\": [], \"return\": \"Void\",\n"
                   "   \"min_suported_protocol\": 20}]}]}");
    const std::string warned = dir_.write(
        "warned.json", R"({"modules": [{"name": "m", "export": "x", "comment": "", "functions": []}]})");
    dir_.write("-dashed.json", kExample);
    const std::string missing = dir_.str() + "/missing.json";
    const std::string faulty_lines =
        faulty + ":2:14: error: unexpected host function export-name in '" + faulty +
        "': m.get ledger uses '0' but expected '_'\n" + faulty +
        ":2:27: error: `\"get ledger\"` is not a valid identifier\n" + faulty +
        ":3:4: warning: unknown field `min_suported_protocol` is ignored; did you mean "
        "`min_supported_protocol`?\n";
    // A field with no similar known name gets no suggestion, in contrast to
    // `min_suported_protocol` above.
    const std::string warned_lines = warned + ":1:43: warning: unknown field `comment` is ignored\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"check", clean}, 0, ""},
        {{"check", faulty}, 1, faulty_lines},
        {{"check", warned}, 0, warned_lines},
        {{"check", "--deny-warnings", warned}, 1, warned_lines},
        {{"check", "--deny-warnings", clean}, 0, ""},
        // Every file, in the order given; one that cannot be read is an error.
        {{"check", warned, missing, clean, faulty},
         1,
         warned_lines + missing + ": error: error reading file '" + missing +
             "': No such file or directory (os error 2)\n" + faulty_lines},
        {{"check", "-"}, 1, "<stdin>:1:1: error: EOF while parsing a value\n"},
    };
    // What `check` finds is its result, so it goes to standard output and standard error stays
    // empty, even for a file that cannot be read. Warnings alone give 0, or 1 with
    // --deny-warnings. In the case with four files, the missing one does not stop the files after
    // it.
    for (const Case& c : cases) {
        const CliRun r = run_cli(c.args, nullptr);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    const CliRun from_stdin = run_cli({"check", "-"}, nullptr, kExample);
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.out;
    // A relative name is the working directory's; `--` lets one begin with `-`.
    const CliRun dashed_name =
        run_cli({"check", "--", "-dashed.json"}, nullptr, "", Stdout::File, dir_.str());
    EXPECT_EQ(dashed_name.status, 0) << dashed_name.out;
    EXPECT_EQ(dashed_name.out, "");
}

TEST_F(CliTest, CheckUsageErrors) {
    // The first list spells out its type because the loop deduces the element type from it, which
    // bare braces cannot supply. In the last case `--` ends the options and leaves no file name,
    // which is the same error as giving none.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check"},
                                                 {"check", "--deny-warnings"},
                                                 {"check", "--strict", "env.json"},
                                                 {"check", "--"}}) {
        const CliRun r = run_cli(args, nullptr);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
    // Without it, `-1` is taken for an option.
    const CliRun option = run_cli({"expand", "generate_env_meta_consts", "-1"}, nullptr);
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("unknown option -1"), std::string::npos) << option.err;
    const CliRun input = run_cli({"expand", "generate_env_meta_consts", "--", "-1"}, nullptr);
    // After `--` the same text is macro input. It gets as far as the parser, so the status changes
    // from 2, bad usage, to 1, a compile error.
    EXPECT_EQ(input.status, 1) << input.err;
    EXPECT_NE(input.err.find("error: expected identifier\n --> <input>:1:1"), std::string::npos) << input.err;
    const CliRun before_macro =
        run_cli({"expand", "--manifest-dir", dir_.str(), "--", kList, "\"env.json\""}, nullptr);
    // `--` may also stand before the macro name, and an option given ahead of it still takes
    // effect.
    EXPECT_EQ(before_macro.status, 0) << before_macro.err;
    EXPECT_EQ(testing::code_tokens(before_macro.out), testing::code_tokens(example_expansion()));
}

TEST_F(CliTest, MissingManifestDirGetsAHintNamingTheOption) {
    constexpr std::string_view kHint = "--manifest-dir DIR";
    const CliRun r = run_cli({"expand", kList, "\"env.json\""}, nullptr);
    EXPECT_EQ(r.status, 101);
    const std::size_t message =
        r.err.find("CARGO_MANIFEST_DIR environment variable is required to be set: NotPresent\n");
    ASSERT_NE(message, std::string::npos) << r.err;
    // The search starts at the message, so the hint has to come after it and not merely somewhere
    // in the output.
    EXPECT_NE(r.err.find(kHint, message), std::string::npos) << r.err;
    // Where a directory was given, it is not the advice.
    const CliRun latin1 =
        run_cli({"expand", "--manifest-dir", "/tmp/caf\xE9", kList, "\"env.json\""}, nullptr);
    EXPECT_EQ(latin1.status, 101);
    // The hint is about an option that was left out. Here the option was used and its value is at
    // fault, so the hint would mislead.
    EXPECT_EQ(latin1.err.find(kHint), std::string::npos) << latin1.err;
}

TEST_F(CliTest, AFailedWriteOfStandardOutputHasItsOwnStatus) {
    dir_.write("warned.json",
               R"({"modules": [{"name": "m", "export": "x", "comment": "", "functions": []}]})");
    // Each command here has something to print and would otherwise end with 0. For `check` that
    // takes a file with a warning, since a clean file prints nothing and no write would fail.
    struct Case {
        std::vector<std::string> args;
        Stdout sink;
        std::string reason;
    } cases[] = {
        {{"expand", "--manifest-dir", dir_.str(), kList, "\"env.json\""},
         Stdout::FullDisk,
         "No space left on device (os error 28)"},
        {{"expand", "--manifest-dir", dir_.str(), kList, "\"env.json\""},
         Stdout::ClosedPipe,
         "Broken pipe (os error 32)"},
        {{"check", dir_.str() + "/warned.json"}, Stdout::FullDisk, "No space left on device (os error 28)"},
        {{"check", dir_.str() + "/warned.json"}, Stdout::ClosedPipe, "Broken pipe (os error 32)"},
        {{"--help"}, Stdout::FullDisk, "No space left on device (os error 28)"},
    };
    for (const Case& c : cases) {
        const CliRun r = run_cli(c.args, nullptr, "", c.sink);
        EXPECT_EQ(r.status, 74) << c.args[0] << "\n" << r.err;
        // Compared as a whole, so the failed write must be reported once and nothing else may be
        // on standard error.
        EXPECT_EQ(r.err, "error: cannot write to standard output: " + c.reason + "\n");
    }
    // A compile error is still reported, besides the failed write.
    const CliRun both = run_cli({"expand", "--manifest-dir", dir_.str(), kList, "\"missing.json\""}, nullptr,
                                "", Stdout::FullDisk);
    // The failed write takes precedence: the missing file alone would give status 1, yet 74 is
    // returned, and the compile error shows in the text alone.
    EXPECT_EQ(both.status, 74);
    EXPECT_NE(both.err.find("error: error reading file 'missing.json'"), std::string::npos) << both.err;
    // Nothing to write, nothing to fail.
    const CliRun quiet = run_cli({"check", dir_.str() + "/env.json"}, nullptr, "", Stdout::FullDisk);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
}

}  // namespace
}  // namespace kem
