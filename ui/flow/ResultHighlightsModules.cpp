// The highlight builders of the five scanning modules. Each looks up the fixed category, group
// and tag names its module's scanners produce and builds its tiles in a fixed order, so the order
// here decides which three tiles a user sees.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "platform/Browsers.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "ui/flow/ResultHighlights.h"
#include "platform/SizeFormat.h"

namespace sorvanto::ResultHighlights {

namespace {

std::string count(std::size_t n) { return std::to_string(n); }

// "1 <singular>" or "<n> <plural>" with the plural's "%lld" filled.
std::string counted(std::size_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular, which has no placeholder to fill. Zero goes to the
    // plural, so an empty list of login items reads "You Have 0 Login Items".
    return n == 1 ? tr(one) : localizedText(many, {count(n)});
}

ItemIcon symbolIcon(const std::string& name) { return ItemIcons::Symbol{name}; }

std::int64_t totalSize(const std::vector<CleanItem>& items) {
    std::int64_t total = 0;
    for (const auto& item : items) total += item.size;
    return total;
}

std::int64_t groupSize(const CleanGroup& group) { return totalSize(group.items); }

// The icons of the first up to three items.
std::vector<ItemIcon> firstItemIcons(const std::vector<CleanItem>& items) {
    std::vector<ItemIcon> icons;
    // A shorter list simply gives fewer icons, and an empty one gives none.
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) icons.push_back(items[i].icon);
    return icons;
}

// The category symbol followed by the icons of its first two groups.
std::vector<ItemIcon> categoryAndGroupIcons(const CleanCategory& category) {
    std::vector<ItemIcon> icons{symbolIcon(category.symbol)};
    for (std::size_t i = 0; i < category.groups.size() && i < 2; ++i) icons.push_back(category.groups[i].icon);
    return icons;
}

// A tile over a whole category, as most tiles are: id and Review target the category, every
// item of it, no group, no action.
ResultHighlight categoryTile(const CleanCategory& category, std::string title, std::string description,
                             std::vector<ItemIcon> icons) {
    ResultHighlight tile;
    // The action title stays unset here. A builder that wants a fixed verb sets it on the returned
    // tile; otherwise make fills it in if the tile ends up alone and is no status.
    tile.id = category.id;
    tile.categoryID = category.id;
    tile.title = std::move(title);
    tile.description = std::move(description);
    tile.items = category.allItems();
    tile.icons = std::move(icons);
    return tile;
}

// A tile over one group of a category.
ResultHighlight groupTile(const CleanCategory& category, const CleanGroup& group, std::string title,
                          std::string description) {
    ResultHighlight tile;
    // The group's id serves as the tile's id, so a group tile and a tile over the whole category
    // can stand side by side with different ids, as the unused apps and the full application list
    // do.
    tile.id = group.id;
    tile.categoryID = category.id;
    tile.groupID = group.id;
    tile.title = std::move(title);
    tile.description = std::move(description);
    tile.items = group.items;
    tile.icons = {group.icon};
    return tile;
}

const CleanGroup* firstGroup(const CleanCategory& category, const std::string& id) {
    for (const auto& group : category.groups) {
        // The whole id has to match, so a group with a suffixed id such as "browser:x" is not
        // found by its prefix. The pointer leads into the category passed in and must not outlive
        // it.
        if (group.id == id) return &group;
    }
    return nullptr;
}

bool tagged(const CleanItem& item, const char* tag) { return item.tags.count(tag) > 0; }

// The browser a privacy group's items belong to: the group's title when they all act on one
// browser ("privacy|<browser id>|<what>"), the one name they share otherwise, nothing when they
// belong to several.
std::optional<std::string> browserOf(const CleanGroup& group) {
    // A set, because many items usually act on the same browser and only the number of different
    // ones matters.
    std::set<std::string> browsers;
    for (const auto& item : group.items) {
        const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
        // Items with another kind of action, or a custom one with another prefix, are skipped and
        // do not make the group count as mixed. Calling rfind with position 0 tests for the prefix
        // without searching the rest of the string.
        if (custom == nullptr || custom->actionID.rfind("privacy|", 0) != 0) continue;
        // The 8 is the length of "privacy|" and must change with it. From "privacy|abc|history"
        // this leaves "abc|history", and the next line keeps "abc". Without a second bar, find
        // gives npos and the whole rest is taken as the id.
        const std::string rest = custom->actionID.substr(8);
        browsers.insert(rest.substr(0, rest.find('|')));
    }
    // This covers none as well as one: a group whose items carry no browser id still takes its own
    // title.
    if (browsers.size() <= 1) return group.title;
    std::set<std::string> names;
    for (const auto& id : browsers) {
        const auto known = platform::Browsers::forBundleID(id);
        // One unknown id is enough to give up, because a title naming just the known browsers
        // would claim the other items for them.
        if (!known) return std::nullopt;
        names.insert(known->name);
    }
    // Several ids can share one display name; then the group is still named after it. Two
    // different names leave the tile without a browser.
    if (names.size() == 1) return *names.begin();
    return std::nullopt;
}

}  // namespace

