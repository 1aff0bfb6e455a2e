// Discovery and loading of installed application bundles, against the tool a user would list
// bundles with, in the same run.
//
//   bench_inventory [--bundles N] [--runs N]
//       Generates a Mac-shaped tree with N application bundles (default 500): most in
//       vendor folders of /Applications, some in ~/Applications and /System/Applications, a
//       quarter with nested helpers, some with Electron, App Store receipts or binary
//       Info.plists. Warms the cache, then times discovery (AppDiscovery.applicationPaths)
//       against `find -name '*.app' -prune` over the same folders, loading (AppInventory.scan)
//       with the system-application cache cold and warm, and both together, and prints the
//       medians and the time per bundle.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int bundles = 500;
    int runs = 5;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_inventory [--bundles N] [--runs N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> int {
            if (i + 1 >= argc) usage();
            return std::atoi(argv[++i]);
        };
        if (arg == "--bundles") {
            options.bundles = value();
        } else if (arg == "--runs") {
            options.runs = value();
        } else {
            usage();
        }
    }
    if (options.bundles < 1 || options.runs < 1) usage();
    return options;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds the tree; returns how many bundles the inventory should list.
int generate(const testsupport::FakeMac& mac, int bundles) {
    const std::string applications = mac.system("/Applications");
    const int system = std::max(1, bundles / 25);
    const int home = std::max(1, bundles / 10);
    const int vendor = std::max(0, bundles - system - home);
    int made = 0;
    auto spec = [&](const std::string& name, int index) {
        testsupport::AppSpec app;
        app.name = name;
        app.bundleIdentifier = "com.example.bench." + std::to_string(index);
        app.shortVersion = std::to_string(1 + index % 7) + "." + std::to_string(index % 10);
        app.version = std::to_string(1000 + index);
        app.binaryPlist = index % 3 == 0;
        if (index % 5 == 0) app.extraStrings["SUFeedURL"] = "https://example.com/" + std::to_string(index) + ".xml";
        return app;
    };
    for (int i = 0; i < vendor; ++i, ++made) {
        // Ten applications per vendor folder, every fourth vendor one folder deeper.
        std::string folder = applications + "/Vendor " + std::to_string(i / 10);
        if ((i / 10) % 4 == 0) folder += "/Suite";
        const std::string bundle = mac.app(folder, spec("App " + std::to_string(i), made));
        if (i % 4 == 0) {
            for (const auto& [sub, extension] :
                 std::vector<std::pair<std::string, std::string>>{{"Contents/Library/LoginItems", "app"},
                                                                  {"Contents/XPCServices", "xpc"},
                                                                  {"Contents/PlugIns", "appex"}}) {
                testsupport::AppSpec nested;
                nested.name = "Helper";
                nested.bundleIdentifier = "com.example.bench." + std::to_string(made) + "." + extension;
                nested.extension = extension;
                mac.app(bundle + "/" + sub, nested);
            }
        }
        if (i % 10 == 1) mac.framework(bundle, "Electron Framework");
        if (i % 10 == 2) mac.appStoreReceipt(bundle);
        // Resources that the walk must not enter.
        mac.file(bundle + "/Contents/Resources/en.lproj/Localizable.strings", "x");
    }
    for (int i = 0; i < home; ++i, ++made) mac.app(mac.inHome("Applications"), spec("Mine " + std::to_string(i), made));
    for (int i = 0; i < system; ++i, ++made) {
        auto app = spec("System " + std::to_string(i), made);
        app.bundleIdentifier = "com.apple.bench." + std::to_string(i);
        mac.app(mac.system(i % 2 ? "/System/Applications/Utilities" : "/System/Applications"), app);
    }
    return made;
}

struct Timed {
    std::string name;
    std::vector<double> runs;
};

Timed timeCall(const std::string& name, const std::function<void()>& call, int runs) {
    Timed timed{name, {}};
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call();
        timed.runs.push_back(seconds(Clock::now() - start));
    }
    return timed;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    testsupport::FakeMac mac;
    platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});

    std::printf("generating %d application bundles under %s ...\n", options.bundles, mac.root().c_str());
    const auto started = Clock::now();
    const int expected = generate(mac, options.bundles);
    std::printf("generated in %.1f s; runs: %d (median shown), warm cache\n\n", seconds(Clock::now() - started),
                options.runs);

    const std::string home = mac.home();
    const std::vector<std::string> findCommand = {
        "find", mac.system("/Applications"), home + "/Applications", "-maxdepth", "5", "-name", "*.app", "-prune"};
    testsupport::runTool(findCommand);  // warm-up

    // The first load fills the system-application cache: timed on its own.
    const auto paths = AppDiscovery::applicationPaths(home, true);
    const auto coldStart = Clock::now();
    const auto first = AppInventory::scan(paths);
    const double cold = seconds(Clock::now() - coldStart);

    std::vector<Timed> results;
    results.push_back(timeCall(
        "find -name '*.app' -prune", [&] { testsupport::runTool(findCommand); }, options.runs));
    results.push_back(timeCall(
        "discovery", [&] { AppDiscovery::applicationPaths(home, true); }, options.runs));
    results.push_back(timeCall(
        "loading", [&] { AppInventory::scan(paths); }, options.runs));
    std::size_t listed = 0;
    results.push_back(timeCall(
        "discovery and loading",
        [&] { listed = AppInventory::scan(AppDiscovery::applicationPaths(home, true)).size(); }, options.runs));

    const double find = median(results.front().runs);
    std::printf("%-28s %10s %14s %10s\n", "measure", "median s", "per bundle us", "x find");
    for (const auto& r : results) {
        const double m = median(r.runs);
        std::printf("%-28s %10.4f %14.1f %10.2f\n", r.name.c_str(), m, m * 1e6 / expected, m / find);
    }
    std::printf("%-28s %10.4f %14.1f %10s\n", "loading, cold system cache", cold, cold * 1e6 / expected, "-");
    std::printf(
        "\nbundles listed: %zu of %d (find only lists paths; discovery also walks the system folder;\n"
        "loading reads every Info.plist, the nested-bundle folders and the code signature)\n",
        listed, expected);

    const bool complete = first.size() == static_cast<std::size_t>(expected) && listed == first.size();
    if (!complete)
        std::fprintf(stderr, "bench_inventory: the inventory lists %zu bundles, expected %d\n", listed, expected);
    return complete ? 0 : 1;
}
