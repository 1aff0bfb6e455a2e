// The threat engine's content matching against the tool a user would run instead, in the same
// run.
//
//   bench_threats [--files N] [--threads N] [--runs N] [--pattern-mib N] [--dir PATH]
//       YARA: generates a tree of N files (default 20,000; programs, scripts and other files of
//       2 to 32 KiB) and one rule file, then times the engine's YARA seam (a fresh engine, so its
//       compilation counts; every file read and scanned, on --threads threads, default 1)
//       against `yara -r -p THREADS` with the same rules over the same tree, and prints the
//       medians, the match counts of both and the ratio of ours to yara's (target: at most 1.0).
//       Byte patterns: writes a file of --pattern-mib MiB (default 256) of pseudo-random bytes
//       holding a few of 300 pieces, and times the multi-pattern search over it on one core (with
//       and without the SHA-1 of the same pass) against yara with one rule of the same pieces as
//       hex strings; prints the throughput (target: at least 1 GB/s) and the ratios.
//       Exits with 1 when a run fails or the two sides disagree on what they found; a missed
//       time target is only reported.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/FileWalker.h"
#include "modules/protection/engine/XProtectByteSearch.h"
#include "modules/protection/engine/YaraXEngine.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

// Runs two comparisons one after the other in one base folder: benchYara scans a generated tree,
// benchPatterns one large generated file. Both draw their data from the fixed-seed Random, write
// rule files for the yara program, run each side once untimed, then time the sides in turn and
// compare medians. Each reports success as a bool that main turns into the exit status, while a
// failed file operation during set-up ends the process at once through check.
constexpr double kTargetRatio = 1.0;
constexpr double kTargetBytesPerSecond = 1e9;

struct Options {
    long files = 20000;
    int threads = 1;
    int runs = 3;
    long patternMiB = 256;
    std::string dir;
};

// Status 2 keeps a bad command line apart from status 1, which means a failed or disagreeing run.
[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_threats [--files N] [--threads N] [--runs N] [--pattern-mib N] [--dir PATH]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the argument it returns, so the loop does not read a value as the next
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--files")
            options.files = std::stol(value());
        else if (arg == "--threads")
            options.threads = std::stoi(value());
        else if (arg == "--runs")
            options.runs = std::stoi(value());
        else if (arg == "--pattern-mib")
            options.patternMiB = std::stol(value());
        else if (arg == "--dir")
            options.dir = value();
        else
            usage();
    }
    // The lower bounds matter later: median needs at least one run, and seamScan with no threads
    // would scan nothing and report 0 matches.
    if (options.files < 1 || options.threads < 1 || options.runs < 1 || options.patternMiB < 1) usage();
    return options;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_threats: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// A 64-bit xorshift generator. The state must never be 0, because shifting and xoring 0 gives 0
// for ever. The seed is fixed, and each benchmark starts its own instance, so neither one's data
// depends on how much the other has drawn.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
};

// Creates the file or replaces its old contents. One write may take only part of the data, so the
// loop goes on from `done`. A return of 0 counts as a failure too, which keeps the loop from
// spinning, and an empty vector just leaves an empty file.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Markers some generated files carry, and the rules that look for them.
const std::vector<std::string> kMarkers = {"curl -fsSL http", "launchctl load -w", "osascript -e",
                                           "/tmp/.hidden",    "NSTaskLaunch",      "Library/LaunchAgents/com.",
                                           "base64 --decode", "chmod +x /tmp/"};