// ---- Cleanup ----

const std::set<std::string>& cleanupReviewGroups() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The entries are kinds, without the part after a colon, which is why callers
    // pass ids through cleanupKind before looking them up.
    static const std::set<std::string> kinds = {"xcodeJunk",          "universalBinaries", "iosBackups",
                                                "deletedUsers",       "brokenPreferences", "brokenLoginItems",
                                                "brokenLaunchAgents", "languageFiles"};
    return kinds;
}

std::optional<std::string> cleanupDescription(const std::string& kind) {
    // The table holds the source texts and the translation happens at each lookup, so the static
    // map does not fix the language of the first call. The last two keys are category ids, the
    // others kinds of groups in the junk category.
    static const std::map<std::string, const char*> descriptions = {
        {"xcodeJunk", "Your Xcode has generated a significant amount of derived data. Remove it to free up space."},
        {"iosBackups", "Old backups of your iPhone and iPad. Remove the ones you no longer need."},
        {"deletedUsers", "Home folders of deleted user accounts still take up space on your computer."},
        {"brokenPreferences", "Settings files of apps that are no longer on your computer."},
        {"brokenLoginItems", "Login items that point to apps that are no longer on your computer."},
        {"brokenLaunchAgents", "Background jobs whose program is no longer on your computer."},
        {"languageFiles", "Translations of your apps into languages you don't use. Apps stay signed and keep working."},
        {"universalBinaries",
         "Your apps carry code for more than one kind of processor. Your computer only needs its own."},
        {"userCaches", "Temporary files apps keep to work faster. They are recreated when needed."},
        {"systemCaches", "Temporary files apps keep to work faster. They are recreated when needed."},
        {"userLogs", "Records of app and system activity that are rarely needed."},
        {"systemLogs", "Records of app and system activity that are rarely needed."},
        {"mailAttachments", "Local copies of your mail attachments. Review them before removing anything."},
        {"trashBins", "Files you deleted keep taking up space until the Trash is emptied."},
    };
    const auto entry = descriptions.find(kind);
    // No entry is a normal outcome: callers then fall back to the group's subtitle or the
    // category's summary.
    if (entry == descriptions.end()) return std::nullopt;
    return tr(entry->second);
}

// An id like "userCaches:abc" gives "userCaches". Without a colon, find returns npos and substr
// keeps the whole id.
std::string cleanupKind(const std::string& groupID) { return groupID.substr(0, groupID.find(':')); }

