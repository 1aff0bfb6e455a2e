// The file walker against the tools a user would size folders with, in the same run.
//
//   bench_walker [--files N] [--folders N] [--runs N] [--dir PATH]
//       Generates N files (default 200,000) spread over N folders (default 2,000), warms the
//       cache, then times FileWalker::allocatedSize (one root, one thread) and
//       FileWalker::allocatedSizes (8 workers) against `du -s` and `gdu`, and prints the
//       medians and the ratios to `du -s`.
//   bench_walker --memory [N] [--wide] [--dir PATH]
//       Generates a tree of N entries (default 1,000,000; 1,000 per folder, or all in one
//       folder with --wide) and reports the peak resident memory of a process that walks it,
//       sizes it, and sizes it 8-wide, and of `du -s` on the same tree in the same run. For N
//       below a million it also projects each of ours to a million entries (what the process
//       started with, plus what it grew by, scaled to a million), so that a small tree checks
//       the target cheaply: a folder of 1,000,000 entries walked in under 32 MB at the peak.
//       Exits with 1 when one of ours misses the target or a walk miscounts.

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
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    long files = 200000;
    long folders = 2000;
    int runs = 5;
    std::optional<long> memoryEntries;
    bool wide = false;  // the memory tree as one folder
    std::string dir;
    std::string measure;  // internal: the child's measurement
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_walker [--files N] [--folders N] [--runs N] [--dir PATH]\n"
                 "       bench_walker --memory [N] [--wide] [--dir PATH]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--files") {
            options.files = std::stol(value());
        } else if (arg == "--folders") {
            options.folders = std::stol(value());
        } else if (arg == "--runs") {
            options.runs = std::stoi(value());
        } else if (arg == "--dir") {
            options.dir = value();
        } else if (arg == "--memory") {
            options.memoryEntries = 1000000;
            if (i + 1 < argc && argv[i + 1][0] != '-') options.memoryEntries = std::stol(argv[++i]);
        } else if (arg == "--wide") {
            options.wide = true;
        } else if (arg == "--measure-walk" || arg == "--measure-size" || arg == "--measure-sizes") {
            options.measure = arg;
            options.dir = value();
        } else {
            usage();
        }
    }
    if (options.files < 0 || options.folders < 1 || options.runs < 1) usage();
    return options;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_walker: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// Folder i of n as a two-level path: g<i / 50>/d<i % 50>.
std::string folderPath(const std::string& root, long index) {
    return root + "/g" + std::to_string(index / 50) + "/d" + std::to_string(index % 50);
}

// Writes `files` files over `folders` folders, sizes from 1 byte to 8 KiB (none when
// `empty`); returns the allocated bytes written.
std::int64_t generate(const std::string& root, long files, long folders, bool empty) {
    std::int64_t allocated = 0;
    std::vector<char> data(8192, 'x');
    std::uint32_t seed = 12345;
    for (long f = 0; f < folders; ++f) {
        const std::string folder = folderPath(root, f);
        ::mkdir((root + "/g" + std::to_string(f / 50)).c_str(), 0755);
        check(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + folder);
        const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dirfd >= 0, "open " + folder);
        const long count = files / folders + (f < files % folders ? 1 : 0);
        for (long i = 0; i < count; ++i) {
            const std::string name = "file-" + std::to_string(i);
            const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "create " + folder + "/" + name);
            if (!empty) {
                seed = seed * 1664525u + 1013904223u;
                const std::size_t size = 1 + (seed >> 8) % data.size();
                check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
                struct stat status {};
                ::fstat(fd, &status);
                allocated += static_cast<std::int64_t>(status.st_blocks) * 512;
            }
            ::close(fd);
        }
        ::close(dirfd);
    }
    return allocated;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Timed {
    std::string name;
    std::vector<double> runs;
    std::optional<std::int64_t> bytes;
};

bool toolAvailable(const std::string& tool) {
    return sorvanto::testsupport::runTool({tool, "--version"}).exitStatus == 0;
}