// Builds 41 rules: one per marker, three with special conditions, and 30 that add patterns
// generateTree never plants on purpose.
std::string ruleText() {
    std::string text;
    for (std::size_t i = 0; i < kMarkers.size(); ++i) {
        text += "rule Marker" + std::to_string(i) + " { strings: $a = \"" + kMarkers[i] + "\" condition: $a }\n";
    }
    // uint32(0) reads the first four bytes as little-endian, so the CF FA ED FE that generateTree
    // writes reads as 0xfeedfacf. The rule also needs /bin/sh, which is planted in every 29th
    // file; with every third file starting as Mach-O, both meet at each multiple of 87.
    text +=
        "rule MachOWithShell { strings: $a = \"/bin/sh\" condition: (uint32(0) == 0xfeedfacf or uint32(0) == "
        "0xcffaedfe) and $a }\n";
    text += "rule HexWildcards { strings: $a = { 4D 5A ?? 00 [2-8] 50 45 } condition: $a }\n";
    // Needs the #! at the start and a second one somewhere else. Generated scripts carry only the
    // first, so the second has to turn up among their random bytes.
    text += "rule Script { strings: $a = \"#!\" condition: $a at 0 and filesize < 8KB and #a > 1 }\n";
    for (int i = 0; i < 30; ++i) {
        // For i = 3 this gives noise-23757-token and { DE AD 13 BE EF }. The decimal number is
        // read as a hex byte, so it must keep to two digits; 10 to 39 does.
        text += "rule Noise" + std::to_string(i) + " { strings: $a = \"noise-" + std::to_string(i * 7919) +
                "-token\" nocase $b = { DE AD " + std::to_string(10 + i) + " BE EF } condition: any of them }\n";
    }
    return text;
}

// Fills an existing root folder. The contents depend on the order of the random draws, so an extra
// draw anywhere changes all the files after it, and with them the match counts.
void generateTree(const std::string& root, long files) {
    Random random;
    const std::uint8_t machO[4] = {0xCF, 0xFA, 0xED, 0xFE};
    for (long i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 100);
        // A folder takes 100 files and is made when its first one comes up: file 200 creates d2,
        // and files 201 to 299 rely on it.
        if (i % 100 == 0) check(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + folder);
        // Gives 2,048 to 32,767 bytes. The lower bound leaves room for all the fixed writes below:
        // the header at 0, /bin/sh at 100 and a marker from 1,024 upwards, so none overlaps
        // another.
        const std::size_t size = 2048 + random.next() % (30 * 1024);
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random.next());
        const int kind = static_cast<int>(i % 3);
        if (kind == 0) std::memcpy(bytes.data(), machO, 4);
        if (kind == 1) std::memcpy(bytes.data(), "#!/bin/sh\n", 10);
        // The markers take turns: file 0 gets marker 0, file 17 marker 1, and file 136 is back at
        // marker 0.
        if (i % 17 == 0) {
            const std::string& marker = kMarkers[static_cast<std::size_t>(i / 17) % kMarkers.size()];
            std::memcpy(bytes.data() + size / 2, marker.data(), marker.size());
        }
        if (i % 29 == 0) std::memcpy(bytes.data() + 100, "/bin/sh", 7);
        writeFile(folder + "/f" + std::to_string(i) + (kind == 1 ? ".sh" : ""), bytes);
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts its own copy, so the caller's order stays as it was. For an even count it takes the upper
// of the two middle values: the third smallest of four. An empty vector is not allowed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a program with its standard output into `output`; true when it exited with 0.
bool run(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The close-on-exec flag drops this descriptor when the program starts, but the copy dup2
        // makes on standard output does not inherit the flag and stays open.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The child must leave with _exit: a plain exit would run the parent's exit handlers and
        // flush a second copy of its buffered output. Both 126 and 127 make run return false.
        if (fd < 0) ::_exit(126);
        ::dup2(fd, STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (child < 0) return false;
    int status = 0;
    // A signal can interrupt the wait while the child is still running, so only other errors give
    // up.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// yara prints a line for each rule that matches a file, so the number of lines compares with the
// sum seamScan returns. The -1 for a file that cannot be opened can never equal a real count.
long lineCount(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    long lines = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
    std::fclose(file);
    return lines;
}

// Returns the matches summed over all files, or -1 when the engine does not take the rules. The
// engine is built inside, so each timed call pays for compiling them again.
long seamScan(const std::vector<std::string>& files, const std::string& rules, int threads) {
    YaraXEngine engine(YaraXEngine::kDefaultTimeout);
    if (!engine.rules({rules})) return -1;
    // Each fetch_add hands out an index once, so no file is scanned twice and a worker that
    // finishes early simply takes more. A worker stops at the first index past the end.
    std::atomic<std::size_t> next{0};
    std::atomic<long> matches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                matches += static_cast<long>(engine.matches(files[i], {rules}, 64 << 20).size());
            }
        });
    }
    // The workers hold references to the engine, the counters and the file list, so all of them
    // must have ended before this function returns.
    for (auto& worker : workers) worker.join();
    return matches;
}