std::vector<ResultHighlight> cleanup(const ScanResult& result, const std::set<std::string>& selection) {
    // Carries the sort keys beside the finished tile, since the tile itself holds neither rank nor
    // total size. A lower rank is shown earlier.
    struct Candidate {
        int rank;
        std::int64_t size;
        ResultHighlight tile;
    };
    std::vector<ResultHighlight> tiles;
    std::vector<Candidate> candidates;

    if (const auto* junk = category(result, "systemJunk")) {
        const auto items = junk->allItems();
        std::int64_t selectedSize = 0;
        std::int64_t offeredSize = 0;
        for (const auto& item : items) {
            // Both sums are taken in one pass: what the user has selected now, and what is
            // selected by default, which is needed only if the first comes to nothing.
            if (selection.count(item.id)) selectedSize += item.size;
            if (item.selectedByDefault) offeredSize += item.size;
        }
        // With nothing selected, what the results offer when they open (as the headline counts
        // it): never the items left for the user to decide, such as an administrator's cache.
        if (selectedSize < 1) selectedSize = offeredSize >= 1 ? offeredSize : junk->size();
        auto headline =
            categoryTile(*junk, localizedText("%@ of System Junk Found", {SizeFormat::standard(selectedSize)}),
                         tr("Clean up all of the unneeded files generated by your system and applications."),
                         categoryAndGroupIcons(*junk));
        // Set here because the headline usually has other tiles beside it, and make fills in a
        // missing action only for a lone tile.
        headline.actionTitle = tr("Clean");
        // The headline goes straight into the result and never into the candidates, so no rank or
        // size can move another tile ahead of it.
        tiles.push_back(std::move(headline));

        for (const auto& group : junk->groups) {
            const std::string kind = cleanupKind(group.id);
            // This compares the full id, while the rank and the description use the kind; a
            // suffixed id would keep the group's own title.
            const std::string noun = group.id == "universalBinaries" ? tr("Extra Binaries") : group.title;
            const std::int64_t size = groupSize(group);
            // The fixed text for the kind comes first, then the group's subtitle, then an empty
            // description.
            const std::string description = cleanupDescription(kind).value_or(group.subtitle.value_or(std::string()));
            // Kinds in the review set get rank 0 and all other groups rank 1, so a small review
            // group still comes before a far larger cache.
            candidates.push_back(
                {cleanupReviewGroups().count(kind) ? 0 : 1, size,
                 groupTile(*junk, group, found(size, static_cast<std::int64_t>(group.items.size()), noun),
                           description)});
        }
    }
    // Rank -1 puts the Trash before every other candidate whatever its size. Mail attachments
    // share rank 0 with the review groups and compete with them by size.
    for (const auto& [id, rank] : {std::pair<const char*, int>{"mailAttachments", 0}, {"trashBins", -1}}) {
        const auto* c = category(result, id);
        if (!c) continue;
        candidates.push_back({rank, c->size(),
                              categoryTile(*c, found(c->size(), c->itemCount(), c->title),
                                           cleanupDescription(c->id).value_or(c->summary), {symbolIcon(c->symbol)})});
    }
    // Rank decides first, then the larger size, and equal candidates keep the order they were
    // added in. With a Trash of 10 MB, backups of 2 GB and caches of 5 GB the order is Trash,
    // backups, caches; after the headline and the cap of three, the caches tile is dropped.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.size > b.size;
    });
    // The sort has to be finished by now, because moving the tiles out leaves the candidates
    // hollow.
    for (auto& candidate : candidates) tiles.push_back(std::move(candidate.tile));
    return tiles;
}

// ---- Protection ----

