// How much processor time the application takes while its window sits on a screen nobody uses,
// on the display it is given (run it under xvfb-run with Mesa's software renderer, as
// scripts/bench-idle and CTest do: without a GPU every frame is drawn by the processor, so every
// animation that keeps running shows here).
//
//   bench_idle --app PATH [--runs N] [--module RAW] [--settle S] [--window S] [--check]
//              [--budget-percent P] [--fail-above-percent P]
//
// Each run starts the real application in a fresh temporary home (the permission setup already
// completed, the window opening on the module RAW, default "cleanup": its intro screen and its
// hero artwork), with LIBGL_ALWAYS_SOFTWARE=1 and QT_QPA_PLATFORM=xcb and --report-rest, moves
// the pointer into its window and focuses it (xdotool; without a window manager no window is
// active otherwise), and waits until the application prints "Sorvanto: at rest" (its active
// window has drawn nothing for a second: the start's motion is over), at most --settle seconds
// (default 60; a window that never comes to rest fails the run: something keeps moving). From
// then it reads the processor time of all the process's threads (/proc/PID/stat, user and
// system) over --window seconds (default 60: long enough to take in work that wakes every half
// minute or minute, which a ten-second window can miss). The figure is that time as a share of
// one core: 100 % is one core kept busy; each run also names its busiest five seconds, where a
// burst shows. Prints every run, how long the rest took to come, and the median against the
// budget (default 5 %); with --check the exit status says whether the median stayed under
// --fail-above-percent (default: the budget).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/OwnFolders.h"

extern char** environ;