bool benchYara(const Options& options, const std::string& base) {
    const std::string tree = base + "/tree";
    // Unlike the folders inside it, the tree itself must not exist yet; leftover files from an
    // earlier run would otherwise be scanned along with the new ones.
    check(::mkdir(tree.c_str(), 0755) == 0, "mkdir " + tree);
    generateTree(tree, options.files);
    const std::string rules = base + "/bench.yara";
    const std::string text = ruleText();
    writeFile(rules, std::vector<std::uint8_t>(text.begin(), text.end()));

    std::vector<std::string> files;
    // The list is made once, before any timing, so the seam's times cover the engine and the scans
    // but not this walk.
    FileWalker::walk(tree, false, [&](const FileWalker::Entry& entry) {
        if (entry.isRegularFile) files.push_back(entry.path);
        return FileWalker::Decision::proceed;
    });
    const std::string output = base + "/yara.out";
    const std::vector<std::string> yara = {"yara", "-r", "-w", "-p", std::to_string(options.threads), rules, tree};
    // Warm the page cache and both sides once.
    const long ours = seamScan(files, rules, options.threads);
    if (ours < 0 || !run(yara, output)) {
        std::fprintf(stderr, "bench_threats: a YARA run failed (is yara installed?)\n");
        return false;
    }
    // The counts compared at the end come from this untimed round; the timed runs below only
    // supply durations.
    const long theirs = lineCount(output);

    std::vector<double> oursTimes, yaraTimes;
    // The sides alternate within each round, so a slow spell of the machine tends to touch both
    // rather than one.
    for (int r = 0; r < options.runs; ++r) {
        auto start = Clock::now();
        seamScan(files, rules, options.threads);
        oursTimes.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        run(yara, output);
        yaraTimes.push_back(seconds(Clock::now() - start));
    }
    // Below 1 means the seam is faster: 0.8 s against 1.0 s gives 0.80.
    const double ratio = median(oursTimes) / median(yaraTimes);
    std::printf("YARA over %zu files, %d thread(s): seam %.3f s, yara -r %.3f s, ratio %.2f (target <= %.1f%s)\n",
                files.size(), options.threads, median(oursTimes), median(yaraTimes), ratio, kTargetRatio,
                ratio <= kTargetRatio ? "" : ", missed");
    std::printf("  matches: seam %ld, yara %ld\n", ours, theirs);
    if (ours != theirs) {
        std::fprintf(stderr, "bench_threats: the seam and yara disagree on the matches\n");
        return false;
    }
    return true;
}