std::vector<ResultHighlight> protection(const ScanResult& result, bool scannedMalware) {
    std::vector<ResultHighlight> tiles;

    // Shared by the two paths that report no finding. The tile has no items, and its status flag
    // keeps make from giving it an action when it stands alone.
    auto safeTile = [](const std::string& categoryID) {
        ResultHighlight tile;
        tile.id = "malwareSafe";
        tile.title = tr("Your Computer Is Safe");
        tile.description = tr("A malware scan did not find any threats or vulnerabilities.");
        tile.categoryID = categoryID;
        tile.icons = {symbolIcon("ladybug.fill")};
        tile.isStatus = true;
        return tile;
    };

    if (const auto* malware = category(result, "malware")) {
        const auto items = malware->allItems();
        // Threats take precedence over suspicious items in the title, but the tile still holds the
        // whole category: one threat and three suspicious items read "1 Threat Found" over four
        // items.
        const auto threats = static_cast<std::size_t>(
            std::count_if(items.begin(), items.end(), [](const CleanItem& i) { return tagged(i, "threat"); }));
        const auto suspicious = static_cast<std::size_t>(
            std::count_if(items.begin(), items.end(), [](const CleanItem& i) { return tagged(i, "suspicious"); }));
        if (threats > 0) {
            auto tile = categoryTile(*malware, counted(threats, "1 Threat Found", "%lld Threats Found"),
                                     tr("Remove the malicious software found on your computer to keep it safe."),
                                     categoryAndGroupIcons(*malware));
            tile.actionTitle = tr("Remove");
            tiles.push_back(std::move(tile));
        } else if (suspicious > 0) {
            // No action title is set, so the tile asks for a look first; make adds the module's
            // action only if this is the sole tile.
            tiles.push_back(categoryTile(*malware,
                                         counted(suspicious, "1 Suspicious Item Found", "%lld Suspicious Items Found"),
                                         tr("These items look unusual. Review them before removing anything."),
                                         categoryAndGroupIcons(*malware)));
        } else {
            // A malware category without either tag ends here, and so does an empty one.
            tiles.push_back(safeTile(malware->id));
        }
    } else if (scannedMalware) {
        // Without a malware category, the scan's own record decides. If no malware scanner ran,
        // the section adds no tile, so the silence is not presented as a good result.
        tiles.push_back(safeTile("malware"));
    }

    if (const auto* privacy = category(result, "privacy")) {
        auto browserTile = [&](const CleanGroup& group) {
            const std::int64_t size = groupSize(group);
            // A tile names the browser its items belong to, or none when they span several.
            const auto browser = browserOf(group);
            // Two questions pick among the wordings: is a browser known, and is there at least one
            // byte. With a browser and size 0, three items use the "%lld %@ Privacy Items Found"
            // form; without a browser the same three read "3 Privacy Items Found".
            const std::string title =
                browser
                    ? (size >= 1 ? localizedText("%@ of %@ Browsing Data Found", {SizeFormat::standard(size), *browser})
                                 : localizedText(group.items.size() == 1 ? "%lld %@ Privacy Item Found"
                                                                         : "%lld %@ Privacy Items Found",
                                                 {count(group.items.size()), *browser}))
                    : (size >= 1 ? localizedText("%@ of Browsing Data Found", {SizeFormat::standard(size)})
                                 : counted(group.items.size(), "1 Privacy Item Found", "%lld Privacy Items Found"));
            auto tile = groupTile(*privacy, group, title,
                                  tr("Remove your browser data to free up space and improve your privacy."));
            // Set for each browser tile, since these seldom stand alone and make would then leave
            // them without an action.
            tile.actionTitle = tr("Remove");
            return tile;
        };

        // Pointers into the result spare copying the groups while sorting. They are used only
        // within this block, while the result is still alive.
        std::vector<const CleanGroup*> browsers;
        for (const auto& group : privacy->groups) {
            // The two fixed ids and every id starting with "browser:" count as browsers; other
            // privacy groups are picked up by name below or get no tile.
            if (group.id == "safari" || group.id == "firefox" || group.id.rfind("browser:", 0) == 0)
                browsers.push_back(&group);
        }
        // Largest first, with equal sizes left in the result's order.
        std::stable_sort(browsers.begin(), browsers.end(),
                         [](const CleanGroup* a, const CleanGroup* b) { return groupSize(*a) > groupSize(*b); });

        // Only the largest browser goes before the recent items; the others follow them. After a
        // malware tile, the cap of three thus keeps one browser and the recent items, even if
        // there are four browsers.
        if (!browsers.empty()) tiles.push_back(browserTile(*browsers.front()));
        if (const auto* recent = firstGroup(*privacy, "recentItems")) {
            std::size_t lists = 0;
            // Counts paths rather than items, because one item can cover several lists: two items
            // with three and one paths read "4 Recent Items Lists Found".
            for (const auto& item : recent->items) lists += item.paths.size();
            auto tile = groupTile(*privacy, *recent,
                                  counted(lists, "1 Recent Items List Found", "%lld Recent Items Lists Found"),
                                  tr("Remove the traces of your recent activities by cleaning up these lists."));
            tile.actionTitle = tr("Remove");
            tiles.push_back(std::move(tile));
        }
        // Starts at 1 because the first browser already has its tile; with no browsers or a single
        // one the loop does nothing.
        for (std::size_t i = 1; i < browsers.size(); ++i) tiles.push_back(browserTile(*browsers[i]));
        if (const auto* wifi = firstGroup(*privacy, "wifi")) {
            // Placed after the browsers and without an action of its own, so it is the first
            // privacy tile the cap drops.
            tiles.push_back(groupTile(*privacy, *wifi,
                                      counted(wifi->items.size(), "1 Wi-Fi Network Found", "%lld Wi-Fi Networks Found"),
                                      tr("Forget the networks you no longer use to keep your connections private.")));
        }
    }

    if (const auto* permissions = category(result, "permissions")) {
        // Counted by items and shown with the category's symbol alone. Coming last, it appears
        // only when at most two tiles precede it.
        tiles.push_back(categoryTile(*permissions,
                                     counted(static_cast<std::size_t>(permissions->itemCount()),
                                             "1 Application Permission Found", "%lld Application Permissions Found"),
                                     tr("Review which applications can use your camera, microphone, files and more."),
                                     {symbolIcon(permissions->symbol)}));
    }
    return tiles;
}