namespace {

struct Options {
    std::string app;
    int runs = 3;
    std::string module = "cleanup";
    double settleSeconds = 60;  // the longest wait for the application to come to rest
    double windowSeconds = 60;
    bool check = false;
    double budgetPercent = 5;
    double failAbovePercent = 0;  // 0: the budget
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_idle --app PATH [--runs N] [--module RAW] [--settle S] [--window S] [--check]\n"
                 "                  [--budget-percent P] [--fail-above-percent P]\n");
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
        else if (arg == "--module")
            options.module = value();
        else if (arg == "--settle")
            options.settleSeconds = std::max(0.0, std::atof(value().c_str()));
        else if (arg == "--window")
            options.windowSeconds = std::max(1.0, std::atof(value().c_str()));
        else if (arg == "--check")
            options.check = true;
        else if (arg == "--budget-percent")
            options.budgetPercent = std::atof(value().c_str());
        else if (arg == "--fail-above-percent")
            options.failAbovePercent = std::atof(value().c_str());
        else
            usage();
    }
    if (options.app.empty()) usage();
    // The module name goes into a property list as text: plain letters only.
    if (options.module.empty() || !std::all_of(options.module.begin(), options.module.end(),
                                               [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        usage();
    return options;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// User plus system time of every thread of the process, in clock ticks; nothing once it is gone.
std::optional<long long> processorTicks(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name is in parentheses and may hold spaces: fields are counted after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Field 3 (state) is the first after the name; utime is field 14, stime field 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::atoll(field.c_str());
        if (index == 15) stime = std::atoll(field.c_str());
    }
    if (!fields) return std::nullopt;
    return utime + stime;
}

// Runs xdotool with the arguments and waits for it (at most 60 seconds); its standard output,
// or nothing when it failed.
std::optional<std::string> xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    // The output is a line or two; the read ends when xdotool does (or at the deadline's kill).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string output;
    int status = 0;
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        if (::waitpid(pid, &status, WNOHANG) != 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(pipeFds[0]);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Moves the pointer into the process's first visible window and focuses it, as a click would;
// false when that failed.
bool focusWindow(pid_t application) {
    const auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(application)});
    if (!found) return false;
    const std::string window = found->substr(0, found->find('\n'));
    if (window.empty()) return false;
    return xdotool({"mousemove", "--window", window, "600", "360"}) && xdotool({"windowfocus", "--sync", window});
}

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct Figure {
    double percent = 0;      // over the whole window
    double peakPercent = 0;  // over its busiest slice of five seconds
};

std::optional<Figure> runOnce(const Options& options) {
    std::string folder = (std::filesystem::temp_directory_path() / "bench-idle-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return std::nullopt;
    const std::filesystem::path home = folder;
    // The settings where the application reads them in that home.
    const std::filesystem::path settings = sorvanto::platform::OwnFolders::settings(home.string());
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "com.quendrel.Sorvanto.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>permissions.setupCompleted</key><true/>"
           "<key>initialModule</key><string>"
        << options.module << "</string></dict></plist>\n";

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

    std::vector<std::string> arguments = {options.app, "--report-rest"};
    std::vector<char*> argv;
    for (auto& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "application.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, options.app.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::optional<Figure> percent;
    if (error != 0) {
        std::fprintf(stderr, "bench_idle: cannot start %s: %s\n", options.app.c_str(), std::strerror(error));
    } else {
        // A user who opened the window has clicked into it: without a window manager nobody
        // gives it the focus, and a window that is not active moves nothing (nor says it is at
        // rest). Focus given to a window that is still being mapped can be lost: while no rest
        // is reported, the focus is given again every few seconds.
        const auto started = std::chrono::steady_clock::now();
        const auto settleLimit = started + std::chrono::duration<double>(options.settleSeconds);
        auto nextFocus = started;
        bool rested = false;
        while (!rested && std::chrono::steady_clock::now() < settleLimit) {
            if (std::chrono::steady_clock::now() >= nextFocus) {
                if (!focusWindow(pid))
                    std::fprintf(stderr, "bench_idle: could not focus the window (is xdotool installed?)\n");
                nextFocus = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            }
            rested = readFile(log).find("Sorvanto: at rest") != std::string::npos;
            if (!rested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int early = 0;
            if (::waitpid(pid, &early, WNOHANG) != 0) {
                std::fprintf(stderr, "bench_idle: the application ended early; its output:\n%s\n",
                             readFile(log).c_str());
                std::error_code ignored;
                std::filesystem::remove_all(home, ignored);
                return std::nullopt;
            }
        }
        const double restSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!rested) {
            std::fprintf(
                stderr, "bench_idle: the window did not come to rest within %.0f s (does an animation keep running?)\n",
                options.settleSeconds);
        } else {
            std::printf("  at rest %.1f s after the start\n", restSeconds);
        }
        const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        const auto before = rested ? processorTicks(pid) : std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        // Read in slices of five seconds: the whole window's figure and the busiest slice.
        double peak = 0;
        auto last = before;
        auto lastAt = start;
        for (double left = options.windowSeconds; left > 0 && last;) {
            const double step = std::min(5.0, left);
            sleepSeconds(step);
            left -= step;
            const auto now = processorTicks(pid);
            const auto nowAt = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(nowAt - lastAt).count();
            if (now && seconds > 0)
                peak = std::max(peak, 100.0 * static_cast<double>(*now - *last) / ticksPerSecond / seconds);
            last = now;
            lastAt = nowAt;
        }
        const auto after = last;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A process that ended keeps its figures until it is reaped: it must still run now.
        int early = 0;
        const bool running = ::waitpid(pid, &early, WNOHANG) == 0;
        if (!running) pid = -1;
        if (!rested) {
            // Reported above; the run fails.
        } else if (running && before && after) {
            const double ticks = static_cast<double>(*after - *before);
            percent = Figure{100.0 * ticks / ticksPerSecond / elapsed, peak};
        } else {
            std::fprintf(stderr, "bench_idle: the application ended early; its output:\n%s\n", readFile(log).c_str());
        }
        if (pid < 0) {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
            return std::nullopt;
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return percent;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::printf(
        "bench_idle: %s intro, from the moment it is at rest (waiting at most %.0f s), over %.0f s, software "
        "rendering\n",
        options.module.c_str(), options.settleSeconds, options.windowSeconds);
    std::vector<double> figures;
    for (int run = 1; run <= options.runs; ++run) {
        const auto figure = runOnce(options);
        if (!figure) return 1;
        std::printf("  run %d: %.1f %% of one core (busiest 5 s: %.1f %%)\n", run, figure->percent,
                    figure->peakPercent);
        figures.push_back(figure->percent);
    }
    std::sort(figures.begin(), figures.end());
    const std::size_t n = figures.size();
    const double median = n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    const double limit = options.failAbovePercent > 0 ? options.failAbovePercent : options.budgetPercent;
    std::printf("median: %.1f %% of one core (budget %.1f %%: %s)\n", median, options.budgetPercent,
                median <= options.budgetPercent ? "within" : "over");
    if (options.check && median > limit) {
        std::printf("bench_idle: above the %.1f %% limit\n", limit);
        return 1;
    }
    return 0;
}
