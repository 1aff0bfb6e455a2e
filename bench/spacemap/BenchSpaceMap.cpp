// The Space Map scan against the tools a user would size a folder with, in the same run:
//
//   bench_spacemap [--entries N] [--width W] [--runs R] [--dir PATH] [--check]
//
// Builds, at run time, a tree of N entries (default 1,000,000) whose folders are W wide
// (default 8): folders W-wide down to the depth that leaves room, files in the deepest folders,
// every 16th file holding one byte. Then times, warm cache, the median of R runs of `du -s`,
// `gdu` (when installed) and the Space Map walk (8 walks at once), prints the ratio to `du -s`,
// the time to lay out the top levels (the root's bubbles and those of each folder in it, their
// nodes made from the compact tree), and the peak resident memory of a process that scans the tree,
// next to that of `du -s`, and the processor time each took (which a busy machine does not
// inflate as it does the wall time). --check fails (exit 1) when the totals of the scan and
// `du -s` disagree beyond the folders' own blocks; timings never fail it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/spacemap/CirclePacking.h"
#include "modules/spacemap/SpaceMapScanner.h"
#include "modules/spacemap/SpaceTree.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace sorvanto;

struct Options {
    long entries = 1'000'000;
    int width = 8;
    int runs = 3;
    std::string dir;
    bool check = false;
};

// The whole text as a decimal number; nothing when it is not one.
std::optional<long long> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// The whitespace-separated numbers of a child's report line.
std::vector<long long> numbers(const std::string& line) {
    std::vector<long long> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        if (const auto value = number(word)) out.push_back(*value);
    }
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Folders `width` wide to the deepest level whose folders stay under a quarter of the entries,
// then the remaining entries as files spread over the deepest folders.
long generate(const std::string& root, long entries, int width) {
    int depth = 1;
    long folders = width;
    for (long level = width;;) {
        const long next = level * width;
        if (folders + next > entries / 4) break;
        level = next;
        folders += next;
        ++depth;
    }
    std::vector<std::string> leaves = {root};
    for (int d = 0; d < depth; ++d) {
        std::vector<std::string> next;
        next.reserve(leaves.size() * static_cast<std::size_t>(width));
        for (const auto& parent : leaves) {
            for (int i = 0; i < width; ++i) {
                const std::string path = parent + "/d" + std::to_string(i);
                if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
                next.push_back(path);
            }
        }
        leaves = std::move(next);
    }
    const long files = entries - folders;
    long made = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const long here = files / static_cast<long>(leaves.size()) +
                          (static_cast<long>(i) < files % static_cast<long>(leaves.size()) ? 1 : 0);
        for (long f = 0; f < here; ++f, ++made) {
            const std::string path = leaves[i] + "/f" + std::to_string(f);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) throw std::runtime_error("cannot make " + path);
            const bool written = made % 16 != 0 || ::write(fd, "x", 1) == 1;
            ::close(fd);
            if (!written) throw std::runtime_error("cannot write " + path);
        }
    }
    return folders;
}

double cpuSeconds(const struct rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    double seconds = 0;
    double cpu = 0;
    long peakKiB = 0;
    std::string output;
    int status = -1;
};

