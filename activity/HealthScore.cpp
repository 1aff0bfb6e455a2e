/*
 * Derives a health grade and a list of suggestions from a volume and the statistics store,
 * changing neither. The grade starts from the free share of the disk, and each later check can
 * only push it towards a worse value. The suggestions read mostly the same facts but with limits
 * of their own, so a suggestion can appear while the grade is still excellent. Both treat a
 * missing volume as no information about space, not as a full disk. The raw names and titles of
 * grades are mapped here as well.
 */
#include "activity/HealthScore.h"

#include <algorithm>
#include <chrono>

#include "platform/Localization.h"

namespace sorvanto {

namespace {

using std::chrono::seconds;

constexpr seconds kSixtyDays{5'184'000};
constexpr seconds kThirtyDays{2'592'000};
constexpr seconds kFourteenDays{1'209'600};

// Relies on the enumerators running from best to worst, so the larger value is the worse grade.
// Reordering them would turn this into an improvement.
HealthGrade atLeast(HealthGrade current, HealthGrade floor) { return std::max(current, floor); }

std::int64_t cleanupFindings(const StatsStore& stats) {
    auto it = stats.lastFindings().find(ModuleKind::cleanup);
    // A scan that never reported and one that found nothing both read as 0, which is enough for
    // the limits used here.
    return it == stats.lastFindings().end() ? 0 : it->second;
}

}  // namespace

std::string toRaw(HealthGrade grade) {
    switch (grade) {
        case HealthGrade::excellent:
            return "excellent";
        case HealthGrade::good:
            return "good";
        case HealthGrade::fair:
            return "fair";
        case HealthGrade::requiresAttention:
            return "requiresAttention";
        case HealthGrade::critical:
            return "critical";
    }
    return "excellent";
}

std::optional<HealthGrade> healthGradeFromRaw(std::string_view raw) {
    for (auto grade : kAllHealthGrades) {
        // Compares against toRaw() itself, so the two directions cannot drift apart. The match is
        // case-sensitive.
        if (toRaw(grade) == raw) return grade;
    }
    return std::nullopt;
}

std::string displayTitle(HealthGrade grade) {
    switch (grade) {
        case HealthGrade::excellent:
            return tr("Excellent");
        case HealthGrade::good:
            return tr("Good");
        case HealthGrade::fair:
            return tr("Fair");
        case HealthGrade::requiresAttention:
            return tr("Requires Attention");
        case HealthGrade::critical:
            return tr("Critical");
    }
    return tr("Excellent");
}

namespace HealthScore {

std::optional<double> freeShare(const std::optional<VolumeInfo>& volume) {
    // Rejecting a total of 0 or less keeps the division below from giving infinity or a negative
    // share.
    if (!volume || volume->total <= 0) return std::nullopt;
    return static_cast<double>(volume->availableForImportantUsage) / static_cast<double>(volume->total);
}

HealthGrade grade(const std::optional<VolumeInfo>& volume, const StatsStore& stats) {
    HealthGrade result = HealthGrade::excellent;
    if (auto share = freeShare(volume)) {
        // The limits are strict: a share of exactly 0.05 is requiresAttention, not critical. 20 GB
        // of 500 GB is 0.04 and so critical.
        if (*share < 0.05)
            result = HealthGrade::critical;
        else if (*share < 0.10)
            result = HealthGrade::requiresAttention;
        else if (*share < 0.20)
            result = HealthGrade::fair;
        else if (*share < 0.30)
            result = HealthGrade::good;
    }
    if (stats.pendingThreats() > 0) result = atLeast(result, HealthGrade::critical);

    if (stats.lastFindings().count(ModuleKind::cleanup)) {
        std::int64_t junk = cleanupFindings(stats);
        // Decimal gigabytes: 22 GB raises the grade to at least requiresAttention, 6 GB to at
        // least fair, and exactly 5 GB changes nothing.
        if (junk > 20'000'000'000)
            result = atLeast(result, HealthGrade::requiresAttention);
        else if (junk > 5'000'000'000)
            result = atLeast(result, HealthGrade::fair);
    }

    if (stats.outdatedApps() >= 6)
        result = atLeast(result, HealthGrade::fair);
    else if (stats.outdatedApps() >= 1)
        result = atLeast(result, HealthGrade::good);

    // Maintenance that was never recorded leaves the grade alone, so a fresh history can still be
    // excellent. recommendations() does suggest it in that case.
    if (auto maintenance = stats.lastRun("maintenance"); maintenance && stats.now() - *maintenance > kSixtyDays)
        result = atLeast(result, HealthGrade::good);
    return result;
}

std::optional<Date> latestMalwareScan(const StatsStore& stats) {
    std::optional<Date> latest = stats.lastRun("malware");
    if (auto it = stats.scanDates().find("malware"); it != stats.scanDates().end()) {
        // Either source may be missing or older, so the scan date wins only when there is no
        // recorded run or the scan is later.
        if (!latest || it->second > *latest) latest = it->second;
    }
    return latest;
}

std::vector<Recommendation> recommendations(const std::optional<VolumeInfo>& volume, const StatsStore& stats) {
    // Taken once so that both age checks below measure from the same moment.
    const Date now = stats.now();
    std::vector<Recommendation> list;
    if (stats.pendingThreats() >= 1) {
        list.push_back({"threats", tr("Remove found threats"), tr("Malware was found during the last Protection scan."),
                        ModuleKind::protection, "hand.raised.fill"});
    }
    // The limit of 0.15 lies inside the fair band of grade(): a share of 0.17 is graded fair but
    // gets no suggestion.
    if (auto share = freeShare(volume); share && *share < 0.15) {
        list.push_back({"space", tr("Your system disk is almost full"),
                        tr("Space Map shows what takes up the most space."), ModuleKind::spaceMap,
                        "internaldrive.fill"});
    }
    // Lower than the first junk limit in grade(), so 3 GB is suggested for cleaning without
    // lowering the grade.
    if (cleanupFindings(stats) > 1'000'000'000) {
        list.push_back({"junk", tr("Clean up system junk"), tr("Remove caches and logs found during the last scan."),
                        ModuleKind::cleanup, "xmark.bin.fill"});
    }
    // The test for a missing date must come first, as the subtraction dereferences it.
    if (auto maintenance = stats.lastRun("maintenance"); !maintenance || now - *maintenance > kThirtyDays) {
        list.push_back({"maintenance", tr("Run regular maintenance"),
                        tr("Recommended maintenance tasks help you optimize your computer's performance."),
                        ModuleKind::performance, "bolt.fill"});
    }
    if (auto scanned = latestMalwareScan(stats); !scanned || now - *scanned > kFourteenDays) {
        list.push_back({"malwareScan", tr("Check your computer for threats"),
                        tr("A regular Protection scan keeps adware and unwanted programs away."),
                        ModuleKind::protection, "hand.raised.fill"});
    }
    if (stats.outdatedApps() >= 1) {
        list.push_back({"updates", tr("Update your apps"), tr("New versions bring fixes and security improvements."),
                        ModuleKind::applications, "arrow.up"});
    }
    // Only the presence of a recorded run counts, not its age, unlike the two timed checks above.
    if (!stats.lastRun("largeFiles")) {
        list.push_back({"clutter", tr("Sort through your clutter"),
                        tr("Find large files and duplicates you no longer need."), ModuleKind::clutter, "folder.fill"});
    }
    return list;
}

}  // namespace HealthScore

}  // namespace sorvanto
