/*
 * Builds the sentences about applications needing attention by filling localized templates with
 * values already turned into text. The headline and the summary detail both choose by the number
 * of concerns, and for exactly one the detail is that concern's reason line. Nothing is kept
 * between calls.
 */
#include "monitor/AppConcernText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "monitor/PanelContent.h"
#include "platform/Localization.h"
#include "platform/LocalizedText.h"
#include "platform/SizeFormat.h"

namespace sorvanto::monitor::AppConcernText {

namespace {

// A whole percentage of a fraction, halves away from zero. A share of the processor can pass
// 100 % (several cores), so there is no upper cap beyond what a text can hold.
long long percentOf(double fraction) {
    // Sorts out NaN and infinity, for which llround has no defined result.
    if (!std::isfinite(fraction) || fraction <= 0) return 0;
    // The cap keeps the rounded value within a long long. A fraction of 0.125 becomes 12.5 and
    // reads as 13, and 1.5 reads as 150.
    return std::llround(std::min(fraction * 100, 1e15));
}

}  // namespace

std::string headline(const std::vector<Concern>& concerns) {
    if (concerns.empty()) return {};
    if (concerns.size() == 1) {
        const Concern& only = concerns.front();
        // Only one cause is named, in this order: not responding, then CPU, with memory as what
        // remains.
        if (only.isNotResponding()) return localizedText("%@ is not responding", {only.name});
        if (only.cpuFraction) return localizedText("%@ uses a lot of CPU", {only.name});
        return localizedText("%@ uses a lot of memory", {only.name});
    }
    const auto hung = std::count_if(concerns.begin(), concerns.end(),
                                    [](const Concern& concern) { return concern.isNotResponding(); });
    const std::string count = std::to_string(concerns.size());
    // The first number counts all concerns, the hung ones included: five concerns with two hung
    // give 5 and 2.
    if (hung > 0) return localizedText("%lld apps need attention, %lld not responding", {count, std::to_string(hung)});
    return localizedText("%lld apps use a lot of resources", {count});
}

std::string reason(const Concern& concern, Date now) {
    std::vector<std::string> parts;
    if (concern.notRespondingSince) {
        double elapsed = std::chrono::duration<double>(now - *concern.notRespondingSince).count();
        // A start later than now, as after the clock was set back, reads as just begun.
        if (!std::isfinite(elapsed) || elapsed < 0) elapsed = 0;
        if (elapsed < 60)
            parts.push_back(tr("Not responding"));
        else
            parts.push_back(localizedText("Not responding for %@", {PanelContent::duration(elapsed)}));
    }
    if (concern.cpuFraction) {
        parts.push_back(
            localizedText("CPU %lld% for the last minute", {std::to_string(percentOf(*concern.cpuFraction))}));
    }
    if (concern.footprint) {
        // The formatter takes a signed size, and without the cap a footprint past the signed
        // maximum would turn negative.
        const auto bytes = std::min<std::uint64_t>(*concern.footprint, std::numeric_limits<std::int64_t>::max());
        parts.push_back(localizedText("Memory %@", {SizeFormat::standard(static_cast<std::int64_t>(bytes))}));
    }
    std::string text;
    for (const auto& part : parts) {
        // Placed before a part and only once there is text, so the separator never leads or
        // trails.
        if (!text.empty()) text += " \u00B7 ";
        text += part;
    }
    return text;
}

std::string summaryDetail(const std::vector<Concern>& concerns, Date now) {
    if (concerns.empty()) return {};
    if (concerns.size() == 1) return reason(concerns.front(), now);
    return tr("Review them to quit or ignore.");
}

std::string allClear(bool canDetectHungApps) {
    // Where hung applications cannot be detected, the sentence must not claim that all of them
    // respond.
    return canDetectHungApps ? tr("All apps respond and use normal resources.")
                             : tr("All apps use normal resources. This computer cannot report unresponsive apps.");
}

std::string forceQuitQuestion(const std::string& name) {
    return localizedText("Force quit %@? Unsaved changes will be lost.", {name});
}

}  // namespace sorvanto::monitor::AppConcernText
