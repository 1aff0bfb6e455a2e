// The Clutter duplicate search against the duplicate finders a user would run instead, on one
// tree in the same run.
//
//   bench_duplicates [--files N] [--runs R] [--dir PATH] [--keep]
//       Generates N files (default 100,000) of mixed sizes in folders of 100, a fifth of them
//       copies of others and some of equal length but other content, warms the cache, then
//       times our walk and duplicate search (each run in a fresh process), `jdupes -r` and
//       `rdfind -dryrun true` on the same tree. Prints the medians, the ratios to ours, the
//       processor time (user and system, all threads), the peak memory of each and the duplicates
//       each found; exits with 1 when the counts differ. On a busy machine the processor time
//       tells more than the elapsed time: the workers of ours then wait for processors.
//   bench_duplicates --scan DIR
//       Internal: one run of ours on DIR, printing "<sets> <duplicate files>".

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "modules/clutter/ClutterWalk.h"
#include "modules/clutter/DuplicateFinder.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    long files = 100'000;
    int runs = 3;
    std::string dir;
    bool keep = false;
    std::string scan;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_duplicates [--files N] [--runs R] [--dir PATH] [--keep]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--files") {
            options.files = std::stol(value());
        } else if (arg == "--runs") {
            options.runs = std::stoi(value());
        } else if (arg == "--dir") {
            options.dir = value();
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--scan") {
            options.scan = value();
        } else {
            usage();
        }
    }
    if (options.files < 10 || options.runs < 1) usage();
    return options;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_duplicates: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }
};

void fill(std::vector<char>& bytes, std::uint64_t seed) {
    Random random{seed * 0x9e3779b97f4a7c15ULL + 1};
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t value = random.next();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    for (std::size_t i = bytes.size() / 8 * 8; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random.next());
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + path);
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write " + path);
    ::close(fd);
}

// Sizes: three in four files below 16 KiB, most of the rest below 64 KiB, a few up to 512 KiB.
std::size_t sizeFor(Random& random) {
    const auto roll = random.next() % 100;
    if (roll < 75) return random.between(256, 16 * 1024);
    if (roll < 97) return random.between(16 * 1024, 64 * 1024);
    return random.between(64 * 1024, 512 * 1024);
}

struct Tree {
    std::int64_t bytes = 0;
    long copies = 0;
};

// A fifth of the files are copies of earlier ones; one in fifty has the length of an earlier
// file and other content (half differing at the start, half in the middle).
Tree generate(const std::string& root, long files) {
    Tree tree;
    Random random{20'261'216};
    struct Original {
        std::size_t size;
        std::uint64_t seed;
    };
    std::vector<Original> originals;
    std::vector<char> bytes;
    for (long i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 100);
        if (i % 100 == 0) check(::mkdir(folder.c_str(), 0755) == 0, "mkdir " + folder);
        const std::string path = folder + "/file-" + std::to_string(i) + ".dat";
        const auto roll = random.next() % 100;
        if (!originals.empty() && roll < 20) {
            const Original& original = originals[random.next() % originals.size()];
            bytes.resize(original.size);
            fill(bytes, original.seed);
            ++tree.copies;
        } else if (!originals.empty() && roll < 22) {
            const Original& original = originals[random.next() % originals.size()];
            bytes.resize(original.size);
            fill(bytes, original.seed);
            bytes[roll == 20 ? 0 : bytes.size() / 2] ^= 0x55;
        } else {
            const Original original{sizeFor(random), random.next()};
            originals.push_back(original);
            bytes.resize(original.size);
            fill(bytes, original.seed);
        }
        writeFile(path, bytes);
        tree.bytes += static_cast<std::int64_t>(bytes.size());
    }
    return tree;
}

int scanOnce(const std::string& root) {
    const ClutterRules rules(root, root);
    ClutterWalk::Options walkOptions;
    walkOptions.minimumSize = 1;
    const auto started = Clock::now();
    const auto walk = ClutterWalk::run(root, rules, ScanAccess::unrestricted(), {}, walkOptions);
    const auto walked = Clock::now();
    auto runtime = DuplicateFinder::Runtime::live();
    runtime.minimumLength = 1;  // every file, as the other tools compare them
    const auto sets = DuplicateFinder::fileSets(walk.files, DuplicateFinder::Scope::everywhere, rules, {}, runtime);
    long duplicates = 0;
    for (const auto& set : sets) duplicates += static_cast<long>(set.members.size()) - 1;
    // Found, then how the time divides between the walk and the search.
    std::printf("%zu %ld %.3f %.3f\n", sets.size(), duplicates, std::chrono::duration<double>(walked - started).count(),
                std::chrono::duration<double>(Clock::now() - walked).count());
    return 0;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the run, all its threads
    long peakKiB = 0;
    bool ok = false;
};