Timed timeTool(const std::string& name, const std::vector<std::string>& argv, int runs) {
    Timed timed{name, {}, std::nullopt};
    sorvanto::testsupport::runTool(argv);  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto result = sorvanto::testsupport::runTool(argv);
        timed.runs.push_back(seconds(Clock::now() - start));
        if (result.exitStatus == 0) {
            try {
                timed.bytes = std::stoll(result.output);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bench_walker: du printed no size: %s\n", error.what());
            }
        }
    }
    return timed;
}

Timed timeCall(const std::string& name, const std::function<std::int64_t()>& call, int runs) {
    Timed timed{name, {}, std::nullopt};
    call();  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        timed.bytes = call();
        timed.runs.push_back(seconds(Clock::now() - start));
    }
    return timed;
}

int compare(const Options& options, const std::string& root) {
    std::printf("generating %ld files in %ld folders under %s ...\n", options.files, options.folders, root.c_str());
    const auto started = Clock::now();
    const std::int64_t written = generate(root, options.files, options.folders, false);
    std::printf("generated in %.1f s; %lld bytes allocated to files\n", seconds(Clock::now() - started),
                static_cast<long long>(written));
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("cores: %ld, runs: %d (median shown), warm cache\n\n", cores, options.runs);

    std::vector<Timed> results;
    results.push_back(timeTool("du -s", {"du", "-s", "-B1", root}, options.runs));
    results.push_back(timeCall(
        "FileWalker.allocatedSize", [&] { return FileWalker::allocatedSize(root); }, options.runs));
    results.push_back(timeCall(
        "FileWalker.walk, summed",
        [&] {
            std::int64_t sum = 0;
            FileWalker::walk(root, false, [&](const FileWalker::Entry& entry) {
                if (!entry.isDirectory) sum += entry.allocatedSize;
                return FileWalker::Decision::proceed;
            });
            return sum;
        },
        options.runs));
    results.push_back(timeCall(
        "FileWalker.allocatedSizes x8", [&] { return FileWalker::allocatedSizes({root}, 8).at(root); }, options.runs));
    if (toolAvailable("gdu")) {
        results.push_back(timeTool("gdu", {"gdu", "-n", "-s", "-p", "-c", "--no-prefix", root}, options.runs));
    } else {
        std::printf("gdu is not installed; left out\n");
    }

    const double du = median(results.front().runs);
    std::printf("%-30s %10s %10s %16s\n", "measure", "median s", "x du -s", "bytes");
    for (const auto& r : results) {
        std::printf("%-30s %10.4f %10.3f %16s\n", r.name.c_str(), median(r.runs), median(r.runs) / du,
                    r.bytes ? std::to_string(*r.bytes).c_str() : "-");
    }
    const double single = median(results[1].runs) / du, wide = median(results[3].runs) / du;
    std::printf("\ngoal: allocatedSize <= 1.2x du -s: %s\n", single <= 1.2 ? "met" : "not met");
    std::printf("goal: allocatedSizes x8 <= 0.10x du -s on 8 cores: %s\n", wide <= 0.10 ? "met" : "not met");
    std::printf("(du -s also counts the folders' own blocks; the walker counts files only)\n");

    const bool agree = results[1].bytes == written && results[2].bytes == written && results[3].bytes == written;
    if (!agree) std::fprintf(stderr, "bench_walker: the walker's totals differ from the bytes written\n");
    return agree ? 0 : 1;
}

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int measureChild(const Options& options) {
    const long before = peakKiB();
    std::int64_t count = 0;
    if (options.measure == "--measure-walk") {
        FileWalker::walk(options.dir, false, [&](const FileWalker::Entry&) {
            ++count;
            return FileWalker::Decision::proceed;
        });
    } else if (options.measure == "--measure-size") {
        count = FileWalker::allocatedSize(options.dir);
    } else {
        count = FileWalker::allocatedSizes({options.dir}, 8).at(options.dir);
    }
    std::printf("%lld %ld %ld\n", static_cast<long long>(count), before, peakKiB());
    return 0;
}

