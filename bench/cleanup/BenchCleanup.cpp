// The Cleanup scan against `du -s` of the same folders, in the same run.
//
//   bench_cleanup [--files N] [--runs N] [--linux]
//       Builds a Mac-shaped home that holds N files in all (default 100,000): user caches, logs
//       (some rotated), sandbox container caches, build-tool caches, DerivedData and device
//       backups. Warms the cache, then times the Cleanup module's scanners over the home against
//       `du -s` of those folders, and prints the medians and the ratio (the target is under 2).
//       With --linux the home is Linux-shaped and the files lie where this platform keeps them:
//       the cache home (one folder per application), thumbnails, logs of the state home, Flatpak
//       caches, Electron caches in the configuration folder and the build tool's caches.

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
#include <map>
#include <string>
#include <vector>

#include "modules/cleanup/CleanupModule.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

// Holds what the command line can change. The percentages that main() and generateLinux() share
// out are taken from files, runs counts the timed repetitions without the warm-ups, and linux
// picks which of the two trees is built.
struct Options {
    long files = 100000;
    int runs = 5;
    bool linux = false;
};

// Exit status 2 marks a bad command line, apart from the 1 that check() and measure() use for a
// failed run. Because it never returns, parse() needs no fallback after calling it.
[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_cleanup [--files N] [--runs N] [--linux]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested first because it is the one option without a value; whatever gets past it must be
        // followed by another argument or usage() ends the program.
        if (arg == "--linux") {
            options.linux = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        if (arg == "--files") {
            options.files = std::stol(argv[++i]);
        } else if (arg == "--runs") {
            options.runs = std::stoi(argv[++i]);
        } else {
            usage();
        }
    }
    // At least one run is required because median() indexes into its list and would read past the
    // end of an empty one.
    if (options.files < 3 || options.runs < 1) usage();
    return options;
}

// The message takes its reason from errno, so a call has to follow the system call it judges
// directly, before anything else can overwrite errno.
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
    // The seed is fixed and restarts on every call, so the same options give the same file sizes
    // each time and timings of separate runs can be compared.
    std::uint32_t seed = 12345;
    for (long f = 0; f < folders; ++f) {
        const std::string folder = parent + "/" + prefix + std::to_string(f);
        // mkdir makes only the last level, so the parent has to exist before generate() is called.
        // A folder that is already there is accepted and filled.
        check(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + folder);
        // Files are created relative to this descriptor, so the system resolves only the short
        // file name for each one instead of the whole path.
        const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dirfd >= 0, "open " + folder);
        // The first count % folders folders take one file more, so the sum is exactly count: 10
        // files over 3 folders become 4, 3 and 3.
        const long here = count / folders + (f < count % folders ? 1 : 0);
        for (long i = 0; i < here; ++i) {
            // The index restarts at 0 in each folder, so names repeat between folders and need to
            // be unique only within one.
            const std::string file = name(i);
            const int fd = ::openat(dirfd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "create " + folder + "/" + file);
            // A linear congruential step that relies on unsigned wrap-around. Its low bits repeat
            // after short periods, which is why the next line drops eight of them before taking
            // the remainder; the result lies between 1 and 8192.
            seed = seed * 1664525u + 1013904223u;
            const std::size_t size = 1 + (seed >> 8) % data.size();
            // A short write counts as a failure too, since the file would be smaller than planned.
            check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
            ::close(fd);
        }
        ::close(dirfd);
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 yields 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The Linux-shaped home: returns the folders `du -s` measures.
std::vector<std::string> generateLinux(const sorvanto::testsupport::FakeLinux& tree, const Options& options) {
    const std::string caches = tree.cacheHome();
    const std::string thumbnails = caches + "/thumbnails/normal";
    const std::string logs = tree.stateHome();
    const std::string flatpak = tree.inHome(".var/app");
    const std::string electron = tree.configHome();
    const std::string gradle = tree.inHome(".gradle/caches");
    for (const auto& folder : {thumbnails, flatpak, gradle}) tree.folder(folder);
    // Shares of the files, in percent: cache home, thumbnails, logs, Flatpak, Electron, build tool.
    const long cacheFiles = options.files * 35 / 100;
    const long thumbnailFiles = options.files * 5 / 100;
    const long logFiles = options.files * 20 / 100;
    const long flatpakFiles = options.files * 15 / 100;
    const long electronFiles = options.files * 10 / 100;
    // The last share is what remains, so rounding loses no file: with 99 files the others get 34,
    // 4, 19, 14 and 9, and this one gets 19.
    const long gradleFiles = options.files - cacheFiles - thumbnailFiles - logFiles - flatpakFiles - electronFiles;
    std::printf(
        "generating %ld files under %s: %ld in the cache home, %ld thumbnails, %ld logs, %ld Flatpak caches, %ld "
        "Electron caches, %ld build-tool caches ...\n",
        options.files, tree.home().c_str(), cacheFiles, thumbnailFiles, logFiles, flatpakFiles, electronFiles,
        gradleFiles);
    auto blob = [](long i) { return "blob-" + std::to_string(i); };
    generate(caches, "example-app", cacheFiles, std::max(1L, cacheFiles / 700), blob);
    // Thumbnails that are not pictures at all: each is opened and read as the stale check reads one.
    generate(caches + "/thumbnails", "normal", thumbnailFiles, 1,
             [](long i) { return "0123456789abcdef" + std::to_string(i) + ".png"; });
    // Every third name ends in .log.1 as a rotated log: run-0.log.1, run-1.log, run-2.log,
    // run-3.log.1. The lower bound of one folder matters for shares under 600, where the division
    // gives 0 and generate() would write nothing.
    generate(logs, "example-tool", logFiles, std::max(1L, logFiles / 600), [](long i) {
        return i % 3 == 0 ? "run-" + std::to_string(i) + ".log.1" : "run-" + std::to_string(i) + ".log";
    });
    const long boxes = std::max(1L, flatpakFiles / 700);
    // The full path down to cache is made first because generate() adds only one level below it.
    // With 100,000 files there are 15,000 / 700 = 21 boxes.
    for (long b = 0; b < boxes; ++b) {
        const std::string box = flatpak + "/org.example.Boxed" + std::to_string(b) + "/cache";
        tree.folder(box);
        generate(box, "fontconfig", flatpakFiles / boxes, 1, blob);
    }
    const long apps = std::max(1L, electronFiles / 700);
    for (long a = 0; a < apps; ++a) {
        const std::string app = electron + "/ExampleChat" + std::to_string(a) + "/Cache";
        tree.folder(app);
        // Preferences sits beside the Cache folder and index inside it. Both come on top of the
        // share, two small files per application.
        tree.file(electron + "/ExampleChat" + std::to_string(a) + "/Preferences", "{}");
        tree.file(app + "/index", "index");
        generate(app, "Cache_Data", electronFiles / apps, 1, blob);
    }
    // Two folders, 8.0 and 8.1, take half of the share; the call below subtracts that half instead
    // of halving again, so an odd file is kept.
    generate(gradle, "8.", gradleFiles / 2, 2, blob);
    tree.folder(gradle + "/modules-2");
    generate(gradle + "/modules-2", "files-2.1-", gradleFiles - gradleFiles / 2, std::max(1L, gradleFiles / 1400),
             blob);
    // The thumbnails folder is left out because it lies inside the cache home, which du already
    // walks.
    return {caches, logs, flatpak, electron, gradle};
}

}  // namespace

