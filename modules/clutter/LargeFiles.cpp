// "Large & Old Files", the kind of a path, and the note about what a walk could not cover.

#include <algorithm>
#include <chrono>
#include <map>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/FileTypes.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

// The common form of a large file and a large package, so that both go through the same tagging
// and grouping.
struct Candidate {
    std::string path;
    std::int64_t size = 0;
    Date lastUse{};
};

// Decimal units with inclusive lower bounds: 500,000,000 bytes is "large", one byte less is
// "average".
std::string sizeClass(std::int64_t size) {
    if (size >= 1'000'000'000) return "huge";
    if (size >= 500'000'000) return "large";
    return "average";
}

// Upper bounds are exclusive: exactly 7 days is "overWeek", exactly 365 is "overYear". A date in
// the future gives negative days and lands in "lastWeek".
std::string ageClass(double days) {
    if (days < 7) return "lastWeek";
    if (days < 30) return "overWeek";
    if (days < 182) return "overMonth";
    if (days < 365) return "overHalfYear";
    return "overYear";
}

// Translated on first use and kept, so a language change while running does not reach it.
const std::string& cloudSentence() {
    static const std::string sentence =
        tr("Stored in a cloud drive: removing it here also removes it from the cloud and your other devices.");
    return sentence;
}

bool oneOf(const std::string& text, std::initializer_list<const char*> values) {
    return std::any_of(values.begin(), values.end(), [&](const char* value) { return text == value; });
}

}  // namespace

std::string ClutterScanner::tildeForm(const std::string& path, const std::string& home) {
    // An empty home would match every path, hence the first test. With home "/home/u",
    // "/home/u/Videos" becomes "~/Videos".
    if (!home.empty() && path.compare(0, home.size(), home) == 0) return "~" + path.substr(home.size());
    return path;
}

// `largeFiles` builds its groups by walking this list, so a kind returned by `kind` but absent
// here would lose its items. The order also settles ties between groups of equal total size.
const std::vector<std::string>& ClutterScanner::kinds() {
    static const std::vector<std::string> list{"application", "video",   "audio",    "image",
                                               "diskImage",   "archive", "document", "other"};
    return list;
}

// Lower-case and without the dot. `kind` does not consult this list; it finds images through their
// MIME family.
const ClutterRules::NameSet& ClutterScanner::imageExtensions() {
    static const ClutterRules::NameSet extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "bmp",
                                                  "gif", "dng",  "cr2", "cr3",  "nef",  "arw", "raf",  "orf",  "rw2"};
    return extensions;
}

// Decides from the last component's extension alone; the file itself is not opened. Fixed lists
// come first, then the type database, and whatever neither settles is "other".
std::string ClutterScanner::kind(const std::string& path) {
    const std::string extension = ClutterRules::lowercasedExtension(platform::PathText::lastComponent(path));
    // The fixed lists decide the extensions they name, whatever the type database says.
    // An application bundle, or a desktop entry: this desktop's launcher of an application.
    if (extension == "app" || extension == "desktop") return "application";
    if (oneOf(extension, {"dmg", "iso", "img", "xip"})) return "diskImage";
    if (oneOf(extension, {"zip", "rar", "7z", "gz", "tgz", "xz", "bz2"})) return "archive";
    if (oneOf(extension, {"pages", "numbers", "key", "rtfd", "doc", "docx"})) return "document";
    if (oneOf(extension, {"sparsebundle", "vmwarevm", "pvm", "utm"})) return "diskImage";

    const auto type = FileTypes::typeOf(extension);
    if (!type) return "other";
    using FileTypes::Family;
    // Another name of a desktop entry (not the types that inherit its format, such as themes).
    if (FileTypes::conforms(*type, Family::desktopEntry, false)) return "application";
    // A type's own family wins over one it inherits: a spreadsheet stored as a zip container is
    // a document, not an archive.
    for (const bool inherited : {false, true}) {
        // The first pass asks for the type's own families, the second for inherited ones too.
        // Within a pass the order of the tests decides, so a type matching several families gets
        // the first one listed.
        const auto is = [&](Family family) { return FileTypes::conforms(*type, family, inherited); };
        if (is(Family::movie)) return "video";
        if (is(Family::audio)) return "audio";
        if (is(Family::image)) return "image";
        if (is(Family::diskImage)) return "diskImage";
        if (is(Family::archive)) return "archive";
        if (is(Family::pdf) || is(Family::presentation) || is(Family::spreadsheet) || is(Family::text))
            return "document";
    }
    return "other";
}

