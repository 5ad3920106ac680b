// One expansion through the C ABI in a process of its own, so that its peak
// memory is that of the expansion:
//
//     kem_expand_once [--repeat N] MACRO_NUMBER FILE [DUMP]
//
// prints `peak_kib=N output_bytes=M segments=K ms=T cycles=C`; with DUMP,
// writes every segment there as `KIND SPAN LENGTH\n` and its text, for
// comparing outputs. --repeat expands N more times first and gives the best
// time and the fewest cycles of one expansion, for profiling; the peak is then
// that of all the runs. Cycles are the CPU's own count in user mode, -1 where
// the system gives none (bench/cycles.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "ffi.h"

namespace {

// The high-water mark of the resident set, in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// This thread's cycles in user mode: unlike a time, the count leaves out
// what other processes take of the core, though not what they take of the
// caches and memory the core shares with them.
class Cycles {
public:
    Cycles() {
#if defined(__linux__)
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_CPU_CYCLES;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
#endif
    }
    ~Cycles() {
#if defined(__linux__)
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    Cycles(const Cycles&) = delete;
    Cycles& operator=(const Cycles&) = delete;

    // The count so far, or -1.
    long long now() const {
        long long count = -1;
#if defined(__linux__)
        if (fd_ >= 0 && ::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) count = -1;
#endif
        return count;
    }

private:
    int fd_ = -1;
};

std::string string_literal(const std::string& path) {
    std::string lit = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') lit += '\\';
        lit += c;
    }
    return lit + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 0;
    if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
        repeat = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kem_expand_once [--repeat N] MACRO_NUMBER FILE [DUMP]\n");
        return 2;
    }
    const auto macro = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string literal = string_literal(argv[2]);
    const kem_token input{literal.data(), literal.size(), 0, KEM_LITERAL, KEM_ALONE, KEM_NONE};

    const Cycles cycles;
    double best = 1e300;
    long long fewest = -1;
    kem_expansion* e = nullptr;
    for (int run = 0; run <= repeat; ++run) {
        if (e) kem_expansion_free(e);
        const long long first = cycles.now();
        const auto start = std::chrono::steady_clock::now();
        e = kem_expand(macro, &input, 1);
        const auto end = std::chrono::steady_clock::now();
        const long long last = cycles.now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
        if (first >= 0 && last >= 0 && (fewest < 0 || last - first < fewest)) fewest = last - first;
    }

    const char* message = nullptr;
    std::size_t message_len = 0;
    if (kem_expansion_aborted(e, &message, &message_len)) {
        std::fprintf(stderr, "aborted: %.*s\n", static_cast<int>(message_len), message);
        kem_expansion_free(e);
        return 101;
    }
    std::size_t bytes = 0;
    const std::size_t count = kem_expansion_segment_count(e);
    std::ofstream dump;
    if (argc == 4) dump.open(argv[3], std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < count; ++i) {
        const kem_segment s = kem_expansion_segment(e, i);
        bytes += s.text_len;
        if (dump.is_open()) {
            dump << int{s.kind} << ' ' << s.span << ' ' << s.text_len << '\n';
            dump.write(s.text, static_cast<std::streamsize>(s.text_len));
            dump << '\n';
        }
    }
    const long peak = peak_kib();
    kem_expansion_free(e);
    std::printf("peak_kib=%ld output_bytes=%zu segments=%zu ms=%.3f cycles=%lld\n", peak, bytes, count, best,
                fewest);
    return dump.is_open() && !dump ? 1 : 0;
}
