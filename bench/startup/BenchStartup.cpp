// How long the application takes from its start to the first frame of its main window, and how
// much memory it holds then and a second later, on the display it is given (run it under
// xvfb-run with Mesa's software renderer, as scripts/bench-startup and CTest do).
//
//   bench_startup --app PATH [--runs N] [--first-launch] [--second-start] [--check | --check-memory] [--budget-ms MS]
//                 [--budget-mib MIB]
//                 [--fail-above-mib MIB]
//
// Each run starts the real application with `--report-startup FILE` in a fresh temporary home
// (no settings, no caches: the start a new user meets; the permission setup already completed
// unless --first-launch), with LIBGL_ALWAYS_SOFTWARE=1 and QT_QPA_PLATFORM=xcb. With
// --second-start the application is started once in that home before the measured start, which
// then finds the caches the first one left (compiled shaders, blurred artwork). The first frame's
// time is measured from just before the process is spawned; memory is the process's VmHWM and
// VmRSS (/proc/PID/status) at the first frame and a second later. Prints every run and the
// median time, the median processor time and the highest memory.
//
// The budget: the processor time by the first frame within --budget-ms (default 1000 ms) and the
// peak memory under --budget-mib (default 250 MiB). Each is printed with its goal and whether it
// was met. With --check the exit status says whether both held: the median processor time by the
// first frame within its budget and the peak memory (VmHWM at the first frame and a second later,
// highest of every run) under --fail-above-mib (default: the budget). --check-memory gates the
// memory alone: CTest uses it, since on a loaded two-core CI machine the time grows with the other
// jobs (Mesa's software renderer compiles its shaders on the same cores) and would say more about
// the machine than about the start. CTest also gives the memory gate some room above the budget,
// so that a machine whose graphics stack holds a few MiB more does not fail the suite while a real
// regression still does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/StartupReport.h"
#include "platform/OwnFolders.h"

extern char** environ;

using namespace sorvanto;

namespace {

struct Options {
    std::string app;
    int runs = 5;
    bool firstLaunch = false;
    bool secondStart = false;
    bool check = false;        // both budgets
    bool checkMemory = false;  // the memory budget alone
    double budgetMs = 1000;
    double budgetMiB = 250;
    double failAboveMiB = 0;  // 0: the budget
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_startup --app PATH [--runs N] [--first-launch] [--second-start]\n"
                 "                     [--check | --check-memory]\n"
                 "                     [--budget-ms MS] [--budget-mib MIB] [--fail-above-mib MIB]\n");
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
        if (arg == "--app")
            options.app = value();
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--first-launch")
            options.firstLaunch = true;
        else if (arg == "--second-start")
            options.secondStart = true;
        else if (arg == "--check")
            options.check = true;
        else if (arg == "--check-memory")
            options.checkMemory = true;
        else if (arg == "--budget-ms")
            options.budgetMs = std::atof(value().c_str());
        else if (arg == "--budget-mib")
            options.budgetMiB = std::atof(value().c_str());
        else if (arg == "--fail-above-mib")
            options.failAboveMiB = std::atof(value().c_str());
        else
            usage();
    }
    if (options.app.empty()) usage();
    return options;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Run {
    double firstFrameMs = 0;  // from just before the spawn
    StartupFigures figures;
};

// The settings of a home in which the permission setup was already completed, where the
// application reads its settings in that home.
void writeSettings(const std::filesystem::path& home, bool firstLaunch) {
    const std::filesystem::path settings = platform::OwnFolders::settings(home.string());
    std::filesystem::create_directories(settings);
    if (firstLaunch) return;
    std::ofstream(settings / "com.quendrel.Sorvanto.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>permissions.setupCompleted</key><true/></dict></plist>\n";
}

// One start of the application in `home`, to its report.
std::optional<Run> startIn(const Options& options, const std::filesystem::path& home) {
    const std::string report = (home / "startup-report").string();

    // The environment of this process, with a home, configuration and caches of the run's own
    // and the software renderer on X.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_CACHE_HOME" || name == "XDG_DATA_HOME" ||
            name == "LIBGL_ALWAYS_SOFTWARE" || name == "QT_QPA_PLATFORM")
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    environment.push_back("XDG_DATA_HOME=" + (home / ".local" / "share").string());
    environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    environment.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> arguments = {options.app, "--report-startup", report};
    std::vector<char*> argv;
    for (auto& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);

    // The application's own output would mix with the table; it goes to a log in the home.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "application.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    const std::int64_t spawned = StartupReport::monotonicNs();
    const int error = ::posix_spawn(&pid, options.app.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::optional<Run> run;
    if (error != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", options.app.c_str(), std::strerror(error));
    } else {
        // The application quits by itself once the report is written; one that hangs is ended.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            std::fprintf(stderr, "bench_startup: the application did not finish within 120 s\n");
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_startup: the application failed; its output:\n%s\n", readFile(log).c_str());
        } else if (const auto figures = StartupReport::parse(readFile(report))) {
            run = Run{static_cast<double>(figures->firstFrameClockNs - spawned) / 1e6, *figures};
        } else {
            std::fprintf(stderr, "bench_startup: no readable report in %s\n", report.c_str());
        }
    }
    return run;
}