// Any string outside the known kinds gets the title of "other", as `kindSymbol` gives it the plain
// document symbol.
std::string ClutterScanner::kindTitle(const std::string& kind) {
    if (kind == "application") return tr("Applications");
    if (kind == "video") return tr("Videos");
    if (kind == "audio") return tr("Music");
    if (kind == "image") return tr("Pictures");
    if (kind == "diskImage") return tr("Disk Images");
    if (kind == "archive") return tr("Archives");
    if (kind == "document") return tr("Documents");
    return tr("Other");
}

std::string ClutterScanner::kindSymbol(const std::string& kind) {
    if (kind == "application") return "app";
    if (kind == "video") return "film";
    if (kind == "audio") return "music.note";
    if (kind == "image") return "photo";
    if (kind == "diskImage") return "externaldrive";
    if (kind == "archive") return "archivebox";
    if (kind == "document") return "doc.text";
    return "doc";
}

// Up to two sentences, one for blocked places and one for unreadable folders, joined by a space;
// nothing when the walk covered everything.
std::optional<std::string> ClutterScanner::coverageNote(const ClutterWalk::Result& walk) {
    std::vector<std::string> parts;
    if (!walk.blocked.empty()) {
        std::string sentence = tr(
            "Not scanned: %1. Reading them would ask for permission; grant Sorvanto Full Disk Access to include them.");
        // Translations must keep the "%1": without it `find` returns npos and `replace` throws
        // std::out_of_range.
        sentence.replace(sentence.find("%1"), 2, ScanAccess::names(walk.blocked));
        parts.push_back(std::move(sentence));
    }
    // One folder has a sentence of its own, so the plural text never has to carry the number 1.
    if (walk.unreadable.size() == 1) {
        parts.push_back(
            tr("1 folder could not be read, so the results may be incomplete. Scan again after granting access."));
    } else if (walk.unreadable.size() > 1) {
        std::string sentence =
            tr("%1 folders could not be read, so the results may be incomplete. Scan again after granting access.");
        sentence.replace(sentence.find("%1"), 2, std::to_string(static_cast<std::int64_t>(walk.unreadable.size())));
        parts.push_back(std::move(sentence));
    }
    if (parts.empty()) return std::nullopt;
    std::string note = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) note += " " + parts[i];
    return note;
}

