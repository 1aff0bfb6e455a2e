/*
 * Picks which of several identical copies to keep and explains the choice and each suggested
 * removal. CopyName splits a file name into a base and a copy number; decide sorts the copies by
 * path, lets each in turn challenge the current keeper, then works out which rule separates the
 * keeper from each other copy. Both steps go through firstDecision, which tries the rules of
 * kRules in order until prefers gives a verdict. The resulting Rule is what keepReason and
 * removalReason turn into a translated sentence. Beyond looking up the Downloads folder, the
 * decision rests on paths, modification dates and the isApplication mark, not on file contents.
 */
#include "modules/clutter/DuplicateKeepPolicy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>

#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/TextOrder.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/UserFolders.h"

namespace sorvanto {

namespace {

// Group 1 of the expression is the base name, group 2, where there is one, the copy number.
// defaultNumber applies when group 2 is absent, did not take part in the match, or holds digits
// too large to read.
struct Pattern {
    std::regex expression;
    long long defaultNumber;
};

// The first match wins, so order matters: "report copy 2" must meet the " copy" form first, giving
// "report" and 2, because the plain number form would give "report copy" and 2. That plain form
// takes at most three digits, so "Plan 2023" keeps its whole name and number 0. Matching is
// case-sensitive. The expressions are compiled once, on first use.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> compiled{
        {std::regex(R"(^(.+?) copy(?: (\d+))?$)"), 1},
        {std::regex(R"(^(.+?) \((\d+)\)$)"), 0},
        {std::regex(R"(^(.+?) (\d{1,3})$)"), 0},
        // The desktop's own copy names: a file manager's "name (copy)", "name (another copy)",
        // "name (3rd copy)", and a browser's download "name(1)" without the space.
        {std::regex(R"(^(.+?) \(copy\)$)"), 1},
        {std::regex(R"(^(.+?) \(another copy\)$)"), 2},
        {std::regex(R"(^(.+?) \((\d+)(?:st|nd|rd|th) copy\)$)"), 3},
        {std::regex(R"(^(.+?)\((\d+)\)$)"), 0},
    };
    return compiled;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The last component without its last extension.
std::string stemOf(const std::string& path) {
    std::string name = platform::PathText::lastComponent(path);
    const std::string extension = platform::PathText::pathExtension(name);
    // The extra 1 drops the dot before the extension.
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    return name;
}

}  // namespace

CopyName::CopyName(const std::string& path) {
    const std::string stem = stemOf(path);
    for (const auto& pattern : patterns()) {
        std::smatch match;
        if (!std::regex_match(stem, match, pattern.expression)) continue;
        std::string candidate = trimmed(match[1].str());
        // A stem of two spaces and "copy" matches with a lone space as its base. Such a match is
        // passed over, and if no other pattern fits, the whole stem becomes the base.
        if (candidate.empty()) continue;
        base = std::move(candidate);
        number = pattern.defaultNumber;
        // "report copy" matches the first pattern without group 2 and keeps its default 1; "report
        // copy 3" gets 3.
        if (match.size() > 2 && match[2].matched && !match[2].str().empty()) {
            try {
                std::size_t used = 0;
                const long long value = std::stoll(match[2].str(), &used, 10);
                if (used == match[2].str().size()) number = value;
            } catch (const std::exception&) {
                // Too large to read: the pattern's own number stands.
            }
        }
        return;
    }
    base = stem;
    number = 0;
}

