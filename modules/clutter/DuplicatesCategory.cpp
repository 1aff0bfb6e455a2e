// The "Duplicates" category: one group per identical set, the copy to keep first and the others
// pre-selected for the Trash, every item with the sentence of the rule that placed it.

#include <algorithm>
#include <map>

#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/DuplicateKeepPolicy.h"
#include "modules/clutter/TextOrder.h"
#include "platform/Localization.h"
#include "platform/PathText.h"

namespace sorvanto {

namespace {

// The cut comes after the sort by reclaimable space, so the sets dropped are the ones that would
// free least. A set that later yields no group still counts towards the limit.
constexpr std::size_t kMaximumGroups = 500;

}  // namespace

std::string ClutterScanner::joined(const std::string& text, const std::optional<std::string>& note) {
    if (!note) return text;
    return text + " " + *note;
}

// The policy orders the copies first, then hard links outside the list may replace the copy it
// chose, and finally each copy becomes an item with its sentences, tags and default selection.
// There is no group when the policy has nothing to decide or fewer than two items come out.
std::optional<CleanGroup> ClutterScanner::duplicateGroup(const DuplicateFinder::DuplicateSet& set,
                                                         const std::string& home, const CloudLocations& cloud) {
    std::vector<DuplicateKeepPolicy::Copy> copies;
    copies.reserve(set.members.size());
    for (const auto& member : set.members) {
        copies.push_back(
            {.path = member.path, .modified = member.modified, .isApplication = set.kind == "application"});
    }
    auto decision = DuplicateKeepPolicy::decide(copies, home);
    if (!decision) return std::nullopt;
    // The pointers refer to the caller's set, so they hold only as long as it does. If two members
    // had the same path, the first would stay.
    std::map<std::string, const DuplicateFinder::Member*> byPath;
    for (const auto& member : set.members) byPath.emplace(member.path, &member);

    // A copy with names outside the list frees nothing when its listed names go, so the copy kept
    // is one of those (the best of them by the same rules), and the others of them are not
    // suggested: the suggestion always frees what it claims.
    std::vector<DuplicateKeepPolicy::Copy> namedElsewhere;
    for (const auto& copy : copies) {
        // The lookup cannot fail, since the copies and the map were both filled from the same
        // members.
        if (byPath.at(copy.path)->namedElsewhere) namedElsewhere.push_back(copy);
    }
    // Once this is true the rules stored in the decision no longer describe the outcome, so the
    // sentences below come from fixed texts instead of keepReason and removalReason.
    const bool keepNamedElsewhere = !namedElsewhere.empty();
    if (keepNamedElsewhere) {
        // The policy returns nothing only for an empty list, which the check above excludes. The
        // path is copied because the decision it comes from is a temporary that ends with this
        // statement.
        const std::string kept = DuplicateKeepPolicy::decide(namedElsewhere, home)->copies.front().path;
        auto& ordered = decision->copies;
        const auto at = std::find_if(ordered.begin(), ordered.end(), [&](const auto& c) { return c.path == kept; });
        // Moves the kept copy to the front and shifts the ones before it by one: A, B, C with C
        // kept becomes C, A, B. The former first copy now sits among the others, so the sort below
        // puts the tail back in path order.
        std::rotate(ordered.begin(), at, at + 1);
        std::sort(ordered.begin() + 1, ordered.end(),
                  [](const auto& a, const auto& b) { return TextOrder::unicodeLess(a.path, b.path); });
    }

    // This refers to a string inside the decision and is used until the group is finished, so the
    // copies must not be reordered or moved from after this point.
    const std::string& keptPath = decision->copies.front().path;
    std::vector<CleanItem> items;
    for (const auto& copy : decision->copies) {
        const auto found = byPath.find(copy.path);
        if (found == byPath.end()) continue;
        const DuplicateFinder::Member& member = *found->second;
        const bool kept = copy.path == keptPath;
        // Another copy with names elsewhere: removing it would free nothing.
        const bool freesNothing = !kept && member.namedElsewhere;
        // The first sentence says why the copy is kept, suggested or left alone; those on hard
        // links, shared storage and the cloud follow in that order and are joined with spaces into
        // the selection reason.
        std::vector<std::string> sentences;
        CleanItem item;
        item.tags = {"duplicate", "kind:" + set.kind};
        if (member.namedElsewhere) item.tags.insert("hard-link");
        if (kept) {
            item.tags.insert("duplicate-keep");
            sentences.push_back(keepNamedElsewhere ? tr("Kept by default: this file has other names (hard links) "
                                                        "outside this list, so removing it would free no space.")
                                                   : DuplicateKeepPolicy::keepReason(decision->keepRule));
        } else if (freesNothing) {
            sentences.push_back(
                tr("Not suggested: this file has other names (hard links) outside this list, so "
                   "removing it frees no space."));
        } else if (keepNamedElsewhere) {
            sentences.push_back(
                tr("Suggested for removal: the copy kept has other names (hard links) outside this "
                   "list, so removing this copy is what frees space."));
        } else {
            const auto rule = decision->removalRules.find(copy.path);
            // A copy without a recorded rule is explained by path order, the last rule in the
            // order of priority.
            sentences.push_back(DuplicateKeepPolicy::removalReason(
                rule == decision->removalRules.end() ? DuplicateKeepPolicy::Rule::pathOrder : rule->second));
        }
        if (!member.otherNames.empty()) {
            std::string names;
            for (const auto& name : member.otherNames) names += (names.empty() ? "" : ", ") + tildeForm(name, home);
            std::string sentence = tr("Its other names (hard links) go with it: %1.");
            // Each translation has to contain the placeholder: without it find returns npos and
            // replace throws std::out_of_range. The same holds for the subtitle of the group.
            sentence.replace(sentence.find("%1"), 2, names);
            sentences.push_back(std::move(sentence));
        }
        if (set.isPackage) item.tags.insert("package");
        if (member.sharesStorage) {
            item.tags.insert("clone");
            sentences.push_back(
                tr("This copy shares its storage with another file (a copy-on-write clone), so removing it frees "
                   "little space."));
        }
        // The warning is given for the kept copy too, since the user can still choose to remove
        // it.
        if (cloud.status(copy.path) == CloudStatus::local) {
            item.tags.insert("cloud-synced");
            sentences.push_back(
                tr("Stored in a cloud drive: removing it here also removes it from the cloud and your other devices."));
        }
        std::string folder = tildeForm(platform::PathText::deletingLastComponent(copy.path), home);
        if (kept) folder += " \u00b7 " + tr("Kept by default");
        item.id = "dup:" + copy.path;
        item.name = platform::PathText::lastComponent(copy.path);
        item.detail = folder;
        item.paths = {copy.path};
        // The copy's own path comes first, then its other hard links, because the data is freed
        // only when the last name is gone.
        item.paths.insert(item.paths.end(), member.otherNames.begin(), member.otherNames.end());
        // What removal gives back, which can be less than the length of the file.
        item.size = member.reclaimable;
        item.date = member.modified;
        item.icon = ItemIcons::File{copy.path};
        item.action = ItemActions::Remove{DeletionMode::trash};
        // The kept copy and those that free nothing stay in the list but start unselected.
        item.selectedByDefault = !kept && !freesNothing;
        std::string reason = sentences.front();
        for (std::size_t i = 1; i < sentences.size(); ++i) reason += " " + sentences[i];
        item.selectionReason = reason;
        items.push_back(std::move(item));
    }
    // A single item would leave nothing to compare it with, so the set is not shown.
    if (items.size() < 2) return std::nullopt;

    CleanGroup group;
    // The identifier follows the kept path, so it changes when another copy becomes the kept one.
    group.id = "dupset:" + keptPath;
    group.title = platform::PathText::lastComponent(keptPath);
    std::string subtitle = tr("%1 copies");
    subtitle.replace(subtitle.find("%1"), 2, std::to_string(items.size()));
    group.subtitle = subtitle;
    group.icon = ItemIcons::File{keptPath};
    group.items = std::move(items);
    return group;
}

std::optional<CleanCategory> ClutterScanner::duplicates(const std::vector<DuplicateFinder::DuplicateSet>& sets,
                                                        const std::string& home, const CloudLocations& cloud,
                                                        const std::optional<std::string>& coverage) {
    if (sets.empty()) return std::nullopt;
    std::vector<std::pair<std::int64_t, const DuplicateFinder::DuplicateSet*>> ordered;
    ordered.reserve(sets.size());
    // The reclaimable size is worked out once for each set here, not at each comparison of the
    // sort. The pointers avoid copying the sets, which must outlive this list.
    for (const auto& set : sets) ordered.emplace_back(set.reclaimable(), &set);
    // Largest gain first. Equal gains are ordered by the path of the first member, so each set
    // needs at least one member; sets equal in both keep their incoming order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return TextOrder::unicodeLess(a.second->members.front().path, b.second->members.front().path);
    });
    if (ordered.size() > kMaximumGroups) ordered.resize(kMaximumGroups);

    std::vector<CleanGroup> groups;
    for (const auto& [reclaimable, set] : ordered) {
        if (auto group = duplicateGroup(*set, home, cloud)) groups.push_back(std::move(*group));
    }
    // Sets may exist and still yield no group, and then the category is left out instead of shown
    // empty.
    if (groups.empty()) return std::nullopt;

    CleanCategory category;
    category.id = "duplicates";
    category.title = tr("Duplicates");
    category.summary = tr("Identical copies of the same file or app in different places.");
    category.symbol = "doc.on.doc.fill";
    category.groups = std::move(groups);
    category.note = joined(tr("Files are compared byte by byte; the names of one file (hard links) are one copy. One "
                              "copy of each set is kept by "
                              "default: copies in Downloads or named as copies go first, then older, deeper and "
                              "shorter-named ones."),
                           coverage);
    return category;
}

}  // namespace sorvanto
