#pragma once
// The Mac health grade and the recommendations of what to do next, worked out afresh from the
// startup volume and the statistics store each time they are asked for. Main thread, as the
// store.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ModuleKind.h"
#include "model/StatsStore.h"
#include "model/VolumeInfo.h"

namespace sorvanto {

// From best to worst; a later grade is a worse one.
enum class HealthGrade { excellent, good, fair, requiresAttention, critical };

inline constexpr std::array<HealthGrade, 5> kAllHealthGrades{
    HealthGrade::excellent, HealthGrade::good, HealthGrade::fair, HealthGrade::requiresAttention, HealthGrade::critical,
};

std::string toRaw(HealthGrade grade);
// Exact raw values only.
std::optional<HealthGrade> healthGradeFromRaw(std::string_view raw);
// The title every view showing a grade uses ("Requires Attention"), localised.
std::string displayTitle(HealthGrade grade);

// One thing the user could do next, and the module that does it.
struct Recommendation {
    std::string id;
    std::string title;
    std::string detail;
    ModuleKind module = ModuleKind::checkup;
    std::string symbol;

    bool operator==(const Recommendation&) const = default;
};

namespace HealthScore {

// The share of the volume available for important usage; nothing without a volume or with a
// total that is not positive.
std::optional<double> freeShare(const std::optional<VolumeInfo>& volume);

// The base grade from the free share, made worse (never better) by pending threats, large
// Cleanup findings, outdated applications and old maintenance.
HealthGrade grade(const std::optional<VolumeInfo>& volume, const StatsStore& stats);

// At most seven, in a fixed order: threats, space, junk, maintenance, malwareScan, updates,
// clutter; each present only while its condition holds.
std::vector<Recommendation> recommendations(const std::optional<VolumeInfo>& volume, const StatsStore& stats);

// The later of the last scan that included the malware scanner and the last recorded malware
// run; nothing when neither is known.
std::optional<Date> latestMalwareScan(const StatsStore& stats);

}  // namespace HealthScore

}  // namespace sorvanto
