// The whole Checkup scan of the demo tree (tests/support/DemoTree.h) with ordinary small files
// added up to N files in all, against `du -s` of the same tree in the same run. Every scanner of
// the Checkup plan runs at once, each on its own thread as the scan runner runs them; the update
// scanner is kept off the network, and the malware scanner reads no process table or crontab of
// the machine: only the tree is read. Prints the medians of R runs (warm cache), the ratio to
// `du -s` (target: at most 2x) and each scanner's share of the summed scanner time. Fails when a
// run finds nothing, or not what the first run found.
//   bench_checkup [--files N] [--runs R]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/checkup/CheckupPlan.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/protection/module/MalwareScanner.h"
#include "platform/SystemPaths.h"
#include "tests/support/DemoTree.h"
#include "tests/support/FakeMac.h"

extern char** environ;

namespace {

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs du -s -B1 on the tree (argv, no shell), its output discarded; the wall time.
double timeDu(const std::string& root) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{"du", "-s", "-B1", root};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "du", &actions, nullptr, args.data(), environ) != 0) {
        (void)std::fputs("cannot run du\n", stderr);
        std::quick_exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return seconds(Clock::now() - start);
}

const char* nameOf(const ModuleScanner& scanner, std::size_t index) {
    static const char* names[] = {"system junk", "mail attachments", "trash bins", "malware",
                                  "maintenance", "updates",          "duplicates", "large files"};
    (void)scanner;
    return index < 8 ? names[index] : "other";
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 200'000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc)
            files = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
        else {
            (void)std::fputs("usage: bench_checkup [--files N] [--runs R]\n", stderr);
            return 2;
        }
    }

    testsupport::FakeMac mac;
    testsupport::buildDemoTree(mac);
    std::size_t present = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(mac.root()); it != decltype(it)(); ++it) {
        if (it->is_regular_file()) ++present;
    }
    if (files > present) testsupport::addFillerFiles(mac, files - present);
    platform::SystemPaths::setCurrent({mac.root()});

    auto sources = CheckupPlan::Sources::live();
    // The tree's own: no processes and no crontab of the machine that runs the bench.
    sources.malware = [] {
        auto live = MalwareScanner::Sources::live();
        live.processes = [] { return std::vector<ThreatProcesses::Process>{}; };
        live.crontab = [] { return std::optional<std::string>(); };
        return std::make_shared<const MalwareScanner>(live, std::nullopt, std::chrono::nanoseconds(0),
                                                      std::chrono::nanoseconds(0));
    };
    sources.updates = [] {
        auto runtime = UpdaterScanner::Runtime::live();
        runtime.appcastLatest = [](const std::string&) { return std::optional<AppcastRelease>(); };
        runtime.catalogueIndex = [](Date) { return std::shared_ptr<const HomebrewCasks::Index>(); };
        return std::make_shared<UpdaterScanner>(runtime);
    };
    ScanContext context;
    context.home = mac.home();
    context.depth = ScanDepth::balanced;

    std::vector<double> whole, du;
    std::map<std::size_t, std::vector<double>> each;
    std::size_t found = 0;
    std::vector<std::size_t> firstCounts;
    int failures = 0;
    timeDu(mac.root());                      // warm-up
    for (int run = 0; run <= runs; ++run) {  // run 0 warms the cache
        const auto scanners = CheckupPlan::scanners({}, sources);
        std::vector<double> times(scanners.size());
        std::vector<std::size_t> counts(scanners.size());
        const auto start = Clock::now();
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < scanners.size(); ++i) {
                threads.emplace_back([&, i] {
                    const auto began = Clock::now();
                    std::size_t n = 0;
                    for (const auto& category : scanners[i]->scan(context, [](const ProgressUpdate&) {}))
                        n += static_cast<std::size_t>(category.itemCount());
                    counts[i] = n;
                    times[i] = seconds(Clock::now() - began);
                });
            }
        }
        const double total = seconds(Clock::now() - start);
        // The tree does not change between runs, and neither may what is found in it.
        if (run == 0) {
            firstCounts = counts;
            continue;
        }
        if (counts != firstCounts) {
            (void)std::fprintf(stderr, "bench_checkup: run %d found other items than the first run\n", run);
            ++failures;
        }
        whole.push_back(total);
        du.push_back(timeDu(mac.root()));
        found = 0;
        for (std::size_t i = 0; i < scanners.size(); ++i) {
            each[i].push_back(times[i]);
            found += counts[i];
        }
    }

    const double ours = median(whole), theirs = median(du);
    std::printf("tree: %zu files (demo tree and filler), %d runs, warm cache\n", std::max(files, present), runs);
    std::printf("%-20s %10s\n", "measure", "median s");
    std::printf("%-20s %10.3f\n", "du -s", theirs);
    std::printf("%-20s %10.3f   %.2fx du -s   (%zu items found)\n", "whole Checkup", ours, ours / theirs, found);
    double sum = 0;
    for (const auto& [i, values] : each) sum += median(values);
    const auto probe = CheckupPlan::scanners({}, sources);
    for (const auto& [i, values] : each) {
        std::printf("  %-18s %10.3f   %5.1f%% of scanner time, %zu items\n", nameOf(*probe[i], i), median(values),
                    sum > 0 ? 100.0 * median(values) / sum : 0.0, i < firstCounts.size() ? firstCounts[i] : 0);
    }
    std::printf("target: whole Checkup <= 2x du -s\n");
    platform::SystemPaths::setCurrent({});
    // The demo tree holds junk, large files and duplicate downloads: a scan that finds none of
    // them read nothing.
    for (std::size_t i = 0; i < firstCounts.size(); ++i) {
        const std::string name = nameOf(*probe[i], i);
        if ((name == "system junk" || name == "large files" || name == "duplicates") && firstCounts[i] == 0) {
            (void)std::fprintf(stderr, "bench_checkup: the %s scanner found nothing in the demo tree\n", name.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