bool benchPatterns(const Options& options, const std::string& base) {
    Random random;
    std::vector<XProtectByteSearch::Piece> pieces;
    for (int i = 0; i < 300; ++i) {
        // Pieces are 4 to 16 bytes long, as the remainder by 13 is 0 to 12.
        XProtectByteSearch::Piece piece(4 + random.next() % 13);
        for (auto& b : piece) b = static_cast<std::uint8_t>(random.next());
        pieces.push_back(piece);
    }
    const std::size_t size = static_cast<std::size_t>(options.patternMiB) << 20;
    std::vector<std::uint8_t> bytes(size);
    // The size is a whole number of MiB, so steps of four bytes fill it exactly with no tail.
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::uint32_t value = random.next() ^ (random.next() << 16);
        std::memcpy(bytes.data() + i, &value, 4);
    }
    // Indexes into the 300 pieces. They are written at one to four fifths of the file, so even at
    // 1 MiB they neither overlap nor run past the end.
    const std::vector<std::size_t> planted = {0, 7, 42, 299};
    for (std::size_t k = 0; k < planted.size(); ++k) {
        const auto& piece = pieces[planted[k]];
        std::memcpy(bytes.data() + (k + 1) * (size / 5), piece.data(), piece.size());
    }
    const std::string file = base + "/patterns.bin";
    writeFile(file, bytes);
    bytes = {};

    auto search = XProtectByteSearch::make(pieces);
    if (!search) return false;
    std::string rule = "rule Pieces { strings:\n";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        rule += "  $p" + std::to_string(i) + " = {";
        for (auto b : pieces[i]) {
            char hex[4];
            // Four chars hold the space, two digits and the terminator: 10 becomes " 0A".
            std::snprintf(hex, sizeof hex, " %02X", b);
            rule += hex;
        }
        rule += " }\n";
    }
    rule += "condition: any of them }\n";
    const std::string rules = base + "/pieces.yara";
    writeFile(rules, std::vector<std::uint8_t>(rule.begin(), rule.end()));
    const std::string output = base + "/pieces.out";
    const std::vector<std::string> yara = {"yara", "-w", "-p", "1", rules, file};

    auto warm = search->scan(file, static_cast<std::int64_t>(size), false);
    if (!warm || !run(yara, output)) return false;
    std::vector<double> plain, hashed, yaraTimes, readOnly, inMemory;
    // A stride of 1 lays the chunks end to end, rebuilding the file in memory; a stride of 0 puts
    // each chunk over the last, so one chunk's buffer is enough for any file size.
    auto readAll = [&](std::uint8_t* into, std::size_t stride) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        check(fd >= 0, "open " + file);
        std::size_t at = 0;
        for (ssize_t n; (n = ::read(fd, into + at * stride, XProtectByteSearch::kChunkSize)) > 0;)
            at += static_cast<std::size_t>(n);
        ::close(fd);
    };
    // The extra chunk is needed because each read asks for a full chunk, even the last one at the
    // end of the data.
    std::vector<std::uint8_t> whole(size + XProtectByteSearch::kChunkSize);
    readAll(whole.data(), 1);
    std::vector<std::uint8_t> piece(XProtectByteSearch::kChunkSize);
    for (int r = 0; r < options.runs; ++r) {
        // The floor: reading the file in the same pieces into one buffer, searching nothing;
        // and the search alone over bytes already in memory.
        auto start = Clock::now();
        readAll(piece.data(), 0);
        readOnly.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        const auto inMemoryFound = search->search(whole.data(), size);
        inMemory.push_back(seconds(Clock::now() - start));
        // Finding more than the planted pieces is fine, since a short one can also occur by chance
        // in random bytes; finding fewer means the search missed something.
        if (inMemoryFound.size() < planted.size()) return false;

        start = Clock::now();
        auto result = search->scan(file, static_cast<std::int64_t>(size), false);
        plain.push_back(seconds(Clock::now() - start));
        if (!result || result->found.size() < planted.size()) return false;
        start = Clock::now();
        search->scan(file, static_cast<std::int64_t>(size), true);
        hashed.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        run(yara, output);
        yaraTimes.push_back(seconds(Clock::now() - start));
    }
    // Uses decimal units: 256 MiB is 268,435,456 bytes, so a median of 0.2 s gives about 1.34
    // GB/s.
    const double rate = static_cast<double>(size) / median(plain);
    std::printf(
        "Byte patterns over %ld MiB, %zu pieces (%zu states), one core: %.2f GB/s (target >= 1.0%s), "
        "with SHA-1 %.2f GB/s; yara with the same pieces %.3f s, ratio %.2f\n",
        options.patternMiB, pieces.size(), search->stateCount(), rate / 1e9,
        rate >= kTargetBytesPerSecond ? "" : ", missed", static_cast<double>(size) / median(hashed) / 1e9,
        median(yaraTimes), median(plain) / median(yaraTimes));
    std::printf(
        "  reading alone %.2f GB/s; the search over bytes in memory %.2f GB/s; %zu pieces found, %zu of them planted\n",
        static_cast<double>(size) / median(readOnly) / 1e9, static_cast<double>(size) / median(inMemory) / 1e9,
        warm->found.size(), planted.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Declared out here so that the folder object outlives both benchmarks; it stays empty when
    // --dir names a folder.
    std::optional<testsupport::TemporaryFolder> temporary;
    std::string base = options.dir;
    if (base.empty()) {
        temporary.emplace("bench-threats");
        base = temporary->path();
    }
    // Both results are stored before they are combined, because a direct && would skip the pattern
    // benchmark whenever the YARA one failed.
    const bool yaraOk = benchYara(options, base);
    const bool patternsOk = benchPatterns(options, base);
    return yaraOk && patternsOk ? 0 : 1;
}
