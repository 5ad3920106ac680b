// Several expansions at once, as rust-analyzer's proc-macro server runs them:
// every thread must get exactly the bytes that a run on its own gets.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ffi.h"
#include "lib.hpp"
#include "test_support.hpp"

namespace kem {
namespace {

using testing::TempDir;

// The load is kThreads * kRounds passes over the job list: with the 23 jobs built below, 8 * 4 *
// 23 = 736 answers are compared. The test's name spells out the thread count.
constexpr std::size_t kThreads = 8;
constexpr std::size_t kRounds = 4;

// One invocation through the C ABI: the macro number and its input tokens as
// the adapter flattens them (pre-order; the texts live in `tokens`).
struct Job {
    std::uint32_t macro;
    // The records point into these texts, so the tokens have to stay alive and in place for as
    // long as the records are read. The records of a copied Job would still point at the
    // original's texts.
    TokenStream tokens;
    std::vector<kem_token> records;
};

// Walks the tree with its own stack instead of recursion, so deep nesting costs heap and not call
// stack. For `a (b ,) c` it writes a, the group, b, the comma and c. When the group at record 1
// closes, out holds 4 records, so its len becomes 4 - 1 - 1 = 2.
void flatten(const TokenStream& ts, std::vector<kem_token>& out) {
    struct Frame {
        const TokenStream* stream;
        std::size_t next;
        std::size_t record;  // the group's own record, or none at the top
    };
    constexpr std::size_t kTop = static_cast<std::size_t>(-1);
    std::vector<Frame> stack{{&ts, 0, kTop}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.stream->size()) {
            // A group's length counts all its descendants, nested groups included, so it is known
            // only once its stream is used up.
            if (f.record != kTop) out[f.record].len = static_cast<std::uint32_t>(out.size() - f.record - 1);
            stack.pop_back();
            continue;
        }
        const TokenTree& t = (*f.stream)[f.next++];
        kem_token r{t.text.data(), t.text.size(), 0, KEM_IDENT, KEM_ALONE, KEM_NONE};
        switch (t.kind) {
            case TokenTree::Kind::Ident:
                break;
            case TokenTree::Kind::Punct:
                r.kind = KEM_PUNCT;
                r.spacing = t.spacing == Spacing::Joint ? KEM_JOINT : KEM_ALONE;
                break;
            case TokenTree::Kind::Literal:
                r.kind = KEM_LITERAL;
                break;
            case TokenTree::Kind::Group:
                // A group has no text of its own. Its len stays 0 until its frame is popped, and
                // the cast needs the delimiter enum to have the same values as the KEM_ constants.
                r = kem_token{nullptr, 0, 0, KEM_GROUP, KEM_ALONE, static_cast<std::uint8_t>(t.delimiter)};
                break;
        }
        out.push_back(r);
        // The push may move the stack's storage and leave f dangling, so f must not be used after
        // it. The group is remembered by index because out may move as well.
        if (t.is_group()) stack.push_back({&t.stream, 0, out.size() - 1});
    }
}

Job job(std::uint32_t macro, std::string_view input) {
    // The tokens are stored in the Job before they are flattened, so the records refer to the
    // member and not to a temporary.
    Job j{macro, testing::input_tokens(input), {}};
    flatten(j.tokens, j.records);
    return j;
}

// Everything the adapter reads of an answer, as bytes.
std::string answer(const Job& j) {
    kem_expansion* e = kem_expand(j.macro, j.records.data(), j.records.size());
    std::string out;
    const char* message = nullptr;
    std::size_t len = 0;
    if (kem_expansion_aborted(e, &message, &len)) {
        out = "abort: " + std::string(message, len);
    } else {
        // Kind, span and text all go into the string, so a difference in one of them makes the
        // comparison fail.
        for (std::size_t i = 0; i < kem_expansion_segment_count(e); ++i) {
            const kem_segment s = kem_expansion_segment(e, i);
            out += std::to_string(s.kind) + " at " + std::to_string(s.span) + ": ";
            out.append(s.text, s.text_len);
            out += '\n';
        }
    }
    // Freed last, after the message or the segment texts have been copied into out.
    kem_expansion_free(e);
    return out;
}

TEST(Concurrency, EveryMacroGivesTheSameBytesOnEightThreadsAtOnce) {
    TempDir dir;
    const auto quoted = [&](const std::string& name, const std::string& content) {
        return "\"" + dir.write(name, content) + "\"";
    };
    const std::string env = quoted("env.json", "{\"modules\": [" + testing::module_json("big", "b", 600) +
                                                   ", " + testing::module_json("small", "s", 3) + "]}");
    const std::string broken = quoted("broken.json", R"({"modules": [{"name": "m", "export": 5}]})");
    const std::string bad_name =
        quoted("bad-name.json", R"({"modules": [{"name": "no name", "export": "x", "functions": []}]})");
    const std::string missing = "\"" + (dir.path() / "missing.json").string() + "\"";

    std::vector<Job> jobs;
    jobs.push_back(job(0, "ledger_protocol_version: 21, pre_release_version: 0,"));
    jobs.push_back(job(0, "ledger_protocol_version: 22, pre_release_version: 0,"));
    jobs.push_back(job(0, "ledger_protocol_version: 21 pre_release_version: 0,"));
    // These jobs follow the three of macro 0, five for each macro, so env is job 3, 8, 13 and 18.
    // The check of alone[3] below relies on that order.
    for (std::uint32_t m = 1; m < 5; ++m) {
        for (const std::string& input : {env, broken, bad_name, missing, env + ","})
            jobs.push_back(job(m, input));
    }

    // The reference answers are made one after another before a thread exists.
    std::vector<std::string> alone;
    for (const Job& j : jobs) alone.push_back(answer(j));
    EXPECT_NE(alone[3].find("mod big"), std::string::npos) << alone[3].substr(0, 200);

    // All threads start together and take the jobs in different orders.
    std::vector<std::vector<std::string>> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    const std::size_t r = (k + t + round) % jobs.size();
                    // Odd threads run backwards. In round 0 thread 0 takes 0, 1, 2 and so on,
                    // while thread 1 starts at 22 - 1 = 21, goes down to 0 and ends with 22. Each
                    // round still covers every job once.
                    const std::size_t i = t % 2 ? jobs.size() - 1 - r : r;
                    std::string a = answer(jobs[i]);
                    if (a != alone[i])
                        seen[t].push_back("job " + std::to_string(i) + ": " + a.substr(0, 200));
                }
            }
        });
    }
    // Each thread appends only to its own seen[t], so no lock is needed, but the lists may be read
    // only after the joins.
    for (std::thread& th : threads) th.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        // The message is evaluated only on failure, so seen[t][0] is not touched when the list is
        // empty.
        EXPECT_TRUE(seen[t].empty()) << "thread " << t
                                     << " got other bytes than alone, first: " << seen[t][0];
    }
}

}  // namespace
}  // namespace kem
