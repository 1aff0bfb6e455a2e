// Quarantine and restore of a large threat folder against a plain `mv` of the same folder, in
// the same run.
//
//   bench_quarantine [--files N] [--per-folder N] [--runs N]
//       Generates a folder of N files (default 10,000) of 1 to 4 KiB in sub-folders of
//       --per-folder files (default 100) in a fake home's Downloads. Per run: a session
//       (begin, move, finish) that quarantines it, the restore that puts it back, then
//       `/bin/mv FOLDER ASIDE` and `/bin/mv ASIDE FOLDER`. Prints the medians of each and the
//       ratios of ours to mv. The store verifies the folder several times (evidence revision,
//       tree digest of every byte, identity) where mv renames once, so the ratio says what that
//       verification costs. Each run also times `sha256sum` over every file of the folder (read
//       and digest once, warm cache): the goal is a quarantine and a restore within twice that.
//       Exits with 1 when a quarantine, restore, mv or sha256sum fails or the folder comes back
//       changed; timing never fails the run.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/FileRevision.h"
#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    long files = 10000;
    long perFolder = 100;
    int runs = 3;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_quarantine [--files N] [--per-folder N] [--runs N]\n");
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
        } else if (arg == "--per-folder") {
            options.perFolder = std::stol(value());
        } else if (arg == "--runs") {
            options.runs = std::stoi(value());
        } else {
            usage();
        }
    }
    if (options.files < 1 || options.perFolder < 1 || options.runs < 1) usage();
    return options;
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_quarantine: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

void generate(const std::string& root, long files, long perFolder) {
    check(::mkdir(root.c_str(), 0755) == 0, "mkdir " + root);
    std::vector<char> data(4096, 'x');
    std::uint32_t seed = 12345;
    for (long made = 0, folder = 0; made < files; ++folder) {
        const std::string sub = root + "/d" + std::to_string(folder);
        check(::mkdir(sub.c_str(), 0755) == 0, "mkdir " + sub);
        const int dirfd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dirfd >= 0, "open " + sub);
        for (long i = 0; i < perFolder && made < files; ++i, ++made) {
            const std::string name = "f" + std::to_string(i);
            const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "create " + sub + "/" + name);
            seed = seed * 1664525u + 1013904223u;
            const std::size_t size = 1024 + (seed >> 8) % (data.size() - 1024);
            check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
            ::close(fd);
        }
        ::close(dirfd);
    }
}

bool runMv(const std::string& from, const std::string& to) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/mv", "mv", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every file of the folder read and digested once: find -print0 | xargs -0 sha256sum, the folder
// a positional parameter of the shell.
bool runSha256sum(const std::string& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", "find \"$1\" -type f -print0 | xargs -0 sha256sum", "sh", folder.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    testsupport::FakeMac mac;
    const std::string folder = mac.inHome("Downloads/Threat.app");
    const std::string aside = mac.inHome("Aside.app");
    std::printf("generating %ld files (%ld a folder) under %s ...\n", options.files, options.perFolder, folder.c_str());
    generate(folder, options.files, options.perFolder);
    PerformOptions perform;
    perform.home = mac.home();
    const std::string digest = ThreatQuarantine::treeDigest(folder);

    std::vector<double> quarantineTimes, restoreTimes, mvOutTimes, mvBackTimes, digestTimes;
    for (int run = 0; run < options.runs; ++run) {
        // What the scan hands over: the item with its evidence, measured before the clock starts.
        CleanItem item;
        item.id = "threat:" + folder;
        item.name = "Threat";
        item.paths = {folder};
        item.threatEvidence = ThreatFindingEvidence{"bench", "Unsigned", {{folder, ""}}, std::nullopt};
        item.threatEvidence->files[0].revision = AppLeftovers::measuredRevision(folder, 100000).revision;

        std::string id;
        try {
            auto started = Clock::now();
            const auto plan = CleanupPreflight::capture(item, perform, false);
            auto session = ThreatQuarantine::begin(item, perform);
            session.move(folder, plan, perform, std::nullopt, std::nullopt);
            session.finish();
            quarantineTimes.push_back(seconds(Clock::now() - started));
            id = session.id;

            started = Clock::now();
            ThreatQuarantine::restore(id, perform);
            restoreTimes.push_back(seconds(Clock::now() - started));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_quarantine: %s\n", error.what());
            return 1;
        }
        check(ThreatQuarantine::treeDigest(folder) == digest, "the folder came back changed");
        testsupport::removeTree(ThreatQuarantine::rootPath(mac.home()) + "/" + id);

        auto started = Clock::now();
        check(runMv(folder, aside), "mv out");
        mvOutTimes.push_back(seconds(Clock::now() - started));
        started = Clock::now();
        check(runMv(aside, folder), "mv back");
        mvBackTimes.push_back(seconds(Clock::now() - started));
        started = Clock::now();
        check(runSha256sum(folder), "sha256sum");
        digestTimes.push_back(seconds(Clock::now() - started));
    }

    const double q = median(quarantineTimes), r = median(restoreTimes);
    const double mo = median(mvOutTimes), mb = median(mvBackTimes), d = median(digestTimes);
    std::printf("cores: %ld, runs: %d (median shown)\n", ::sysconf(_SC_NPROCESSORS_ONLN), options.runs);
    std::printf("quarantine (begin, move, finish)  %8.3f s   mv out   %8.4f s   ratio %6.1f\n", q, mo, q / mo);
    std::printf("restore                           %8.3f s   mv back  %8.4f s   ratio %6.1f\n", r, mb, r / mb);
    std::printf("sha256sum of every file           %8.3f s   quarantine %.2fx   restore %.2fx\n", d, q / d, r / d);
    std::printf("goal: quarantine <= 2x sha256sum of the folder: %s\n", q <= 2 * d ? "met" : "not met");
    std::printf("goal: restore <= 2x sha256sum of the folder: %s\n", r <= 2 * d ? "met" : "not met");
    return 0;
}