int runLinux(const Options& options);
int measure(const std::string& home, const std::vector<std::string>& folders, const Options& options);

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.linux) return runLinux(options);
    sorvanto::testsupport::FakeMac mac;
    // measure() resets this at its end, so the tree object has to live until measure() returns, as
    // it does here and in runLinux().
    platform::SystemPaths::setCurrent({mac.root()});
    const std::string caches = mac.inHome("Library/Caches");
    const std::string logs = mac.inHome("Library/Logs");
    const std::string containers = mac.inHome("Library/Containers");
    const std::string gradle = mac.inHome(".gradle/caches");
    const std::string derivedData = mac.inHome("Library/Developer/Xcode/DerivedData");
    const std::string backups = mac.inHome("Library/Application Support/MobileSync/Backup");
    for (const auto& folder : {caches, logs, containers, gradle, derivedData, backups}) mac.folder(folder);
    // Shares of the files, in percent: user caches, logs, containers, build tool, DerivedData, backups.
    const long cacheFiles = options.files * 30 / 100;
    const long logFiles = options.files * 20 / 100;
    const long containerFiles = options.files * 15 / 100;
    const long gradleFiles = options.files * 15 / 100;
    const long derivedFiles = options.files * 10 / 100;
    // Again the remainder: 100,000 files leave 10,000 for the backups.
    const long backupFiles = options.files - cacheFiles - logFiles - containerFiles - gradleFiles - derivedFiles;
    std::printf(
        "generating %ld files under %s: %ld user caches, %ld logs, %ld container caches, %ld build-tool "
        "caches, %ld DerivedData, %ld device backups ...\n",
        options.files, mac.home().c_str(), cacheFiles, logFiles, containerFiles, gradleFiles, derivedFiles,
        backupFiles);
    auto blob = [](long i) { return "blob-" + std::to_string(i); };
    generate(caches, "com.example.app", cacheFiles, std::max(1L, cacheFiles / 700), blob);
    generate(logs, "Example", logFiles, std::max(1L, logFiles / 600), [](long i) {
        return i % 3 == 0 ? "run-" + std::to_string(i) + ".log.1" : "run-" + std::to_string(i) + ".log";
    });
    const long boxes = std::max(1L, containerFiles / 700);
    for (long b = 0; b < boxes; ++b) {
        const std::string box = containers + "/com.example.boxed" + std::to_string(b) + "/Data/Library/Caches";
        mac.folder(box);
        generate(box, "Cache", containerFiles / boxes, 1, blob);
    }
    generate(gradle, "8.", gradleFiles / 2, 2, blob);
    mac.folder(gradle + "/modules-2");
    generate(gradle + "/modules-2", "files-2.1-", gradleFiles - gradleFiles / 2, std::max(1L, gradleFiles / 1400),
             blob);
    generate(derivedData, "Project-abcdef", derivedFiles, std::max(1L, derivedFiles / 1000), blob);
    const long devices = std::max(1L, backupFiles / 2000);
    generate(backups, "0000800", backupFiles, devices, blob);
    // The path must match the names generate() just built from the same prefix and index. The
    // identifier alternates, so with five devices backups 0, 2 and 4 share T0 while 1 and 3 share
    // T1.
    for (long d = 0; d < devices; ++d) {
        mac.file(backups + "/0000800" + std::to_string(d) + "/Info.plist",
                 sorvanto::testsupport::FakeMac::xmlPropertyList(
                     "<key>Device Name</key><string>Phone</string><key>Target Identifier</key><string>T" +
                     std::to_string(d % 2) + "</string>"));
    }
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("cores: %ld, runs: %d (median shown), warm cache\n\n", cores, options.runs);

    return measure(mac.home(), {caches, logs, containers, gradle, derivedData, backups}, options);
}