// A measured start in a fresh home (after an unmeasured one there with --second-start).
std::optional<Run> runOnce(const Options& options) {
    std::string folder = (std::filesystem::temp_directory_path() / "bench-startup-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return std::nullopt;
    const std::filesystem::path home = folder;
    writeSettings(home, options.firstLaunch);
    std::optional<Run> run;
    if (!options.secondStart || startIn(options, home)) run = startIn(options, home);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mib(std::int64_t kib) { return static_cast<double>(kib) / 1024; }

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: no DISPLAY; run it under xvfb-run (scripts/bench-startup)\n");
        return 2;
    }

    std::printf("application start to first frame, %d run%s, %s, fresh home each%s\n", options.runs,
                options.runs == 1 ? "" : "s",
                options.firstLaunch ? "first launch (permission setup)" : "setup completed",
                options.secondStart ? ", second start in it (caches of the first)" : "");
    std::printf("  run   first frame   cpu by then   peak@frame   rss@frame   peak+1s   rss+1s   (ms, MiB)\n");
    std::vector<Run> runs;
    for (int i = 0; i < options.runs; ++i) {
        const auto run = runOnce(options);
        if (!run) return 1;
        const auto& f = run->figures;
        std::printf("  %3d   %11.0f   %11.0f   %10.1f   %9.1f   %7.1f   %6.1f\n", i + 1, run->firstFrameMs,
                    f.firstFrameCpuMs, mib(f.atFirstFrame.peakKiB), mib(f.atFirstFrame.residentKiB),
                    mib(f.settled.peakKiB), mib(f.settled.residentKiB));
        std::fflush(stdout);
        runs.push_back(*run);
    }

    std::vector<double> wall, cpu;
    std::int64_t peak = 0, resident = 0;
    for (const auto& run : runs) {
        wall.push_back(run.firstFrameMs);
        cpu.push_back(run.figures.firstFrameCpuMs);
        peak = std::max({peak, run.figures.atFirstFrame.peakKiB, run.figures.settled.peakKiB});
        resident = std::max(resident, run.figures.settled.residentKiB);
    }
    const double wallMs = median(wall), cpuMs = median(cpu), peakMiB = mib(peak);
    const bool memoryHeld = peakMiB <= options.budgetMiB;
    const bool cpuHeld = cpuMs <= options.budgetMs;
    std::printf("  first frame      %7.0f ms median   (wall time; the goal is on processor time)\n", wallMs);
    std::printf("  cpu by then      %7.0f ms median\n", cpuMs);
    std::printf("  peak memory      %7.1f MiB highest   resident a second later %.1f MiB\n", peakMiB, mib(resident));
    std::printf("goal: <= %.0f ms CPU by the first frame: %s\n", options.budgetMs, cpuHeld ? "met" : "not met");
    std::printf("goal: <= %.0f MiB peak memory: %s\n", options.budgetMiB, memoryHeld ? "met" : "not met");
    if (!options.check && !options.checkMemory) return 0;
    const double gate = options.failAboveMiB > 0 ? options.failAboveMiB : options.budgetMiB;
    int status = 0;
    if (peakMiB > gate) {
        std::printf("  peak memory over the check's limit of %.0f MiB\n", gate);
        status = 1;
    }
    if (options.check && !cpuHeld) {
        std::printf("  processor time by the first frame over its budget of %.0f ms\n", options.budgetMs);
        status = 1;
    }
    return status;
}
