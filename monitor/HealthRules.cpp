/*
 * Turns readings that the caller has already taken into health issues with localized texts, or
 * into nothing when a rule does not hold. The disk and Trash rules convert their thresholds with
 * the same overflow-checked multiplication, and byte counts shown to the user go through the
 * shared size formatter. Each rule also fills in a discriminator that stays the same from check to
 * check, so a repeated finding keeps its identity while its body text changes. The functions share
 * no state and can be called in any order.
 */
#include "monitor/HealthRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/LocalizedText.h"
#include "platform/SizeFormat.h"

namespace sorvanto::monitor {

std::string rawValue(HealthIssueKind kind) {
    switch (kind) {
        case HealthIssueKind::lowDisk:
            return "lowDisk";
        case HealthIssueKind::trashSize:
            return "trashSize";
        case HealthIssueKind::externalDisk:
            return "externalDisk";
        case HealthIssueKind::heavyMemory:
            return "heavyMemory";
        case HealthIssueKind::hungApp:
            return "hungApp";
    }
    return "";
}

// The keys cannot be built from rawValue(): the Trash kind is stored under "trash", not
// "trashSize", and the memory switch has neither the kind's name nor the ".enabled" ending.
std::string settingKey(HealthIssueKind kind) {
    switch (kind) {
        case HealthIssueKind::lowDisk:
            return "alerts.lowDisk.enabled";
        case HealthIssueKind::trashSize:
            return "alerts.trash.enabled";
        case HealthIssueKind::externalDisk:
            return "alerts.externalDisk.enabled";
        case HealthIssueKind::heavyMemory:
            return "alerts.highMemory";
        case HealthIssueKind::hungApp:
            return "alerts.hungApps.enabled";
    }
    return "";
}

namespace HealthRules {

namespace {

constexpr std::int64_t kGB = 1'000'000'000;

// Clamps before the cast, since a count above the signed maximum would otherwise turn negative in
// the text.
std::string size(std::uint64_t bytes) {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return SizeFormat::standard(static_cast<std::int64_t>(std::min(bytes, max)));
}

}  // namespace

std::int64_t gigabytes(std::int64_t thresholdGB) {
    std::int64_t bytes = 0;
    // On overflow the sign of the threshold tells which end was passed. 9,223,372,036 GB still
    // fits; 9,223,372,037 GB is held at the maximum.
    if (__builtin_mul_overflow(thresholdGB, kGB, &bytes))
        return thresholdGB < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return bytes;
}

std::optional<HealthIssue> lowDisk(const std::optional<VolumeInfo>& volume, std::int64_t thresholdGB) {
    if (!volume || thresholdGB <= 0) return std::nullopt;
    // The comparison is strict: with a threshold of 10, exactly 10,000,000,000 free bytes raise
    // nothing and one byte less does.
    if (!(volume->availableForImportantUsage < gigabytes(thresholdGB))) return std::nullopt;
    HealthIssue issue;
    issue.kind = HealthIssueKind::lowDisk;
    issue.discriminator = "startup";
    issue.title = tr("You are running out of disk space!");
    issue.body =
        localizedText("Only %@ left on %@.", {SizeFormat::standard(volume->availableForImportantUsage), volume->name});
    return issue;
}

std::optional<HealthIssue> trash(std::optional<std::int64_t> bytes, std::int64_t thresholdGB) {
    if (!bytes || thresholdGB <= 0) return std::nullopt;
    // Strict as well, so a Trash of exactly the threshold stays quiet.
    if (!(*bytes > gigabytes(thresholdGB))) return std::nullopt;
    HealthIssue issue;
    issue.kind = HealthIssueKind::trashSize;
    issue.discriminator = "trash";
    issue.title = tr("It's time to empty your Trash!");
    issue.body = localizedText("Your Trash holds %@.", {SizeFormat::standard(*bytes)});
    return issue;
}

std::vector<HealthIssue> externalDisks(const std::vector<ExternalVolume>& volumes) {
    std::vector<HealthIssue> issues;
    for (const auto& volume : volumes) {
        // Skipping small volumes also keeps a total of zero or less away from the division below.
        if (volume.total <= kGB || volume.isReadOnly) continue;
        const double used = static_cast<double>(volume.total - volume.available) / static_cast<double>(volume.total);
        // A 1,000 GB disk with 250 GB left is at exactly 0.75 and is not reported; with 249 GB
        // left it is at 0.751 and is.
        if (!(used > 0.75)) continue;
        HealthIssue issue;
        issue.kind = HealthIssueKind::externalDisk;
        // The identifier, not the name, goes into the issue's id, so two disks that share a name
        // are snoozed and limited separately.
        issue.discriminator = volume.identifier;
        issue.title = localizedText("%@ is almost full", {volume.name});
        issue.body = localizedText("Only %@ of %@ is left on this disk.",
                                   {SizeFormat::standard(volume.available), SizeFormat::standard(volume.total)});
        issues.push_back(std::move(issue));
    }
    return issues;
}

std::string durationText(double seconds) {
    // Written as a negation so that NaN, like a negative value, becomes 0.
    if (!(seconds > 0)) seconds = 0;
    const auto unit = [](double count, const char* one, const char* many) {
        // Rounding down comes after the division by the unit: 119 s is 1.98 minutes and reads "1
        // minute". The singular text is chosen from the rounded count.
        const auto whole = static_cast<long long>(std::floor(count));
        return whole == 1 ? tr(one) : localizedText(many, {std::to_string(whole)});
    };
    if (seconds < 60) return unit(seconds, "1 second", "%lld seconds");
    if (seconds < 3600) return unit(seconds / 60, "1 minute", "%lld minutes");
    // The cap keeps the conversion to long long in range even for an infinite duration.
    return unit(std::min(seconds / 3600, 1e15), "1 hour", "%lld hours");
}

std::vector<HealthIssue> hungApps(const std::vector<RunningAppsMonitor::Concern>& concerns, Date now) {
    std::vector<HealthIssue> issues;
    for (const auto& concern : concerns) {
        if (!concern.notRespondingSince) continue;
        const double seconds = std::chrono::duration<double>(now - *concern.notRespondingSince).count();
        // A start time later than `now` gives a negative duration, which is dropped here too.
        if (!(seconds >= 30)) continue;
        HealthIssue issue;
        issue.kind = HealthIssueKind::hungApp;
        issue.discriminator = concern.id;
        issue.title = localizedText("%@ is not responding", {concern.name});
        issue.body = localizedText("It has not responded for %@. You can force quit it from the Sorvanto menu or here.",
                                   {durationText(seconds)});
        issue.processIdentifier = concern.pid;
        issue.processStartTime = concern.startTime;
        issue.bundleIdentifier = concern.bundleIdentifier;
        issues.push_back(std::move(issue));
    }
    return issues;
}

std::optional<HealthIssue> heavyMemory(const std::vector<int>& pressureLevels,
                                       const std::vector<std::pair<std::string, std::uint64_t>>& applications,
                                       std::uint64_t physicalMemory) {
    const std::size_t count = pressureLevels.size();
    // The size test must come first, because count - 2 would wrap around on a shorter list. Levels
    // 1, 2, 2 pass; 2, 1, 2 do not, since only the last two count.
    if (count < 2 || pressureLevels[count - 1] < 2 || pressureLevels[count - 2] < 2) return std::nullopt;
    // With 16,000,000,000 bytes of memory an application must use more than 1,600,000,000 to be
    // listed.
    const auto threshold = static_cast<std::uint64_t>(static_cast<double>(physicalMemory) * 0.1);
    std::vector<std::pair<std::string, std::uint64_t>> heavy;
    for (const auto& application : applications) {
        if (application.second > threshold) heavy.push_back(application);
    }
    if (heavy.empty()) return std::nullopt;
    // The stable sort leaves applications of equal size in input order, so the choice of the three
    // named does not vary for the same input.
    std::stable_sort(heavy.begin(), heavy.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (std::size_t i = 0; i < heavy.size() && i < 3; ++i) {
        if (i > 0) list += ", ";
        list += heavy[i].first + " (" + size(heavy[i].second) + ")";
    }
    HealthIssue issue;
    issue.kind = HealthIssueKind::heavyMemory;
    issue.discriminator = "memory";
    issue.title = tr("Your computer is low on memory");
    issue.body = localizedText("Using the most: %@. Quit what you don't need.", {list});
    return issue;
}

int defaultLowDiskGB(std::optional<std::int64_t> capacity) {
    const double x =
        capacity && *capacity > 0 ? static_cast<double>(*capacity) / 10.0 / static_cast<double>(kGB) : 100.0;
    int best = kLowDiskOptionsGB.front();
    for (int option : kLowDiskOptionsGB) {
        // The strict comparison leaves a tie with the earlier option, which is the smaller only
        // because the options are in ascending order. A 250 GB volume gives 25, equally far from
        // 20 and 30, and gets 20.
        if (std::abs(static_cast<double>(option) - x) < std::abs(static_cast<double>(best) - x)) best = option;
    }
    return best;
}

}  // namespace HealthRules

}  // namespace sorvanto::monitor