namespace DuplicateKeepPolicy {

namespace {

// With none, a rule has nothing to say about the pair and the next one is tried.
enum class Verdict { first, second, none };

// The home and its Downloads folder (wherever the user keeps it), read once per decision.
struct Places {
    // Held by reference, so the home string must outlive this object; decide keeps both within one
    // call.
    const std::string& home;
    std::string downloads;
};

// The slash check at the folder's length keeps siblings out: with "/home/a/Downloads", the path
// "/home/a/Downloads old/x" has a space there and does not count. The folder itself does not count
// either.
bool inDownloads(const std::string& path, const Places& places) {
    return path.size() > places.downloads.size() + 1 &&
           path.compare(0, places.downloads.size(), places.downloads) == 0 && path[places.downloads.size()] == '/';
}

// The closing slash demands something inside the library; the path of the library alone does not
// match.
bool inPhotosLibrary(const std::string& path) {
    return ClutterRules::lowercased(path).find(".photoslibrary/") != std::string::npos;
}

std::int64_t wholeSeconds(Date date) {
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count();
    return static_cast<std::int64_t>(std::floor(seconds));
}

// Counts names, not slashes, so doubled or trailing slashes add nothing: "/home/a//b.txt" has 3
// components.
std::size_t componentCount(const std::string& path) {
    std::size_t count = 0;
    bool inComponent = false;
    for (char c : path) {
        if (c == '/') {
            inComponent = false;
        } else if (!inComponent) {
            inComponent = true;
            ++count;
        }
    }
    return count;
}

// When both copies have the property, or neither has, it cannot tell them apart.
Verdict exactlyOne(bool first, bool second) {
    if (first == second) return Verdict::none;
    return first ? Verdict::first : Verdict::second;
}

// The verdict names the argument to keep, so callers must mind the order in which they pass the
// copies.
Verdict prefers(const Copy& first, const Copy& second, Rule rule, const Places& places) {
    const std::string& home = places.home;
    switch (rule) {
        case Rule::applicationsFolder:
            // The folder matters only if at least one of the two is an application; for other
            // files the rule stays silent.
            if (!first.isApplication && !second.isApplication) return Verdict::none;
            return exactlyOne(isInApplicationsFolder(first.path, home), isInApplicationsFolder(second.path, home));
        case Rule::outsideDownloads:
            return exactlyOne(!inDownloads(first.path, places), !inDownloads(second.path, places));
        case Rule::copyNumber: {
            const CopyName a(first.path);
            const CopyName b(second.path);
            // Numbers compare only under the same base. "report.pdf" against "Report (1).pdf"
            // gives equal lowercased bases with 0 and 1, so the unnumbered file wins; "report"
            // against "plan 2" gives no verdict.
            if (ClutterRules::lowercased(a.base) != ClutterRules::lowercased(b.base)) return Verdict::none;
            if (a.number == b.number) return Verdict::none;
            return a.number < b.number ? Verdict::first : Verdict::second;
        }
        case Rule::photosLibrary:
            return exactlyOne(inPhotosLibrary(first.path), inPhotosLibrary(second.path));
        case Rule::newer: {
            const auto a = wholeSeconds(first.modified);
            const auto b = wholeSeconds(second.modified);
            if (a == b) return Verdict::none;
            return a > b ? Verdict::first : Verdict::second;
        }
        case Rule::shallower: {
            const auto a = componentCount(first.path);
            const auto b = componentCount(second.path);
            if (a == b) return Verdict::none;
            return a < b ? Verdict::first : Verdict::second;
        }
        case Rule::longerName: {
            // Measures the full stem, copy marks included, since CopyName is not applied here.
            const auto a = TextOrder::graphemeCount(stemOf(first.path));
            const auto b = TextOrder::graphemeCount(stemOf(second.path));
            if (a == b) return Verdict::none;
            return a > b ? Verdict::first : Verdict::second;
        }
        case Rule::pathOrder: {
            const int order = TextOrder::compareCaselessNumeric(first.path, second.path);
            if (order != 0) return order < 0 ? Verdict::first : Verdict::second;
            // Breaks ties the caseless comparison leaves, such as names differing only in case.
            const int plain = TextOrder::compareUnicode(first.path, second.path);
            if (plain == 0) return Verdict::none;
            return plain < 0 ? Verdict::first : Verdict::second;
        }
    }
    return Verdict::none;
}

// The first rule that tells the two apart, with its verdict.
std::optional<std::pair<Rule, Verdict>> firstDecision(const Copy& first, const Copy& second, const Places& places) {
    // The order of kRules is the priority: once a rule decides, later ones are not asked, however
    // clearly they would favour the other copy.
    for (const Rule rule : kRules) {
        const Verdict verdict = prefers(first, second, rule, places);
        if (verdict != Verdict::none) return std::make_pair(rule, verdict);
    }
    return std::nullopt;
}

}  // namespace

// A new Rule needs a case here as well as in prefers, keepReason and removalReason; without one it
// is reported as pathOrder.
std::string toRaw(Rule rule) {
    switch (rule) {
        case Rule::applicationsFolder:
            return "applicationsFolder";
        case Rule::outsideDownloads:
            return "outsideDownloads";
        case Rule::copyNumber:
            return "copyNumber";
        case Rule::photosLibrary:
            return "photosLibrary";
        case Rule::newer:
            return "newer";
        case Rule::shallower:
            return "shallower";
        case Rule::longerName:
            return "longerName";
        case Rule::pathOrder:
            return "pathOrder";
    }
    return "pathOrder";
}

bool isInApplicationsFolder(const std::string& path, const std::string& home) {
    // Expects a home without a trailing slash, or the joined path would hold two. The 14 below is
    // the length of "/Applications/"; a shorter path simply compares unequal.
    const std::string local = home + "/Applications/";
    return path.compare(0, 14, "/Applications/") == 0 || path.compare(0, local.size(), local) == 0;
}

std::optional<Decision> decide(const std::vector<Copy>& copies, const std::string& home) {
    if (copies.empty()) return std::nullopt;
    std::vector<Copy> sorted = copies;
    // The keeper emerges from one pass of pairwise comparisons, and the copy-number rule speaks
    // only for some pairs, so the order of comparison can matter. Sorting makes the outcome
    // independent of the order in which distinct paths arrive.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Copy& a, const Copy& b) { return TextOrder::unicodeLess(a.path, b.path); });

    const Places places{home, platform::UserFolders::of(home).downloads};
    std::size_t keeper = 0;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const Copy& candidate = sorted[i];
        // The candidate goes in first, so only Verdict::first replaces the keeper; without a
        // decision the earlier path stays.
        if (const auto decision = firstDecision(candidate, sorted[keeper], places);
            decision && decision->second == Verdict::first) {
            keeper = i;
        }
    }

