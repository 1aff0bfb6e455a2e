#pragma once
// The one value the My Activity screen draws all of its cards from, and the menu-bar panel its
// grade and recommendation row: built afresh from the statistics store, the startup volume and
// the Mac model each time it is drawn. Nothing of it is stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activity/HealthScore.h"
#include "model/StatsStore.h"
#include "model/VolumeInfo.h"
#include "platform/Dates.h"

namespace sorvanto {

struct ActivitySnapshot {
    struct TimeSaved {
        std::string id;  // the activity name whose events are summed
        std::string title;
        double seconds = 0;
        bool operator==(const TimeSaved&) const = default;
    };
    using Recommendation = sorvanto::Recommendation;

    // What building a snapshot reads besides the store; tests replace members.
    struct Runtime {
        // The startup volume; nothing when its facts cannot be read.
        std::function<std::optional<VolumeInfo>()> startupVolume;
        std::function<std::string()> deviceName;
        static Runtime live();
    };

    Date since;
    HealthGrade grade = HealthGrade::excellent;
    std::string deviceName;
    std::string volumeName;
    std::int64_t volumeUsed = 0;
    std::int64_t volumeTotal = 1;
    std::int64_t cleanedSystemJunk = 0;
    std::int64_t cleanedPersonalFiles = 0;
    std::int64_t cleanedApplications = 0;
    std::int64_t cleanedLast30Days = 0;
    std::vector<TimeSaved> timeSaved;  // always the six activities, in their fixed order
    double timeSavedLast30Days = 0;
    std::vector<double> timeCurve;  // each point in 0...1
    std::vector<Recommendation> recommendations;
    // Whether any scan ever reported threats, junk or outdated applications; until one has, the
    // grade cannot count them and the health card says so.
    bool findingsKnown = false;

    // The sum of timeSaved; never more than the largest finite double.
    double timeSavedTotal() const;
    // The three cleaned kinds together, saturating at the limits of the 64-bit range.
    std::int64_t cleanedTotal() const;
    // The used share of the startup volume, clamped to 0...1.
    double usedFraction() const;

    static ActivitySnapshot live(const StatsStore& stats);
    static ActivitySnapshot live(const StatsStore& stats, const Runtime& runtime);

    bool operator==(const ActivitySnapshot&) const = default;
};

}  // namespace sorvanto
