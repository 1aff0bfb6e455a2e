#include "orchestration/RunConfirmationPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/Flatpak.h"
#include "platform/Localization.h"

namespace sorvanto::RunConfirmationPolicy {

namespace {

// Fills "%@" and "%lld" placeholders of a localised text, in order.
std::string filled(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size();) {
        if (format.compare(i, 2, "%@") == 0 && next < values.size()) {
            out += values[next++];
            i += 2;
        } else if (format.compare(i, 4, "%lld") == 0 && next < values.size()) {
            out += values[next++];
            i += 4;
        } else {
            out += format[i++];
        }
    }
    return out;
}

// The names as a list with the locale's "and" conjunction ("A, B, and C" in English).
std::string joinedAsList(const std::vector<std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(
        icu::ListFormatter::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !formatter) {
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        return joined;
    }
    std::vector<icu::UnicodeString> items;
    for (const auto& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
    icu::UnicodeString joined;
    formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
    std::string result;
    joined.toUTF8String(result);
    return result;
}

std::optional<RunConfirmation> latestBackups(const std::vector<CleanItem>& items) {
    std::vector<const CleanItem*> concerned;
    for (const auto& item : items) {
        if (item.tags.count("latest-backup")) concerned.push_back(&item);
    }
    if (concerned.empty()) return std::nullopt;

    std::vector<std::string> tags;
    for (const auto* item : concerned) tags.insert(tags.end(), item->tags.begin(), item->tags.end());
    std::sort(tags.begin(), tags.end());
    std::vector<std::string> devices;
    for (const auto& tag : tags) {
        if (!tag.starts_with("device:")) continue;
        std::string name = tag.substr(7);
        if (std::find(devices.begin(), devices.end(), name) == devices.end()) devices.push_back(name);
    }
    const std::string deviceText = devices.empty() ? tr("these devices") : joinedAsList(devices);

    RunConfirmation confirmation;
    confirmation.kind = RunConfirmation::Kind::latestBackup;
    confirmation.title = concerned.size() == 1 ? tr("Remove your latest backup?") : tr("Remove your latest backups?");
    confirmation.message = filled(
        tr("You won't be able to restore %@ from a backup on this computer unless you make a new one."), {deviceText});
    confirmation.confirmTitle = tr("Remove Anyway");
    for (const auto* item : concerned) confirmation.itemIDs.insert(item->id);
    confirmation.suppression = RunConfirmation::Suppression::never;
    confirmation.isDestructive = true;
    return confirmation;
}

// The groups of the categories with this id that hold more than one item, all of them selected.
std::vector<CleanGroup> fullySelected(const ScanResult& result, const std::string& categoryID,
                                      const std::set<std::string>& selected) {
    std::vector<CleanGroup> groups;
    for (const auto& category : result.categories) {
        if (category.id != categoryID) continue;
        for (const auto& group : category.groups) {
            if (group.items.size() < 2) continue;
            const bool all = std::all_of(group.items.begin(), group.items.end(),
                                         [&](const CleanItem& item) { return selected.count(item.id) > 0; });
            if (all) groups.push_back(group);
        }
    }
    return groups;
}

std::optional<RunConfirmation> everyCopy(const std::vector<CleanItem>& items, const std::optional<ScanResult>& result) {
    if (!result) return std::nullopt;
    std::set<std::string> selected;
    for (const auto& item : items) selected.insert(item.id);
    const auto duplicates = fullySelected(*result, "duplicates", selected);
    const auto similar = fullySelected(*result, "similarImages", selected);
    if (duplicates.empty() && similar.empty()) return std::nullopt;

    std::vector<CleanGroup> groups = duplicates;
    groups.insert(groups.end(), similar.begin(), similar.end());
    const std::string& first = groups.front().title;
    const std::size_t n = groups.size();
    const std::string others = std::to_string(n - 1);

    RunConfirmation confirmation;
    confirmation.kind = RunConfirmation::Kind::allCopies;
    if (!duplicates.empty() && !similar.empty()) {
        confirmation.title = tr("Remove every version?");
        confirmation.message = filled(tr("You selected every item in %lld sets of duplicates and similar pictures. "
                                         "Removing them leaves none of those files on this computer."),
                                      {std::to_string(n)});
    } else if (!similar.empty()) {
        confirmation.title = tr("Remove every version?");
        confirmation.message =
            n == 1 ? filled(tr("You selected every picture in the group \u201c%@\u201d. Removing them leaves none of "
                               "these photos on this computer."),
                            {first})
                   : filled(tr("You selected every picture in \u201c%@\u201d and in %lld other groups. Removing them "
                               "leaves none of these photos on this computer."),
                            {first, others});
    } else {
        confirmation.title = tr("Remove every copy?");
        confirmation.message =
            n == 1 ? filled(tr("You selected every copy of \u201c%@\u201d. Removing them leaves no copy of it on this "
                               "computer."),
                            {first})
                   : filled(tr("You selected every copy of \u201c%@\u201d and of %lld other sets. Removing them leaves "
                               "no copy of those files on this computer."),
                            {first, others});
    }
    confirmation.confirmTitle = tr("Remove All");
    for (const auto& group : groups) {
        for (const auto& item : group.items) confirmation.itemIDs.insert(item.id);
    }
    confirmation.suppression = RunConfirmation::Suppression::never;
    confirmation.isDestructive = true;
    return confirmation;
}

std::optional<RunConfirmation> cloudSynced(const std::vector<CleanItem>& items) {
    std::vector<const CleanItem*> concerned;
    for (const auto& item : items) {
        if (item.tags.count("cloud-synced")) concerned.push_back(&item);
    }
    if (concerned.empty()) return std::nullopt;

    std::set<std::string> drives;
    for (const auto* item : concerned) {
        for (const auto& tag : item->tags) {
            if (tag.starts_with("drive:")) {
                drives.insert(tag.substr(6));
                break;
            }
        }
    }
    const std::string drive = drives.size() == 1 ? *drives.begin() : tr("your cloud storage");

    RunConfirmation confirmation;
    confirmation.kind = RunConfirmation::Kind::cloudSynced;
    confirmation.title = filled(tr("Also delete from %@?"), {drive});
    confirmation.message =
        concerned.size() == 1
            ? filled(tr("\u201c%@\u201d is stored in %@. Removing it here also deletes it from %@ and from your other "
                        "devices."),
                     {concerned.front()->name, drive, drive})
            : filled(tr("%lld selected items are stored in %@. Removing them here also deletes them from %@ and from "
                        "your other devices."),
                     {std::to_string(concerned.size()), drive, drive});
    confirmation.confirmTitle = tr("Remove Everywhere");
    for (const auto* item : concerned) confirmation.itemIDs.insert(item->id);
    confirmation.suppression = RunConfirmation::Suppression::session;
    confirmation.isDestructive = true;
    return confirmation;
}

std::optional<RunConfirmation> packageRemoval(const std::vector<CleanItem>& items) {
    constexpr const char* kPrefix = "package:";
    std::vector<const CleanItem*> concerned;
    std::set<std::string> packages;
    for (const auto& item : items) {
        bool removes = false;
        for (const auto& tag : item.tags) {
            if (tag.starts_with(kPrefix) && tag.size() > std::char_traits<char>::length(kPrefix)) {
                packages.insert(tag.substr(std::char_traits<char>::length(kPrefix)));
                removes = true;
            }
        }
        if (removes) concerned.push_back(&item);
    }
    if (concerned.empty()) return std::nullopt;

    const std::vector<std::string> names(packages.begin(), packages.end());
    RunConfirmation confirmation;
    confirmation.kind = RunConfirmation::Kind::packageRemoval;
    confirmation.title =
        packages.size() == 1 ? tr("Remove a package from this computer?") : tr("Remove packages from this computer?");
    confirmation.message =
        packages.size() == 1
            ? filled(tr("This removes the package %@ for every account of this computer. Only the packages named "
                        "here are removed."),
                     {names.front()})
            : filled(tr("This removes the packages %@ for every account of this computer. Only the packages named "
                        "here are removed."),
                     {joinedAsList(names)});
    confirmation.confirmTitle = packages.size() == 1 ? tr("Remove Package") : tr("Remove Packages");
    for (const auto* item : concerned) confirmation.itemIDs.insert(item->id);
    confirmation.suppression = RunConfirmation::Suppression::never;
    confirmation.isDestructive = true;
    return confirmation;
}

std::optional<RunConfirmation> flatpakRemoval(const std::vector<CleanItem>& items) {
    constexpr std::string_view kPrefix = "flatpak:";
    struct Named {
        std::string name;
        std::string id;
        bool user = false;
    };
    std::vector<const CleanItem*> concerned;
    std::vector<Named> flatpaks;
    for (const auto& item : items) {
        bool removes = false;
        for (const auto& tag : item.tags) {
            if (!tag.starts_with(kPrefix)) continue;
            const std::string rest = tag.substr(kPrefix.size());
            const auto colon = rest.find(':');
            if (colon == std::string::npos || colon + 1 == rest.size()) continue;
            const std::string installation = rest.substr(0, colon);
            if (installation != "user" && installation != "system") continue;
            flatpaks.push_back({item.name, rest.substr(colon + 1), installation == "user"});
            removes = true;
        }
        if (removes) concerned.push_back(&item);
    }
    if (concerned.empty()) return std::nullopt;

    const auto describe = [](const Named& flatpak) {
        return filled(flatpak.user ? tr("\u201c%@\u201d (%@) from your own Flatpak installation")
                                   : tr("\u201c%@\u201d (%@) from the system's Flatpak installation, for every account "
                                        "of this computer"),
                      {flatpak.name, flatpak.id});
    };
    std::vector<std::string> named;
    for (const auto& flatpak : flatpaks) named.push_back(describe(flatpak));
    RunConfirmation confirmation;
    confirmation.kind = RunConfirmation::Kind::flatpakRemoval;
    confirmation.title =
        flatpaks.size() == 1 ? tr("Uninstall a Flatpak application?") : tr("Uninstall Flatpak applications?");
    confirmation.message = filled(tr("This uninstalls %@. Only the applications named here are uninstalled."),
                                  {named.size() == 1 ? named.front() : joinedAsList(named)});
    confirmation.confirmTitle = tr("Uninstall");
    for (const auto* item : concerned) confirmation.itemIDs.insert(item->id);
    confirmation.suppression = RunConfirmation::Suppression::never;
    confirmation.isDestructive = true;
    return confirmation;
}

// A local snapshot cannot be brought back once its tool removed it: each is named, as its tool
// names it, with its date.
std::optional<RunConfirmation> snapshotRemoval(const std::vector<CleanItem>& items) {
    constexpr std::string_view kPrefix = "localsnapshot:";
    std::vector<const CleanItem*> concerned;
    std::vector<std::string> named;
    for (const auto& item : items) {
        for (const auto& tag : item.tags) {
            if (!tag.starts_with(kPrefix) || tag.size() == kPrefix.size()) continue;
            named.push_back(tag.substr(kPrefix.size()));
            concerned.push_back(&item);
            break;
        }
    }
    if (concerned.empty()) return std::nullopt;
    RunConfirmation confirmation;
    confirmation.kind = RunConfirmation::Kind::snapshotRemoval;
    confirmation.title = named.size() == 1 ? tr("Remove a local snapshot?") : tr("Remove local snapshots?");
    confirmation.message = filled(tr("This removes %@. A removed snapshot cannot be restored; only the snapshots "
                                     "named here are removed."),
                                  {named.size() == 1 ? named.front() : joinedAsList(named)});
    confirmation.confirmTitle = named.size() == 1 ? tr("Remove Snapshot") : tr("Remove Snapshots");
    for (const auto* item : concerned) confirmation.itemIDs.insert(item->id);
    confirmation.suppression = RunConfirmation::Suppression::never;
    confirmation.isDestructive = true;
    return confirmation;
}

}  // namespace

Facilities Facilities::live() {
    Facilities facilities;
    facilities.flatpakTool = ::access(platform::Flatpak::tool().c_str(), X_OK) == 0;
    return facilities;
}

std::vector<RunConfirmation> confirmations(const std::vector<CleanItem>& items, const std::optional<ScanResult>& result,
                                           const Facilities& facilities) {
    std::vector<RunConfirmation> found;
    if (auto confirmation = latestBackups(items)) found.push_back(std::move(*confirmation));
    if (auto confirmation = everyCopy(items, result)) found.push_back(std::move(*confirmation));
    if (auto confirmation = cloudSynced(items)) found.push_back(std::move(*confirmation));
    if (auto confirmation = packageRemoval(items)) found.push_back(std::move(*confirmation));
    if (facilities.flatpakTool) {
        if (auto confirmation = flatpakRemoval(items)) found.push_back(std::move(*confirmation));
    }
    if (auto confirmation = snapshotRemoval(items)) found.push_back(std::move(*confirmation));
    return found;
}

Evaluation evaluate(const std::vector<CleanItem>& items, const std::optional<ScanResult>& result,
                    const std::set<std::string>& accepted, const std::set<RunConfirmation::Kind>& suppressed,
                    const Facilities& facilities) {
    Evaluation evaluation;
    for (auto& confirmation : confirmations(items, result, facilities)) {
        const bool silenced =
            confirmation.suppression != RunConfirmation::Suppression::never && suppressed.count(confirmation.kind) > 0;
        if (accepted.count(confirmation.id()) || silenced) {
            evaluation.confirmedItemIDs.insert(confirmation.itemIDs.begin(), confirmation.itemIDs.end());
        } else if (!evaluation.pending) {
            evaluation.pending = std::move(confirmation);
        }
    }
    return evaluation;
}

std::vector<CleanItem> marking(const std::vector<CleanItem>& items, const std::set<std::string>& confirmed) {
    std::vector<CleanItem> marked = items;
    for (auto& item : marked) {
        if (confirmed.count(item.id)) item.tags.insert(kConfirmedTag);
    }
    return marked;
}

}  // namespace sorvanto::RunConfirmationPolicy
