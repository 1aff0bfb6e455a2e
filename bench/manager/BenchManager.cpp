// The results manager on a result of many items: how long a search, a sort, a filter row and
// "Select All" take from the user's action until the lists and the footer are up to date.
//   bench_manager [--items N] [--runs R]
// Prints the median of R runs per operation, in milliseconds, against the targets
// (search, sort, filter under 50 ms; select all under 100 ms), after the time the result took to
// build and scan and the manager to open on it.

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/manager/ManagerScreen.h"
#include "ui/manager/host/DemoResults.h"

using namespace sorvanto;

namespace {

double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int items = 100000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--items")) items = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "bench-manager-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;

    const Date now = std::chrono::system_clock::now();
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    auto setupStart = std::chrono::steady_clock::now();
    DemoResults::Controller demo(ModuleKind::clutter, DemoResults::largeResult(items, now), folder);
    const double scan = since(setupStart);
    const auto openStart = std::chrono::steady_clock::now();
    demo.controller().openManager();
    ManagerScreen screen(demo.controller());
    const double open = since(openStart);

    // The folded texts and the name ranks are made on first use: the first search and the first
    // sort by name pay for them.
    const double firstSearch = medianMs(
        1, [&] {}, [&] { screen.setQuery("café"); });
    screen.setQuery("");
    const double firstSortName = medianMs(
        1, [&] {}, [&] { screen.chooseSortKey("name"); });
    screen.chooseSortKey("size");
    const double search = medianMs(
        runs, [&] { screen.setQuery(""); }, [&] { screen.setQuery("café"); });
    const int found = screen.items().rowCount();
    screen.setQuery("");
    const double sortSize = medianMs(
        runs, [&] { screen.chooseAscending(false); }, [&] { screen.chooseAscending(true); });
    const double sortName = medianMs(
        runs, [&] { screen.chooseSortKey("size"); }, [&] { screen.chooseSortKey("name"); });
    screen.chooseSortKey("size");
    const double filter = medianMs(
        runs, [&] { screen.setFilterID("all"); }, [&] { screen.setFilterID("kind:video"); });
    const int filtered = screen.items().rowCount();
    screen.setFilterID("all");
    const double selectAll = medianMs(
        runs, [&] { screen.applySelection("deselectAll"); }, [&] { screen.applySelection("selectAll"); });
    const bool allSelected = screen.selectLabel() == "All";

    std::printf(
        "results manager, %d items (result built and scanned in %.0f ms;"
        " manager opened with its index in %.0f ms)\n",
        items, scan, open);
    std::printf("  first search        %8.1f ms  (folds every name and detail)\n", firstSearch);
    std::printf("  first sort by name  %8.1f ms  (ranks every name)\n", firstSortName);
    std::printf("  search \"café\"        %8.1f ms  (target < 50)   %d found\n", search, found);
    std::printf("  sort by size        %8.1f ms  (target < 50)\n", sortSize);
    std::printf("  sort by name        %8.1f ms  (target < 50)\n", sortName);
    std::printf("  filter kind:video   %8.1f ms  (target < 50)   %d listed\n", filter, filtered);
    std::printf("  select all          %8.1f ms  (target < 100)  %s\n", selectAll,
                allSelected ? "all selected" : "NOT ALL");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return allSelected && found > 0 && filtered > 0 ? 0 : 1;
}