// Peak resident memory of a tool run to its end (its output discarded), in KiB; nothing when
// it could not run or failed.
std::optional<long> toolPeakKiB(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return usage.ru_maxrss;
}

constexpr double kTargetMB = 32.0;
constexpr double kMillion = 1000000.0;

int memory(const Options& options, const std::string& root, const char* self) {
    const long entries = *options.memoryEntries;
    // The root, the group folders and the folders count as entries too.
    const long folders = options.wide ? 1 : std::max(1L, entries / 1000);
    const long groups = (folders + 49) / 50;
    const long files = std::max(0L, entries - folders - groups - 1);
    std::printf("generating %ld empty files in %ld folders under %s ...\n", files, folders, root.c_str());
    const auto started = Clock::now();
    generate(root, files, folders, true);
    std::printf("generated in %.1f s\n\n", seconds(Clock::now() - started));
    const long total = files + folders + groups + 1;
    const double scale = kMillion / static_cast<double>(total);

    std::printf("%-30s %14s %12s %12s %18s\n", "measure", "result", "peak MB", "at start MB", "for 1,000,000 MB");
    int status = 0;
    std::optional<double> walkPeak;
    for (const std::string mode : {"--measure-walk", "--measure-size", "--measure-sizes"}) {
        const auto result = sorvanto::testsupport::runTool({self, mode, root});
        long long count = 0;
        long before = 0;
        long peak = 0;
        if (result.exitStatus != 0 || std::sscanf(result.output.c_str(), "%lld %ld %ld", &count, &before, &peak) != 3) {
            std::fprintf(stderr, "bench_walker: the %s child failed\n", mode.c_str());
            return 1;
        }
        const bool walk = mode == "--measure-walk";
        const char* name = walk                       ? "FileWalker.walk"
                           : mode == "--measure-size" ? "FileWalker.allocatedSize"
                                                      : "FileWalker.allocatedSizes x8";
        const double peakMB = peak / 1024.0;
        const double startMB = before / 1024.0;
        // What the process started with, plus its growth scaled to a million entries.
        const double projected = startMB + std::max(0.0, peakMB - startMB) * scale;
        std::printf("%-30s %14s %12.1f %12.1f %18.1f\n", name,
                    ((walk ? "entries " : "bytes ") + std::to_string(count)).c_str(), peakMB, startMB, projected);
        if (walk) {
            walkPeak = peakMB;
            if (count != total) {
                std::fprintf(stderr, "bench_walker: the walk visited %lld entries of %ld\n", count, total);
                status = 1;
            }
        }
        if (projected >= kTargetMB) status = 1;
    }
    if (const auto du = toolPeakKiB({"du", "-s", "-B1", root})) {
        std::printf("%-30s %14s %12.1f %12s %18s\n", "du -s", "-", *du / 1024.0, "-", "-");
        if (walkPeak) std::printf("\nFileWalker.walk peak / du -s peak: %.2f\n", *walkPeak / (*du / 1024.0));
    } else {
        std::printf("du could not run; left out\n");
    }
    std::printf("\ntarget: a folder of 1,000,000 entries walked (and sized) in under %.0f MB at the peak\n", kTargetMB);
    if (status != 0) std::fprintf(stderr, "bench_walker: the memory target is missed\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!options.measure.empty()) return measureChild(options);

    std::optional<sorvanto::testsupport::TemporaryFolder> temporary;
    std::string base = options.dir;
    if (base.empty()) {
        temporary.emplace("bench-walker");
        base = temporary->path();
    }
    const std::string root = base + "/tree";
    check(::mkdir(root.c_str(), 0755) == 0, "mkdir " + root);
    struct Cleanup {
        std::string path;
        ~Cleanup() { sorvanto::testsupport::removeTree(path); }
    } cleanup{root};

    if (options.memoryEntries) return memory(options, root, "/proc/self/exe");
    return compare(options, root);
}
