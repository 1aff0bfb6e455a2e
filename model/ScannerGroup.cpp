#include "model/ScannerGroup.h"

#include <utility>

#include "model/ProgressTracker.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto::ScannerGroup {

std::vector<CleanCategory> run(const std::vector<std::shared_ptr<const ModuleScanner>>& scanners,
                               const ScanContext& context, const ProgressCallback& progress) {
    if (scanners.empty()) return {};
    auto tracker = std::make_shared<ProgressTracker>(static_cast<int>(scanners.size()));

    using Finished = std::pair<std::size_t, std::vector<CleanCategory>>;
    concurrency::TaskGroup<Finished> group;
    for (std::size_t index = 0; index < scanners.size(); ++index) {
        group.add([&, index, scanner = scanners[index]]() -> Finished {
            const int part = static_cast<int>(index);
            ProgressCallback own = [&, part](const ProgressUpdate& update) {
                const double mean = tracker->update(part, update.fraction.value_or(0.0));
                if (progress) progress(ProgressUpdate{mean, update.detail});
            };
            auto categories = scanner->scan(context, own);
            tracker->update(part, 1.0);
            return {index, std::move(categories)};
        });
    }

    std::vector<std::vector<CleanCategory>> table(scanners.size());
    while (auto finished = group.next()) {
        table[finished->first] = std::move(finished->second);
        const double mean = tracker->mean();
        if (progress) progress(ProgressUpdate{mean, std::nullopt});
    }

    std::vector<CleanCategory> joined;
    for (auto& categories : table) {
        for (auto& category : categories) joined.push_back(std::move(category));
    }
    return joined;
}

}  // namespace sorvanto::ScannerGroup