// Runs a tool (argv, never a shell line) and measures its time and peak memory.
Measured runMeasured(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Measured m;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        m.output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    m.seconds = seconds(Clock::now() - start);
    m.peakKiB = usage.ru_maxrss;
    m.cpu = cpuSeconds(usage);
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

SpaceMap::SpaceTree scan(const std::string& root) {
    SpaceMap::WalkSetup setup;
    setup.path = root;
    setup.width = 8;
    setup.isCancelled = [] { return false; };
    return SpaceMap::walk(setup, "bench");
}

// The bubbles of the top levels: the root's, and those of each folder in it.
std::size_t layOutTopLevels(const SpaceNode& root) {
    std::size_t count = BubbleMap::bubbles(root, 1000, 536).size();
    for (const auto& c : root.children()) count += BubbleMap::bubbles(*c, 1000, 536).size();
    return count;
}

// In a child of its own, so that the peak is the scan's alone: scan, lay out the top levels as
// the results screen would, print the peak and the compact tree's bytes.
int scanChild(const std::string& root) {
    auto tree = scan(root);
    const std::size_t bytes = tree.memoryBytes();
    const std::size_t count = tree.nodes.size();
    const auto nodes = SpaceMap::rootNode(std::move(tree));
    if (nodes) layOutTopLevels(*nodes);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %zu %zu %lld\n", usage.ru_maxrss, bytes, count, static_cast<long long>(nodes ? nodes->size : 0));
    return 0;
}

// In a child of its own: a compact tree of `count` nodes, 8 wide, as a walk would build it (names
// like a folder's), then the nodes the results screen makes of it (the top levels laid out);
// prints the peaks after each and the tree's bytes.
int nodesChild(long count) {
    SpaceMap::SpaceTreeBuilder builder("/bench", "bench");
    std::vector<std::uint32_t> level = {0};
    long made = 1;
    while (made < count) {
        std::vector<std::uint32_t> next;
        for (const auto parent : level) {
            for (int i = 0; i < 8 && made < count; ++i, ++made) {
                const auto node = builder.add(parent, "folder " + std::to_string(made), true);
                builder[node].size = 20'000'000 + made;
                next.push_back(node);
            }
        }
        level = std::move(next);
    }
    auto tree = std::move(builder).finish();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const long compactPeak = usage.ru_maxrss;
    const std::size_t bytes = tree.memoryBytes();
    const auto nodes = SpaceMap::rootNode(std::move(tree));
    if (nodes) layOutTopLevels(*nodes);
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %ld %zu\n", compactPeak, usage.ru_maxrss, bytes);
    return nodes ? 0 : 1;
}

int run(const Options& options, const std::string& self) {
    std::optional<testsupport::TemporaryFolder> temporary;
    std::string root = options.dir;
    if (root.empty()) {
        temporary.emplace("bench-spacemap");
        root = temporary->path() + "/tree";
        ::mkdir(root.c_str(), 0755);
    }
    std::printf("making %ld entries, folders %d wide, under %s ...\n", options.entries, options.width, root.c_str());
    const auto started = Clock::now();
    const long folders = generate(root, options.entries, options.width);
    std::printf("made in %.1f s (%ld folders)\n", seconds(Clock::now() - started), folders);
    std::printf("cores: %ld, runs: %d (median shown), warm cache\n\n", ::sysconf(_SC_NPROCESSORS_ONLN), options.runs);

    struct Row {
        std::string name;
        std::vector<double> runs;
        long peakKiB = 0;
        std::string result;
        std::vector<double> cpu;
    };
    std::vector<Row> rows;
    const auto timeTool = [&](const std::string& name, const std::vector<std::string>& argv) {
        Row row{name, {}, 0, "", {}};
        runMeasured(argv);  // warm-up
        for (int i = 0; i < options.runs; ++i) {
            const auto m = runMeasured(argv);
            row.runs.push_back(m.seconds);
            row.cpu.push_back(m.cpu);
            row.peakKiB = std::max(row.peakKiB, m.peakKiB);
            const auto begin = m.output.find_first_not_of(" \t\n");
            const std::string trimmed = begin == std::string::npos ? "" : m.output.substr(begin);
            row.result = trimmed.substr(0, trimmed.find_first_of("\t \n"));
        }
        rows.push_back(row);
    };
    timeTool("du -s", {"du", "-s", "-B1", root});
    if (testsupport::runTool({"gdu", "--version"}).exitStatus == 0) {
        timeTool("gdu", {"gdu", "-n", "-s", "-p", "-c", "--no-prefix", root});
    } else {
        std::printf("gdu is not installed; left out\n");
    }

    Row ours{"Space Map walk (8 at once)", {}, 0, "", {}};
    SpaceMap::SpaceTree tree = scan(root);  // warm-up
    for (int i = 0; i < options.runs; ++i) {
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        tree = scan(root);
        ours.runs.push_back(seconds(Clock::now() - start));
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        ours.cpu.push_back(cpuSeconds(after) - cpuSeconds(before));
    }
    ours.result = std::to_string(tree.nodes.empty() ? 0 : tree.nodes[0].size);
    const auto child = runMeasured({self, "--scan-child", root});
    const auto reported = numbers(child.output);
    const bool childReported = reported.size() == 4;
    const long ourPeak = childReported ? static_cast<long>(reported[0]) : 0;
    const std::size_t treeBytes = childReported ? static_cast<std::size_t>(reported[1]) : 0;
    const std::size_t nodeCount = childReported ? static_cast<std::size_t>(reported[2]) : 0;
    const long long childTotal = childReported ? reported[3] : -1;
    ours.peakKiB = ourPeak;
    rows.push_back(ours);

    const long long ourBytes = tree.nodes.empty() ? 0 : tree.nodes[0].size;
    // Each run starts from the scanned tree, so the nodes the layout reads are made within it.
    std::vector<double> layouts;
    std::size_t bubbleCount = 0;
    for (int i = 0; i < std::max(3, options.runs); ++i) {
        SpaceMap::SpaceTree copy = tree;
        const auto start = Clock::now();
        const auto nodes = SpaceMap::rootNode(std::move(copy));
        bubbleCount = nodes ? layOutTopLevels(*nodes) : 0;
        layouts.push_back(seconds(Clock::now() - start));
    }

    const double du = median(rows.front().runs);
    std::printf("%-28s %10s %9s %10s %10s %16s\n", "measure", "median s", "x du -s", "cpu s", "peak MB", "bytes");
    for (const auto& row : rows) {
        std::printf("%-28s %10.3f %9.2f %10.3f %10.1f %16s\n", row.name.c_str(), median(row.runs),
                    median(row.runs) / du, median(row.cpu), row.peakKiB / 1024.0, row.result.c_str());
    }
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) std::printf("load average now: %.1f\n", load[0]);
    std::printf("\ncompact tree %zu nodes in %.1f MB (%.0f bytes a node)\n", nodeCount, treeBytes / 1048576.0,
                nodeCount ? double(treeBytes) / nodeCount : 0.0);
    std::printf("layout of the top levels (%zu bubbles, their nodes made from the tree): %.1f ms\n", bubbleCount,
                median(layouts) * 1000);
    {
        const long count = std::max(1000L, options.entries);
        const auto built = runMeasured({self, "--nodes-child", std::to_string(count)});
        const auto values = numbers(built.output);
        if (values.size() == 3) {
            std::printf(
                "a tree of %ld nodes: compact %.1f MB (process peak %.1f MB), top levels laid out: peak %.1f MB\n",
                count, static_cast<double>(values[2]) / 1048576.0, static_cast<double>(values[0]) / 1024.0,
                static_cast<double>(values[1]) / 1024.0);
        }
    }
    std::printf("\ntargets: Space Map walk <= 0.3x du -s; layout < 100 ms\n");
    std::printf("(du -s also counts the folders' own blocks; the Space Map counts files only)\n");

    if (!options.check) return 0;
    bool ok = true;
    const long long duBytes = number(rows.front().result).value_or(-1);
    // du counts every folder's own blocks on top of the files.
    if (ourBytes > duBytes || ourBytes < duBytes - static_cast<long long>(folders + 1) * 65536) {
        std::printf("FAIL: the totals disagree (%lld against du -s %lld)\n", ourBytes, duBytes);
        ok = false;
    }
    if (childTotal != ourBytes) {
        std::printf("FAIL: the root node's total %lld is not the tree's %lld\n", childTotal, ourBytes);
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        const auto count = [&]() { return number(value()).value_or(0); };
        if (arg == "--scan-child") return scanChild(value());
        if (arg == "--nodes-child") return nodesChild(static_cast<long>(count()));
        if (arg == "--entries") {
            options.entries = static_cast<long>(count());
        } else if (arg == "--width") {
            options.width = static_cast<int>(count());
        } else if (arg == "--runs") {
            options.runs = std::max(1, static_cast<int>(count()));
        } else if (arg == "--dir") {
            options.dir = value();
        } else if (arg == "--check") {
            options.check = true;
        } else {
            (void)std::fprintf(stderr, "usage: %s [--entries N] [--width W] [--runs R] [--dir PATH] [--check]\n",
                               argv[0]);
            return 2;
        }
    }
    if (options.entries < 16 || options.width < 2) {
        (void)std::fprintf(stderr, "at least 16 entries and a width of 2\n");
        return 2;
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 2;
    self[length] = '\0';
    try {
        return run(options, self);
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "bench_spacemap: %s\n", error.what());
        return 2;
    }
}