// Runs a program with its standard output in `output`, in `folder`, and measures it.
Run measure(const std::vector<std::string>& argv, const std::string& output, const std::string& folder) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    check(child >= 0, "fork");
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (out < 0 || null < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(null, 2);
        ::dup2(null, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    check(::wait4(child, &status, 0, &usage) == child, "wait");
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string readAll(const std::string& path) {
    std::ifstream input(path);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// jdupes prints each set as its paths, one a line, and a blank line after it.
long jdupesDuplicates(const std::string& text) {
    long lines = 0;
    long sets = 0;
    bool inSet = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end == start) {
            if (inSet) ++sets;
            inSet = false;
        } else {
            ++lines;
            inSet = true;
        }
        start = end + 1;
    }
    if (inSet) ++sets;
    return lines - sets;
}

// rdfind's results file marks every copy after the first of its set as found "within the
// same tree".
long rdfindDuplicates(const std::string& text) {
    long count = 0;
    for (std::size_t at = text.find("DUPTYPE_WITHIN_SAME_TREE"); at != std::string::npos;
         at = text.find("DUPTYPE_WITHIN_SAME_TREE", at + 1)) {
        ++count;
    }
    return count;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Tool {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> times;
    std::vector<double> cpuTimes;
    long peakKiB = 0;
    std::optional<long> duplicates;
    bool available = true;
};

bool installed(const std::string& tool) {
    return measure({"sh", "-c", "command -v \"$0\"", tool}, "/dev/null", "/").ok;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!options.scan.empty()) return scanOnce(options.scan);

    std::string work = options.dir;
    std::optional<testsupport::TemporaryFolder> temporary;
    if (work.empty()) {
        temporary.emplace("bench-duplicates");
        work = temporary->path();
    }
    const std::string root = work + "/tree";
    check(::mkdir(root.c_str(), 0755) == 0, "mkdir " + root);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    const auto generated = Clock::now();
    const Tree tree = generate(root, options.files);
    std::printf("duplicate search, %ld files (%.1f MB, %ld written as copies of others), warm cache, median of %d\n",
                options.files, static_cast<double>(tree.bytes) / 1e6, tree.copies, options.runs);
    std::printf("  (tree written in %.1f s)\n", std::chrono::duration<double>(Clock::now() - generated).count());

    std::vector<Tool> tools{
        {"ours (walk + search)", {self, "--scan", root}},
        {"jdupes -r", {"jdupes", "-r", "-q", root}},
        {"rdfind -dryrun true", {"rdfind", "-dryrun", "true", "-outputname", work + "/results.txt", root}},
    };
    double walkSeconds = 0;
    double searchSeconds = 0;
    for (auto& tool : tools) {
        if (tool.argv[0] != self && !installed(tool.argv[0])) {
            tool.available = false;
            continue;
        }
        const std::string output = work + "/output.txt";
        measure(tool.argv, output, work);  // warm-up: every tool reads the same cached tree
        for (int i = 0; i < options.runs; ++i) {
            const Run run = measure(tool.argv, output, work);
            if (!run.ok) {
                std::fprintf(stderr, "bench_duplicates: %s failed\n", tool.name.c_str());
                return 1;
            }
            tool.times.push_back(run.seconds);
            tool.cpuTimes.push_back(run.cpuSeconds);
            tool.peakKiB = std::max(tool.peakKiB, run.peakKiB);
        }
        if (tool.argv[0] == self) {
            long sets = 0;
            long duplicates = 0;
            if (std::sscanf(readAll(output).c_str(), "%ld %ld %lf %lf", &sets, &duplicates, &walkSeconds,
                            &searchSeconds) >= 2) {
                tool.duplicates = duplicates;
            }
        } else if (tool.name.rfind("jdupes", 0) == 0) {
            tool.duplicates = jdupesDuplicates(readAll(output));
        } else {
            tool.duplicates = rdfindDuplicates(readAll(work + "/results.txt"));
        }
    }

    const double ours = median(tools[0].times);
    std::printf("  (ours, last run: walk %.3f s, search %.3f s, the rest process start and exit)\n", walkSeconds,
                searchSeconds);
    bool agree = true;
    for (const auto& tool : tools) {
        if (!tool.available) {
            std::printf("  %-22s not installed\n", tool.name.c_str());
            continue;
        }
        const double time = median(tool.times);
        std::printf("  %-22s %8.3f s  %6.2fx ours  cpu %7.3f s  peak %7.1f MiB  %ld duplicate files\n",
                    tool.name.c_str(), time, time / ours, median(tool.cpuTimes),
                    static_cast<double>(tool.peakKiB) / 1024.0, tool.duplicates.value_or(-1));
        if (tool.duplicates != tools[0].duplicates) agree = false;
    }
    if (tools[1].available) {
        const double ratio = median(tools[1].times) / ours;
        std::printf("goal: at least 3x faster than jdupes: %s (%.2fx)\n", ratio >= 3 ? "met" : "not met", ratio);
    }
    if (!agree) std::printf("  the tools found different numbers of duplicates\n");
    if (options.keep) std::printf("  tree kept in %s\n", root.c_str());
    return agree ? 0 : 1;
}
