/*
 * Builds the snapshot by reading the store and the two runtime functions once, then copying the
 * results into plain fields. The volume is read a single time and handed to both the grade and the
 * recommendations, so the two judge the same figures. Values that a damaged history could make
 * infinite, NaN or overflowing are brought into range here, and the total functions guard their
 * own sums again.
 */
#include "activity/ActivitySnapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/MacModel.h"
#include "platform/Localization.h"

namespace sorvanto {

namespace {

struct Activity {
    const char* id;
    const char* title;
};

constexpr Activity kActivities[] = {
    {"junk", "System Junk Cleaned"}, {"spaceMap", "Space Map Used"},           {"largeFiles", "Large Files Removed"},
    {"malware", "Malware Scan Run"}, {"maintenance", "Maintenance Tasks Run"}, {"uninstall", "Apps Managed"},
};

// A sum of saved seconds from a damaged history may be infinite or not a number: the cards
// show the largest finite time instead, and nothing for a value that is not a number.
double finiteSeconds(double seconds) {
    // std::clamp would pass NaN through, as its comparisons are all false, so NaN has to be caught
    // first.
    if (std::isnan(seconds)) return 0;
    return std::clamp(seconds, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

// Stops at the first addition that overflows and picks the limit by the sign of the value being
// added; later values are not looked at. Two INT64_MAX values give INT64_MAX.
std::int64_t saturatingSum(std::initializer_list<std::int64_t> values) {
    std::int64_t total = 0;
    for (auto value : values) {
        if (__builtin_add_overflow(total, value, &total))
            return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return total;
}

}  // namespace

ActivitySnapshot::Runtime ActivitySnapshot::Runtime::live() {
    Runtime runtime;
    runtime.startupVolume = [] { return VolumeInfo::of("/"); };
    runtime.deviceName = [] { return MacModel::name(); };
    return runtime;
}

double ActivitySnapshot::timeSavedTotal() const {
    double total = 0;
    for (const auto& entry : timeSaved) total += entry.seconds;
    // Finite entries can still add up to infinity, so the sum is clamped again.
    return finiteSeconds(total);
}

std::int64_t ActivitySnapshot::cleanedTotal() const {
    return saturatingSum({cleanedSystemJunk, cleanedPersonalFiles, cleanedApplications});
}

double ActivitySnapshot::usedFraction() const {
    // The floor of 1 prevents a division by zero. 600 used of 1000 gives 0.6.
    double fraction = static_cast<double>(volumeUsed) / std::max(static_cast<double>(volumeTotal), 1.0);
    return std::clamp(fraction, 0.0, 1.0);
}

ActivitySnapshot ActivitySnapshot::live(const StatsStore& stats) { return live(stats, Runtime::live()); }

ActivitySnapshot ActivitySnapshot::live(const StatsStore& stats, const Runtime& runtime) {
    // An empty std::function would throw when called, so an unset member reads as no volume.
    const std::optional<VolumeInfo> volume = runtime.startupVolume ? runtime.startupVolume() : std::nullopt;
    ActivitySnapshot snapshot;
    snapshot.since = stats.firstLaunch();
    snapshot.grade = HealthScore::grade(volume, stats);
    snapshot.deviceName = runtime.deviceName ? runtime.deviceName() : std::string();
    if (volume) {
        snapshot.volumeName = volume->name;
        snapshot.volumeTotal = volume->total;
        std::int64_t used = 0;
        // INT64_MAX total with -10 available overflows and counts as 0 used. 100 total with 300
        // available gives -200, which the next line raises to 0.
        if (__builtin_sub_overflow(volume->total, volume->available, &used)) used = 0;
        snapshot.volumeUsed = std::max<std::int64_t>(used, 0);
    } else {
        snapshot.volumeName = "Macintosh HD";
        snapshot.volumeTotal = 1;
        snapshot.volumeUsed = 0;
    }
    snapshot.cleanedSystemJunk = stats.cleaned(StorageKind::systemJunk);
    snapshot.cleanedPersonalFiles = stats.cleaned(StorageKind::personalFiles);
    snapshot.cleanedApplications = stats.cleaned(StorageKind::applications);
    snapshot.cleanedLast30Days = stats.cleanedLast30Days();
    for (const auto& activity : kActivities) {
        snapshot.timeSaved.push_back({activity.id, tr(activity.title), finiteSeconds(stats.timeSaved(activity.id))});
    }
    snapshot.timeSavedLast30Days = finiteSeconds(stats.timeSavedLast30Days());
    // Infinite totals divide into points that are not numbers; the curve keeps to 0...1.
    snapshot.timeCurve = stats.timeCurve();
    // NaN is replaced before the clamp, which would let it through.
    for (auto& point : snapshot.timeCurve) point = std::isnan(point) ? 0 : std::clamp(point, 0.0, 1.0);
    snapshot.recommendations = HealthScore::recommendations(volume, stats);
    snapshot.findingsKnown = stats.findingsKnown();
    return snapshot;
}

}  // namespace sorvanto