// Times du first and the scanners second, each after an untimed warm-up, so both read a warm
// cache. The folders go to du alone; the scanners get only the home and choose their own places in
// it.
int measure(const std::string& home, const std::vector<std::string>& folders, const Options& options) {
    // All folders go to a single du process, so its start-up cost counts once per run.
    std::vector<std::string> du = {"du", "-s", "-B1"};
    du.insert(du.end(), folders.begin(), folders.end());
    std::vector<double> duRuns;
    sorvanto::testsupport::runTool(du);  // warm-up
    for (int i = 0; i < options.runs; ++i) {
        const auto start = Clock::now();
        const auto result = sorvanto::testsupport::runTool(du);
        // The time is taken before the exit status is checked, so the check is not part of it.
        duRuns.push_back(seconds(Clock::now() - start));
        check(result.exitStatus == 0, "du -s");
    }

    const ModuleDefinition definition = CleanupModule::definition();
    ScanContext context;
    context.home = home;
    std::int64_t found = 0;
    std::size_t items = 0;
    // What the items are, by the row that found them (the cache rows share one folded group).
    std::map<std::string, std::size_t> kinds;
    // Tags are tested before path fragments, so a tagged item keeps its kind wherever it lies; an
    // item that matches nothing is listed under its group. The return type is spelled out because
    // the branches yield both literals and a string.
    auto kindOf = [](const CleanGroup& group, const CleanItem& item) -> std::string {
        if (item.tags.count("cache-policy:gradle")) return "build-tool caches";
        if (item.tags.count("cache-policy:derivedData")) return "DerivedData";
        if (item.tags.count("iosBackup")) return "device backups";
        if (item.id.find("/Library/Containers/") != std::string::npos) return "container caches";
        if (item.id.find("/.var/app/") != std::string::npos) return "Flatpak caches";
        if (item.id.find("/.config/") != std::string::npos) return "Electron caches";
        return group.id;
    };
    auto scan = [&] {
        // Cleared on each pass so that the printed totals describe the last scan, not the sum of
        // the warm-up and all runs.
        found = 0;
        items = 0;
        kinds.clear();
        // The scanners are created anew in each pass and run one after another, so their creation
        // and the counting below are part of the measured time.
        for (const auto& scanner : definition.scanners(context)) {
            for (const auto& category : scanner->scan(context, {})) {
                for (const auto& group : category.groups) {
                    for (const auto& item : group.items) {
                        found += item.size;
                        ++items;
                        ++kinds[kindOf(group, item)];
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
    std::printf("%-28s %9.3f s\n", "du -s (the same folders)", duTime);
    std::printf("%-28s %9.3f s   %zu items, %lld bytes\n", "Cleanup scan", scanTime, items,
                static_cast<long long>(found));
    for (const auto& [kind, count] : kinds) std::printf("    %-24s %zu items\n", kind.c_str(), count);
    const double ratio = duTime > 0 ? scanTime / duTime : 0.0;
    std::printf("\nratio Cleanup scan / du -s: %.2f\n", ratio);
    // duTime is tested again because a zero time sets the ratio to 0.0, which would otherwise pass
    // as met. A ratio of exactly 2 is not met, and the verdict does not change the exit status.
    std::printf("goal: Cleanup scan under 2x du -s: %s\n", duTime > 0 && ratio < 2 ? "met" : "not met");
    platform::SystemPaths::setCurrent({});
    // Finding nothing is the failure here, since a scan that read no files would look fast.
    return items > 0 ? 0 : 1;
}

// Same sequence as the Mac branch of main(): tree, paths, files, then measure().
int runLinux(const Options& options) {
    sorvanto::testsupport::FakeLinux tree;
    platform::SystemPaths::setCurrent({tree.root()});
    const auto folders = generateLinux(tree, options);
    return measure(tree.home(), folders, options);
}
