// The revision of a tree against the shell pipeline a user would fingerprint the same tree's
// metadata with, in the same run.
//
//   bench_revision [--entries N] [--per-folder N] [--runs N] [--dir PATH]
//       Generates a tree of N entries (default 100,000), the root included: files in folders of
//       N (default 100) files each, the folders grouped 50 to a group folder. Warms the cache,
//       then times AppLeftovers::measuredRevision of the tree (limit N) against
//       `find TREE -printf '%p %i %s %T@ %C@\n' | sha256sum` and prints the medians and the
//       ratio of ours to the pipeline (target: at most 1.5). Exits with 1 when the measurement
//       fails, the tree does not hold exactly N entries, or the pipeline does not run; a missed
//       time target is only reported.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/AppActionError.h"
#include "model/FileRevision.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetRatio = 1.5;
constexpr long kFoldersPerGroup = 50;

struct Options {
    long entries = 100000;
    long perFolder = 100;
    int runs = 5;
    std::string dir;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_revision [--entries N] [--per-folder N] [--runs N] [--dir PATH]\n");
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
        if (arg == "--entries") {
            options.entries = std::stol(value());
        } else if (arg == "--per-folder") {
            options.perFolder = std::stol(value());
        } else if (arg == "--runs") {
            options.runs = std::stoi(value());
        } else if (arg == "--dir") {
            options.dir = value();
        } else {
            usage();
        }
    }
    if (options.entries < 1 || options.perFolder < 1 || options.runs < 1) usage();
    return options;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_revision: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// Fills `root` (which exists) up to `entries` entries with the root: group folders g<n> of
// folders d<n> of files f<n> of 1 to 4 KiB. Returns the number of entries made, the root included.
long generate(const std::string& root, long entries, long perFolder) {
    std::vector<char> data(4096, 'x');
    std::uint32_t seed = 12345;
    long made = 1;
    long folders = 0;
    while (made < entries) {
        const std::string group = root + "/g" + std::to_string(folders / kFoldersPerGroup);
        if (folders % kFoldersPerGroup == 0) {
            check(::mkdir(group.c_str(), 0755) == 0, "mkdir " + group);
            if (++made == entries) break;
        }
        const std::string folder = group + "/d" + std::to_string(folders % kFoldersPerGroup);
        check(::mkdir(folder.c_str(), 0755) == 0, "mkdir " + folder);
        ++folders;
        ++made;
        const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dirfd >= 0, "open " + folder);
        for (long i = 0; i < perFolder && made < entries; ++i, ++made) {
            const std::string name = "f" + std::to_string(i);
            const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "create " + folder + "/" + name);
            seed = seed * 1664525u + 1013904223u;
            const std::size_t size = 1 + (seed >> 8) % data.size();
            check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
            ::close(fd);
        }
        ::close(dirfd);
    }
    return made;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

pid_t spawn(const std::vector<std::string>& argv, int in, int out) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

bool exitedCleanly(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `find ROOT -printf ... | sha256sum`, as two processes joined by a pipe (no shell); returns the
// digest sha256sum printed, or nothing when either failed.
std::optional<std::string> findPipeline(const std::string& root) {
    int findToHash[2];
    int hashOut[2];
    if (::pipe2(findToHash, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(hashOut, O_CLOEXEC) != 0) {
        ::close(findToHash[0]);
        ::close(findToHash[1]);
        return std::nullopt;
    }
    const pid_t find = spawn({"find", root, "-printf", "%p %i %s %T@ %C@\n"}, -1, findToHash[1]);
    const pid_t hash = spawn({"sha256sum"}, findToHash[0], hashOut[1]);
    ::close(findToHash[0]);
    ::close(findToHash[1]);
    ::close(hashOut[1]);
    std::string output;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(hashOut[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(hashOut[0]);
    const bool findOk = find > 0 && exitedCleanly(find);
    const bool hashOk = hash > 0 && exitedCleanly(hash);
    if (!findOk || !hashOk || output.size() < 64) return std::nullopt;
    return output.substr(0, 64);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::optional<testsupport::TemporaryFolder> temporary;
    std::string base = options.dir;
    if (base.empty()) {
        temporary.emplace("bench-revision");
        base = temporary->path();
    }
    const std::string root = base + "/tree";
    check(::mkdir(root.c_str(), 0755) == 0, "mkdir " + root);
    struct Cleanup {
        std::string path;
        ~Cleanup() { testsupport::removeTree(path); }
    } cleanup{root};

    std::printf("generating %ld entries (%ld files a folder) under %s ...\n", options.entries, options.perFolder,
                root.c_str());
    const auto started = Clock::now();
    const long made = generate(root, options.entries, options.perFolder);
    std::printf("generated in %.1f s\n", seconds(Clock::now() - started));
    std::printf("cores: %ld, runs: %d (median shown), warm cache\n\n", ::sysconf(_SC_NPROCESSORS_ONLN), options.runs);

    // The tree holds exactly the entries asked for: measured at that limit, refused at one less.
    AppLeftovers::MeasuredRevision measured;
    try {
        measured = AppLeftovers::measuredRevision(root, made);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_revision: the measurement failed: %s\n", error.what());
        return 1;
    }
    bool refusedBelow = false;
    try {
        AppLeftovers::measuredRevision(root, made - 1);
    } catch (const AppActions::ActionError&) {
        refusedBelow = true;
    }
    if (made != options.entries || !refusedBelow) {
        std::fprintf(stderr, "bench_revision: the tree does not hold exactly %ld entries\n", options.entries);
        return 1;
    }
    if (!findPipeline(root)) {
        std::fprintf(stderr, "bench_revision: find | sha256sum did not run\n");
        return 1;
    }

    std::vector<double> ours;
    std::vector<double> pipeline;
    for (int i = 0; i < options.runs; ++i) {
        auto start = Clock::now();
        const auto again = AppLeftovers::measuredRevision(root, made);
        ours.push_back(seconds(Clock::now() - start));
        if (again != measured) {
            std::fprintf(stderr, "bench_revision: the unchanged tree measured differently\n");
            return 1;
        }
        start = Clock::now();
        const bool ran = findPipeline(root).has_value();
        pipeline.push_back(seconds(Clock::now() - start));
        if (!ran) {
            std::fprintf(stderr, "bench_revision: find | sha256sum failed\n");
            return 1;
        }
    }

    const double oursMedian = median(ours);
    const double pipelineMedian = median(pipeline);
    const double ratio = oursMedian / pipelineMedian;
    std::printf("%-40s %10s %12s\n", "measure", "median s", "x pipeline");
    std::printf("%-40s %10.4f %12.3f\n", "find -printf ... | sha256sum", pipelineMedian, 1.0);
    std::printf("%-40s %10.4f %12.3f\n", "AppLeftovers.measuredRevision", oursMedian, ratio);
    std::printf("\nrevision %s, %lld bytes allocated, %ld entries\n", measured.revision.c_str(),
                static_cast<long long>(measured.allocatedSize), made);
    std::printf("target: at most %.1fx the pipeline: %s\n", kTargetRatio, ratio <= kTargetRatio ? "met" : "missed");
    return 0;
}