// ---- Performance ----

std::vector<ResultHighlight> performance(const ScanResult& result, const std::set<std::string>& selection) {
    std::vector<ResultHighlight> tiles;

    if (const auto* maintenance = category(result, "maintenance")) {
        const auto items = maintenance->allItems();
        std::vector<CleanItem> recommended;
        for (const auto& item : items) {
            // The user's current selection comes first, so the count follows it: two of five tasks
            // selected read "2 Maintenance Tasks Recommended".
            if (selection.count(item.id)) recommended.push_back(item);
        }
        if (recommended.empty()) {
            // With none of these tasks selected, those selected by default stand in for the
            // selection.
            for (const auto& item : items) {
                if (item.selectedByDefault) recommended.push_back(item);
            }
        }
        // A task nobody selected and that is never selected by itself (it needs the
        // administrator's password, or the user's judgement) is offered, not recommended: the
        // Checkup tile counts the same way, so the two never disagree.
        const bool noneRecommended = recommended.empty();
        // The flag is taken before this refill, because afterwards the list no longer shows
        // whether anything was recommended. It selects "Available" instead of "Recommended" in the
        // title.
        if (noneRecommended) recommended = items;

        // The recommended tasks' icons lead, then the others' in their order.
        std::vector<CleanItem> ordered = recommended;
        // The ids already placed, so that no task is listed twice. When every task was taken over
        // above, the loop below adds nothing.
        std::set<std::string> leading;
        for (const auto& item : recommended) leading.insert(item.id);
        for (const auto& item : items) {
            if (!leading.count(item.id)) ordered.push_back(item);
        }

        // The reordered list only chooses the three icons; the tile's items are the whole category
        // in its own order.
        auto tile = categoryTile(
            *maintenance,
            noneRecommended
                ? counted(recommended.size(), "1 Maintenance Task Available", "%lld Maintenance Tasks Available")
                : counted(recommended.size(), "1 Maintenance Task Recommended", "%lld Maintenance Tasks Recommended"),
            tr("Your weekly maintenance cocktail is ready to be served! Run these tasks to keep "
               "your computer running smoothly."),
            firstItemIcons(ordered));
        tile.actionTitle = tr("Run Tasks");
        tiles.push_back(std::move(tile));
    }

    // Either managed category is enough for the combined tile, and it replaces the plain login
    // items tile, which is looked up only when both are absent.
    const auto* managedLogin = category(result, "managedLoginItems");
    const auto* managedBackground = category(result, "managedBackgroundItems");
    if (managedLogin || managedBackground) {
        // The login category gives the tile its category id and description when both exist; the
        // background one does so only when alone.
        const CleanCategory& source = managedLogin ? *managedLogin : *managedBackground;
        ResultHighlight tile;
        // A fixed id, so the tile keeps the same identity whichever of the two categories is its
        // source.
        tile.id = "managedStartupItems";
        tile.categoryID = source.id;
        tile.title = tr("Login & Background Registrations");
        tile.description = source.note.value_or(source.summary);
        // Login items go before background items, and the tile can hold items of two categories
        // although its category id names just one.
        if (managedLogin) tile.items = managedLogin->allItems();
        if (managedBackground) {
            const auto more = managedBackground->allItems();
            tile.items.insert(tile.items.end(), more.begin(), more.end());
        }
        tile.icons = {symbolIcon("power")};
        tiles.push_back(std::move(tile));
    } else if (const auto* login = category(result, "loginItems")) {
        const auto items = login->allItems();
        // Items tagged "loginAuthorization" are left out of the count but stay in the tile: one
        // tagged and two untagged items read "You Have 2 Login Items".
        const auto pending = static_cast<std::size_t>(std::count_if(
            items.begin(), items.end(), [](const CleanItem& i) { return !tagged(i, "loginAuthorization"); }));
        std::string title;
        std::string description;
        // The second test separates a list made up entirely of tagged items from an empty one,
        // where the count is 0 as well but there is nothing to approve.
        if (pending == 0 && !items.empty()) {
            title = tr("Login Items Need Your OK");
            description = login->note.value_or(login->summary);
        } else {
            title = counted(pending, "You Have 1 Login Item", "You Have %lld Login Items");
            description =
                tr("Review the list of applications that open automatically when you start up your computer. "
                   "You can remove the ones you don't need.");
        }
        tiles.push_back(categoryTile(*login, title, description, firstItemIcons(items)));
    }

    // Independent of the branches above, so this tile can follow either the combined tile or the
    // login items tile.
    if (const auto* background = category(result, "backgroundItems")) {
        tiles.push_back(categoryTile(*background,
                                     counted(static_cast<std::size_t>(background->itemCount()),
                                             "1 Background Item Found", "%lld Background Items Found"),
                                     tr("Review the list of background processes that are allowed to run on your "
                                        "computer. Do you need all of them?"),
                                     {symbolIcon(background->symbol)}));
    }
    return tiles;
}

