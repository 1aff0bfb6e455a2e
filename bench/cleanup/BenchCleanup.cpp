// The Cleanup scan against `du -s` of the same folders, in the same run.
//
//   bench_cleanup [--files N] [--runs N]
//       Builds a Mac-shaped home whose Library/Caches and Library/Logs hold N files in all
//       (default 100,000; two thirds caches, one third logs, some rotated), warms the cache, then
//       times the Cleanup module's scanners over the home against `du -s` of the cache and log
//       folders, and prints the medians and the ratio (the target is under 2).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modules/cleanup/CleanupModule.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    long files = 100000;
    int runs = 5;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_cleanup [--files N] [--runs N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        if (arg == "--files") {
            options.files = std::stol(argv[++i]);
        } else if (arg == "--runs") {
            options.runs = std::stoi(argv[++i]);
        } else {
            usage();
        }
    }
    if (options.files < 3 || options.runs < 1) usage();
    return options;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_cleanup: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// `count` files of 1 byte to 8 KiB spread over `folders` folders of `parent`, names from `name`.
void generate(const std::string& parent, const std::string& prefix, long count, long folders,
              const std::function<std::string(long)>& name) {
    std::vector<char> data(8192, 'x');
    std::uint32_t seed = 12345;
    for (long f = 0; f < folders; ++f) {
        const std::string folder = parent + "/" + prefix + std::to_string(f);
        check(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + folder);
        const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dirfd >= 0, "open " + folder);
        const long here = count / folders + (f < count % folders ? 1 : 0);
        for (long i = 0; i < here; ++i) {
            const std::string file = name(i);
            const int fd = ::openat(dirfd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "create " + folder + "/" + file);
            seed = seed * 1664525u + 1013904223u;
            const std::size_t size = 1 + (seed >> 8) % data.size();
            check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
            ::close(fd);
        }
        ::close(dirfd);
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    sorvanto::testsupport::FakeMac mac;
    platform::SystemPaths::setCurrent({mac.root()});
    const std::string caches = mac.inHome("Library/Caches");
    const std::string logs = mac.inHome("Library/Logs");
    mac.folder(caches);
    mac.folder(logs);
    const long cacheFiles = options.files * 2 / 3;
    const long logFiles = options.files - cacheFiles;
    std::printf("generating %ld cache and %ld log files under %s ...\n", cacheFiles, logFiles, mac.home().c_str());
    generate(caches, "com.example.app", cacheFiles, std::max(1L, cacheFiles / 700),
             [](long i) { return "blob-" + std::to_string(i); });
    generate(logs, "Example", logFiles, std::max(1L, logFiles / 600), [](long i) {
        return i % 3 == 0 ? "run-" + std::to_string(i) + ".log.1" : "run-" + std::to_string(i) + ".log";
    });
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("cores: %ld, runs: %d (median shown), warm cache\n\n", cores, options.runs);

    const std::vector<std::string> du = {"du", "-s", "-B1", caches, logs};
    std::vector<double> duRuns;
    sorvanto::testsupport::runTool(du);  // warm-up
    for (int i = 0; i < options.runs; ++i) {
        const auto start = Clock::now();
        const auto result = sorvanto::testsupport::runTool(du);
        duRuns.push_back(seconds(Clock::now() - start));
        check(result.exitStatus == 0, "du -s");
    }

    const ModuleDefinition definition = CleanupModule::definition();
    ScanContext context;
    context.home = mac.home();
    std::int64_t found = 0;
    std::size_t items = 0;
    auto scan = [&] {
        found = 0;
        items = 0;
        for (const auto& scanner : definition.scanners(context)) {
            for (const auto& category : scanner->scan(context, {})) {
                for (const auto& group : category.groups) {
                    for (const auto& item : group.items) {
                        found += item.size;
                        ++items;
                    }
                }
            }
        }
    };
    std::vector<double> scanRuns;
    scan();  // warm-up
    for (int i = 0; i < options.runs; ++i) {
        const auto start = Clock::now();
        scan();
        scanRuns.push_back(seconds(Clock::now() - start));
    }
    const double duTime = median(duRuns);
    const double scanTime = median(scanRuns);
    std::printf("%-28s %9.3f s\n", "du -s (caches, logs)", duTime);
    std::printf("%-28s %9.3f s   %zu items, %lld bytes\n", "Cleanup scan", scanTime, items,
                static_cast<long long>(found));
    std::printf("\nratio Cleanup scan / du -s: %.2f (target: under 2)\n", duTime > 0 ? scanTime / duTime : 0.0);
    platform::SystemPaths::setCurrent({});
    return items > 0 ? 0 : 1;
}