// Gathers files and packages over the threshold, turns each into an item with kind, size and age
// tags, then groups the items by kind with the largest group first. Returns nothing when no
// candidate is left, and then `coverage` is not shown here either.
std::optional<CleanCategory> ClutterScanner::largeFiles(const std::vector<ClutterWalk::File>& files,
                                                        const std::vector<ClutterWalk::Package>& packages,
                                                        const std::string& home, const CloudLocations& cloud,
                                                        const std::optional<std::string>& coverage, Date now) {
    std::vector<Candidate> candidates;
    for (const auto& file : files) {
        if (file.size < kLargeFileThreshold || (file.flags & ClutterRules::kDatalessFlag)) continue;
        // The later of the two dates counts as the last use, so a file modified after its last
        // recorded access is not made to look older than it is.
        candidates.push_back({file.path, file.size, std::max(file.modified, file.accessed)});
    }
    const auto policy = AccessPolicy::current();
    for (const auto& package : packages) {
        const std::string extension =
            ClutterRules::lowercasedExtension(platform::PathText::lastComponent(package.path));
        if (!ClutterRules::largePackageExtensions().count(extension)) continue;
        if (package.flags & ClutterRules::kDatalessFlag) continue;
        // After a cancel the remaining packages are passed over unmeasured, but the candidates
        // found so far still make a result.
        if (concurrency::isCancelled()) continue;
        // Asked before measuring, because `allocatedSize` would have to read inside the package.
        // The hook may be unset, and calling an empty std::function throws.
        if (policy->blocksListing && policy->blocksListing(package.path)) continue;
        const std::int64_t size = FileWalker::allocatedSize(package.path);
        // For whole bytes this is the same bound as for files: a size equal to the threshold
        // qualifies.
        if (size > kLargeFileThreshold - 1) candidates.push_back({package.path, size, package.modified});
    }
    if (candidates.empty()) return std::nullopt;

    std::map<std::string, std::vector<CleanItem>> byKind;
    for (const auto& candidate : candidates) {
        const std::string fileKind = kind(candidate.path);
        CleanItem item;
        item.id = "large:" + candidate.path;
        item.name = platform::PathText::lastComponent(candidate.path);
        item.detail = tildeForm(platform::PathText::deletingLastComponent(candidate.path), home);
        item.paths = {candidate.path};
        item.size = candidate.size;
        item.date = candidate.lastUse;
        item.icon = ItemIcons::File{candidate.path};
        // Removal goes to the Trash, as the category's note promises; the two must stay in step.
        item.action = ItemActions::Remove{DeletionMode::trash};
        const double seconds = std::chrono::duration<double>(now - candidate.lastUse).count();
        // 86,400 seconds make a day: 3,456,000 seconds is 40 days, tagged "age:overMonth".
        item.tags = {"kind:" + fileKind, "size:" + sizeClass(candidate.size), "age:" + ageClass(seconds / 86'400.0)};
        // 31,536,000 seconds is 365 days, and the comparison is strict: at exactly 365 days an
        // item is "overYear" but not yet "old".
        if (seconds > 31'536'000.0) item.tags.insert("old");
        // The tag marks the item for code, while the reason carries the warning that removal
        // reaches the other devices too.
        if (cloud.syncedRoot(candidate.path)) {
            item.tags.insert("cloud-synced");
            item.selectionReason = cloudSentence();
        }
        byKind[fileKind].push_back(std::move(item));
    }

    std::vector<CleanGroup> groups;
    std::vector<std::int64_t> totals;
    for (const auto& fileKind : kinds()) {
        auto found = byKind.find(fileKind);
        // Kinds without items get no group, so no empty heading appears.
        if (found == byKind.end()) continue;
        CleanGroup group;
        group.id = "kind:" + fileKind;
        group.title = kindTitle(fileKind);
        group.icon = ItemIcons::Symbol{kindSymbol(fileKind)};
        group.items = sortedBySize(std::move(found->second));
        groups.push_back(std::move(group));
    }
    const auto total = [](const CleanGroup& group) {
        std::int64_t sum = 0;
        for (const auto& item : group.items) sum += item.size;
        return sum;
    };
    // Groups run from the largest total to the smallest; being stable, the sort leaves equal
    // totals in the order of `kinds`.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const CleanGroup& a, const CleanGroup& b) { return total(a) > total(b); });

    CleanCategory category;
    category.id = "largeFiles";
    category.title = tr("Large & Old Files");
    // The 50 MB is plain text, not derived from `kLargeFileThreshold`, so a change to that
    // constant needs this sentence and its translations changed as well.
    category.summary = tr("Files of 50 MB or more, by kind, size and when they were last opened.");
    category.symbol = "folder.fill";
    category.groups = std::move(groups);
    std::string note = tr("Files are moved to the Trash. Nothing is selected for you — pick what you no longer need.");
    // What the walk could not cover is added to the note, since files missing from the list may
    // lie there.
    if (coverage) note += " " + *coverage;
    category.note = note;
    return category;
}

}  // namespace sorvanto