// ---- Applications ----

std::vector<ResultHighlight> applications(const ScanResult& result) {
    std::vector<ResultHighlight> tiles;

    // Update checks that could not run are said first: nothing can be offered for them.
    if (const auto* checks = category(result, "updateCheck"); checks && checks->note) {
        // Made only when the category carries a note, which becomes the description. The tile is
        // filled by hand because it must hold no items, whereas categoryTile would copy the
        // category's.
        ResultHighlight tile;
        tile.id = checks->id;
        tile.categoryID = checks->id;
        tile.title = tr("Updates Could Not Be Checked");
        tile.description = *checks->note;
        tile.icons = {symbolIcon(checks->symbol)};
        // The status flag stops make from adding an action to a lone tile; the warning flag sets
        // it apart from a good result.
        tile.isStatus = true;
        tile.isWarning = true;
        tiles.push_back(std::move(tile));
    }

    if (const auto* updater = category(result, "updater")) {
        // Update tiles lead the remaining ones, and their fixed verb is set below because other
        // application tiles usually follow.
        auto tile = categoryTile(*updater,
                                 counted(static_cast<std::size_t>(updater->itemCount()),
                                         "1 Application Update Available", "%lld Application Updates Available"),
                                 tr("Update your software to keep up with the latest features and compatibility "
                                    "improvements."),
                                 firstItemIcons(updater->allItems()));
        tile.actionTitle = tr("Update");
        tiles.push_back(std::move(tile));
    }
    if (const auto* leftovers = category(result, "leftovers")) {
        // The noun is given here instead of the category's title; found then chooses between size
        // and count.
        tiles.push_back(categoryTile(*leftovers, found(leftovers->size(), leftovers->itemCount(), tr("App Leftovers")),
                                     tr("Remove files left behind by previously uninstalled applications."),
                                     {symbolIcon(leftovers->symbol)}));
    }
    if (const auto* uninstaller = category(result, "uninstaller")) {
        // The unused apps get a tile of their own ahead of the full list. Their items are part of
        // both tiles, since the second one takes the entire category.
        if (const auto* unused = firstGroup(*uninstaller, "unusedApps")) {
            auto tile =
                groupTile(*uninstaller, *unused,
                          counted(unused->items.size(), "1 Unused Application Found", "%lld Unused Applications Found"),
                          tr("You haven't opened these apps for a long time. Uninstall the ones you no longer "
                             "need."));
            // Replaces the single group icon set by groupTile with the icons of the apps
            // themselves.
            tile.icons = firstItemIcons(unused->items);
            tiles.push_back(std::move(tile));
        }
        const auto items = uninstaller->allItems();
        // Counts every application, including the unused ones already counted in the tile before.
        tiles.push_back(categoryTile(*uninstaller, localizedText("%lld Applications Found", {count(items.size())}),
                                     tr("Uninstall the apps you don't need together with all of their files."),
                                     firstItemIcons(items)));
    }
    return tiles;
}