    Decision result;
    // The kept copy must be at the front: the loops below take it from there and treat the rest as
    // removals.
    result.copies.push_back(sorted[keeper]);
    for (const auto& copy : sorted) {
        // Compares paths rather than positions, so a repeated entry of the kept path is left out
        // too. The others stay in path order.
        if (copy.path != sorted[keeper].path) result.copies.push_back(copy);
    }
    const Copy& kept = result.copies.front();
    for (std::size_t i = 1; i < result.copies.size(); ++i) {
        const auto decision = firstDecision(kept, result.copies[i], places);
        // Asked anew against the final keeper, because during the pass a copy may have lost to an
        // earlier one. Without a decision, pathOrder stands in.
        result.removalRules[result.copies[i].path] = decision ? decision->first : Rule::pathOrder;
    }
    if (result.copies.size() >= 2) {
        // The reason for keeping comes from the comparison with the first remaining copy in path
        // order, so it may differ from the removal rules of later copies. A single copy gets no
        // keepRule here.
        if (const auto decision = firstDecision(kept, result.copies[1], places)) result.keepRule = decision->first;
    }
    return result;
}

std::string keepReason(std::optional<Rule> rule) {
    // No rule, as with a single copy, reads as pathOrder and ends at the general sentence after
    // the switch.
    switch (rule.value_or(Rule::pathOrder)) {
        case Rule::applicationsFolder:
            return tr("Kept by default: this copy is installed in the Applications folder.");
        case Rule::outsideDownloads:
            return tr("Kept by default: this copy is outside Downloads.");
        case Rule::copyNumber:
            return tr("Kept by default: the other names mark them as copies of this file.");
        case Rule::photosLibrary:
            return tr("Kept by default: this copy is in your photo library.");
        case Rule::newer:
            return tr("Kept by default: this is the most recently modified copy.");
        case Rule::shallower:
            return tr("Kept by default: this copy is closest to the top of your folders.");
        case Rule::longerName:
            return tr("Kept by default: this copy has the most descriptive name.");
        case Rule::pathOrder:
            break;
    }
    return tr("Kept by default: the copies are otherwise equal, so the first by location is kept.");
}

// Words the same Rule from the losing copy's side, so each case must stay in step with its
// counterpart in keepReason.
std::string removalReason(Rule rule) {
    switch (rule) {
        case Rule::applicationsFolder:
            return tr("Suggested for removal: an identical copy is installed in the Applications folder.");
        case Rule::outsideDownloads:
            return tr("Suggested for removal: this copy is in Downloads and an identical copy is kept elsewhere.");
        case Rule::copyNumber:
            return tr("Suggested for removal: its name marks it as a copy of the kept file.");
        case Rule::photosLibrary:
            return tr("Suggested for removal: an identical copy is kept in your photo library.");
        case Rule::newer:
            return tr("Suggested for removal: an identical copy was modified more recently and is kept.");
        case Rule::shallower:
            return tr("Suggested for removal: the kept copy is closer to the top of your folders.");
        case Rule::longerName:
            return tr("Suggested for removal: the kept copy has a more descriptive name.");
        case Rule::pathOrder:
            break;
    }
    return tr("Suggested for removal: the copies are otherwise equal, so the first by location is kept.");
}

}  // namespace DuplicateKeepPolicy

}  // namespace sorvanto
