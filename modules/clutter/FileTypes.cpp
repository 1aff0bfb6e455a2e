/*
 * Maps file-name extensions to MIME types and decides which broad families a type belongs to. The
 * first query loads the tables from the mime folder of each data folder into one database shared
 * by the whole process, and later queries only read it. Folders are read in search order and an
 * entry already present is kept, so earlier folders win, except that the super-classes from all
 * folders add up. A family test starts at the given type, resolves aliases and, if asked, climbs
 * through the super-classes until one of them matches.
 */
#include "modules/clutter/FileTypes.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "modules/clutter/ClutterLog.h"
#include "platform/BaseFolders.h"
#include "platform/BoundedFile.h"

namespace sorvanto::FileTypes {

namespace {

// Filled once by the loader in database() and constant afterwards, so threads can read it without
// a lock.
struct Database {
    std::unordered_map<std::string, std::string> byExtension;           // "mov" -> "video/quicktime"
    std::unordered_map<std::string, std::vector<std::string>> parents;  // type -> its super-classes
    std::unordered_map<std::string, std::string> aliases;               // alias -> canonical type
    std::unordered_map<std::string, std::string> genericIcons;          // type -> generic icon
};

// The files of the system's own database are tens of kilobytes; one past this is not one.
constexpr std::size_t kLargestDatabaseFile = 4 * 1024 * 1024;

// A database file whole, read without waiting on a pipe in its place or reading past the bound.
// The user's own database is written as plain files: a link in one's place is not followed there.
std::istringstream databaseFile(const std::string& path, platform::BoundedFile::FinalLink finalLink) {
    auto bytes = platform::BoundedFile::read(path, kLargestDatabaseFile, finalLink);
    struct stat status {};
    // A missing file is ordinary and passes in silence; the warning is for something that exists
    // but could not be read under the bounds. Since lstat looks at the link itself, a refused link
    // is reported even when its target is gone.
    if (!bytes && ::lstat(path.c_str(), &status) == 0)
        logging::warning(logging::clutter, "the file type database file {} is not a regular file of at most {} bytes",
                         path, kLargestDatabaseFile);
    // Without bytes the stream is empty, so the callers read no lines and the file simply adds
    // nothing.
    return std::istringstream(bytes ? std::move(*bytes) : std::string());
}

void readGlobs(const std::string& folder, platform::BoundedFile::FinalLink finalLink, Database& database) {
    std::istringstream globs = databaseFile(folder + "/globs2", finalLink);
    // Holds the best choice within this folder only. Weights are never compared between folders,
    // because the merge at the end keeps what an earlier folder already set.
    std::unordered_map<std::string, std::pair<int, std::string>> found;
    std::string line;
    while (std::getline(globs, line)) {
        if (line.empty() || line.front() == '#') continue;
        // weight:type:glob[:flags]
        const auto first = line.find(':');
        // A missing first colon is passed on as npos, so the one check below rejects lines lacking
        // either colon.
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const int weight = std::atoi(line.substr(0, first).c_str());
        const std::string type = line.substr(first + 1, second - first - 1);
        std::string glob = line.substr(second + 1);
        if (const auto flags = glob.find(':'); flags != std::string::npos) glob.resize(flags);
        // Only globs of the form "*.ext" with at least one character after the dot are used:
        // "50:video/quicktime:*.mov" gives "mov", and "*.tar.gz" gives "tar.gz". Literal names
        // such as "makefile" are passed over.
        if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
        const std::string extension = glob.substr(2);
        // Lookups are by exact key, so an extension with a further wildcard could not be found.
        if (extension.find_first_of("*?[") != std::string::npos) continue;
        std::string lower = extension;
        for (char& c : lower) {
            // Only ASCII letters are folded, independent of the locale; other bytes stay as they
            // are.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        auto& best = found[lower];
        // An empty type marks a new entry. The comparison is strict, so among equal weights the
        // first line stays: with 50, 50 and 60 the first is chosen, the second ignored and the
        // third replaces it.
        if (best.second.empty() || weight > best.first) best = {weight, type};
    }
    // A folder listed earlier in the search path wins over a later one.
    for (auto& [extension, choice] : found) database.byExtension.emplace(extension, std::move(choice.second));
}

// Splits each line at its first space or colon, which serves both layouts: "type parent" in
// subclasses and aliases, "type:icon" in generic-icons. Comments and lines without a separator are
// skipped.
void readPairs(const std::string& file, platform::BoundedFile::FinalLink finalLink,
               const std::function<void(std::string, std::string)>& add) {
    std::istringstream input = databaseFile(file, finalLink);
    std::string line;
    while (std::getline(input, line)) {
        const auto space = line.find_first_of(" :");
        if (line.empty() || line.front() == '#' || space == std::string::npos) continue;
        add(line.substr(0, space), line.substr(space + 1));
    }
}

const Database& database() {
    // A local static is initialised exactly once, even when several threads arrive together; the
    // others wait. Changes to the files afterwards are not seen until the process restarts.
    static const Database loaded = [] {
        Database database;
        const auto folders = databaseFolders();
        for (std::size_t index = 0; index < folders.size(); ++index) {
            const std::string mime = folders[index] + "/mime";
            // The first folder is the user's own; the system's are the administrator's.
            const auto link =
                index == 0 ? platform::BoundedFile::FinalLink::refuse : platform::BoundedFile::FinalLink::follow;
            readGlobs(mime, link, database);
            readPairs(mime + "/subclasses", link, [&](std::string type, std::string parent) {
                // Appended, not emplaced, because a type may have several super-classes and each
                // folder may add more.
                database.parents[std::move(type)].push_back(std::move(parent));
            });
            readPairs(mime + "/aliases", link, [&](std::string alias, std::string type) {
                database.aliases.emplace(std::move(alias), std::move(type));
            });
            readPairs(mime + "/generic-icons", link, [&](std::string type, std::string icon) {
                database.genericIcons.emplace(std::move(type), std::move(icon));
            });
        }
        return database;
    }();
    return loaded;
}

// Judges this one type by its name or its generic icon; aliases and super-classes are the business
// of conforms. A type outside "video/" whose generic icon is "video-x-generic" therefore still
// counts as a movie.
bool familyOfOne(const Database& database, const std::string& type, Family family) {
    const auto icon = database.genericIcons.find(type);
    const std::string_view generic =
        icon == database.genericIcons.end() ? std::string_view{} : std::string_view(icon->second);
    switch (family) {
        case Family::movie:
            return type.starts_with("video/") || generic == "video-x-generic";
        case Family::audio:
            return type.starts_with("audio/") || generic == "audio-x-generic";
        case Family::image:
            return type.starts_with("image/") || generic == "image-x-generic";
        case Family::diskImage: {
            static const std::unordered_set<std::string> diskImages{"application/x-apple-diskimage",
                                                                    "application/x-cd-image",
                                                                    "application/x-raw-disk-image",
                                                                    "application/x-qemu-disk",
                                                                    "application/x-vhd-disk",
                                                                    "application/x-vhdx-disk",
                                                                    "application/x-vdi-disk",
                                                                    "application/x-vmdk-disk",
                                                                    "application/x-raw-disk-image-xz-compressed"};
            return diskImages.count(type) > 0;
        }
        case Family::archive:
            // Archives share no name prefix, so the generic icon alone decides.
            return generic == "package-x-generic";
        case Family::pdf:
            return type == "application/pdf";
        case Family::presentation:
            return generic == "x-office-presentation";
        case Family::spreadsheet:
            return generic == "x-office-spreadsheet";
        case Family::text:
            return type.starts_with("text/") || generic == "x-office-document";
        case Family::desktopEntry:
            return type == "application/x-desktop";
    }
    return false;
}

}  // namespace

std::vector<std::string> databaseFolders() {
    // The user's folder has to stay first: database() refuses links by that position, and its
    // entries take precedence over the system's.
    std::vector<std::string> folders = {platform::BaseFolders::ofSession().data};
    for (auto& folder : platform::BaseFolders::systemData()) folders.push_back(std::move(folder));
    return folders;
}

std::optional<std::string> typeOf(std::string_view lowercasedExtension) {
    if (lowercasedExtension.empty()) return std::nullopt;
    const auto& db = database();
    // The keys are lower-case, so an extension passed as "MOV" is not found.
    const auto found = db.byExtension.find(std::string(lowercasedExtension));
    if (found == db.byExtension.end()) return std::nullopt;
    return found->second;
}

bool conforms(const std::string& type, Family family, bool inherited) {
    const auto& db = database();
    // Each type is examined once, which ends the walk even if the super-classes form a loop, and
    // saves work when two branches meet in the same type.
    std::set<std::string> seen;
    std::vector<std::string> pending{type};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        // Resolved before the check against the types already seen, so an alias and its canonical
        // type count as one. Only a single step is followed.
        if (const auto alias = db.aliases.find(current); alias != db.aliases.end()) current = alias->second;
        if (!seen.insert(current).second) continue;
        if (familyOfOne(db, current, family)) return true;
        // Without inheritance nothing more is queued, so the loop ends after the given type.
        if (!inherited) continue;
        if (const auto parents = db.parents.find(current); parents != db.parents.end()) {
            for (const auto& parent : parents->second) pending.push_back(parent);
        }
    }
    return false;
}

}  // namespace sorvanto::FileTypes