// ---- Clutter ----

std::vector<ResultHighlight> clutter(const ScanResult& result) {
    std::vector<ResultHighlight> tiles;

    // The items a tile counts: those selected by default, or all when none is.
    auto extras = [](const CleanCategory& category) {
        // The items are copied, so the returned list does not depend on the category. Of three
        // copies with two selected by default it gives those two; with none selected by default it
        // gives all three.
        const auto items = category.allItems();
        std::vector<CleanItem> chosen;
        for (const auto& item : items) {
            if (item.selectedByDefault) chosen.push_back(item);
        }
        return chosen.empty() ? items : chosen;
    };

    if (const auto* duplicates = category(result, "duplicates")) {
        const auto counted_ = extras(*duplicates);
        // The title, the size and the icons follow the counted items, while the tile itself holds
        // every item of the category, including copies that are to stay.
        tiles.push_back(categoryTile(*duplicates,
                                     counted(counted_.size(), "1 Duplicate Found", "%lld Duplicates Found"),
                                     localizedText("Remove %@ of duplicate files and keep one copy of each.",
                                                   {SizeFormat::standard(totalSize(counted_))}),
                                     firstItemIcons(counted_)));
    }
    if (const auto* similar = category(result, "similarImages")) {
        const auto counted_ = extras(*similar);
        // The copy each group recommends keeping is not part of what the tile offers to remove:
        // neither its count nor its size holds it.
        std::vector<CleanItem> removable;
        // Needed above all when nothing is selected by default, because extras then returns the
        // recommended copies too: three images with one tagged as the keeper read "2 Similar
        // Images Found".
        for (const auto& item : counted_) {
            if (!item.tags.count("recommended-keep")) removable.push_back(item);
        }
        // The icons come from the list before this filtering, so a recommended copy can appear
        // among them although it is not counted.
        tiles.push_back(categoryTile(*similar,
                                     counted(removable.size(), "1 Similar Image Found", "%lld Similar Images Found"),
                                     localizedText("Keep the best shot and remove %@ of near-identical photos.",
                                                   {SizeFormat::standard(totalSize(removable))}),
                                     firstItemIcons(counted_)));
    }
    // The array fixes the order, downloads before large files. Both come after duplicates and
    // similar images, so with those two present the cap leaves room for one of them.
    for (const char* id : {"downloads", "largeFiles"}) {
        if (const auto* c = category(result, id)) {
            tiles.push_back(
                categoryTile(*c, found(c->size(), c->itemCount(), c->title), c->summary, {symbolIcon(c->symbol)}));
        }
    }
    return tiles;
}

}  // namespace sorvanto::ResultHighlights
