/*
 * Chooses the folders to watch and reduces raw changed paths to the subjects they name. `roots`
 * tests candidate folders on disk, and its result is passed to `subjects` with each batch. That
 * second step compares strings only, so changed paths must be spelled like the roots, and a
 * deleted file still names a subject. Results gather in a set, so many events under one bundle or
 * download become one subject.
 */
#include "modules/protection/realtime/ProtectionMonitorEvents.h"

#include <cctype>
#include <tuple>

#include "model/FileWalker.h"
#include "platform/Autostart.h"
#include "platform/SystemPaths.h"
#include "platform/UserUnits.h"
#include "platform/UserFolders.h"

namespace sorvanto::ProtectionMonitorEvents {

namespace {

// The first non-empty piece of `rest` between slashes, or "".
std::string firstPiece(const std::string& rest) {
    // For "//a/b" the piece runs from 2 to 3 and is "a". With only slashes, `begin` reaches the
    // size and the result is "".
    std::size_t begin = 0;
    while (begin < rest.size() && rest[begin] == '/') ++begin;
    const auto end = rest.find('/', begin);
    return rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// "Movie.PART" gives "part" and "a.tar.gz" gives "gz". A name whose only dot is the first
// character has no extension.
std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    // The cast matters: `std::tolower` is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// These spellings set the order in which a batch is checked, because `Subject::text` starts with
// them; renaming one can move its kind.
const char* caseName(Subject::Kind kind) {
    switch (kind) {
        case Subject::Kind::launchItem:
            return "launchItem";
        case Subject::Kind::download:
            return "download";
        case Subject::Kind::application:
            return "application";
        case Subject::Kind::desktopLaunchItem:
            return "desktopLaunchItem";
    }
    return "";
}

}  // namespace

std::vector<std::string> Roots::all() const {
    std::vector<std::string> paths = launchFolders;
    paths.insert(paths.end(), autostartFolders.begin(), autostartFolders.end());
    paths.insert(paths.end(), unitFolders.begin(), unitFolders.end());
    paths.insert(paths.end(), applications.begin(), applications.end());
    if (downloads) paths.push_back(*downloads);
    return paths;
}

// The parts are joined without a separator: path "/L/a.plist" in folder "/L" gives
// "launchItem/L/a.plist/L". It serves as a sort key, not as something to parse back.
std::string Subject::text() const { return caseName(kind) + path + folder; }

// Compares the same three fields as `==`, so a set drops only exact duplicates. Kinds follow their
// declaration order here, unlike in `text()`.
bool Subject::operator<(const Subject& other) const {
    return std::tie(kind, path, folder) < std::tie(other.kind, other.path, other.folder);
}

const std::set<std::string>& partialExtensions() {
    static const std::set<std::string> extensions{"download", "crdownload", "part", "partial", "tmp"};
    return extensions;
}

Roots roots(const std::string& home, bool fullDiskAccess) {
    const auto system = platform::SystemPaths::current();
    Roots found;
    for (const auto& candidate : {home + "/Library/LaunchAgents", system.resolve("/Library/LaunchAgents"),
                                  system.resolve("/Library/LaunchDaemons")}) {
        if (FileWalker::isDirectory(candidate)) found.launchFolders.push_back(candidate);
    }
    for (const auto& candidate : {platform::Autostart::userFolder(home), platform::Autostart::systemFolder()}) {
        if (FileWalker::isDirectory(candidate)) found.autostartFolders.push_back(candidate);
    }
    std::vector<std::string> units = {platform::UserUnits::folderOf(home)};
    for (auto& folder : platform::UserUnits::administratorFolders()) units.push_back(std::move(folder));
    for (const auto& candidate : units) {
        if (FileWalker::isDirectory(candidate)) found.unitFolders.push_back(candidate);
    }
    for (const auto& candidate : {system.resolve("/Applications"), home + "/Applications"}) {
        if (FileWalker::isDirectory(candidate)) found.applications.push_back(candidate);
    }
    const std::string downloads = platform::UserFolders::of(home).downloads;
    // Access is tested first, so without it the Downloads folder is not even looked at on disk.
    if (fullDiskAccess && FileWalker::isDirectory(downloads)) found.downloads = downloads;
    return found;
}

std::set<Subject> subjects(const std::vector<std::string>& paths, const Roots& roots) {
    std::set<Subject> found;
    for (std::string path : paths) {
        // A folder reported as "/Applications/A.app/" loses its slash, so that the parent below is
        // "/Applications". The size test keeps "/" itself whole.
        if (path.size() >= 2 && path.back() == '/') path.pop_back();
        const auto slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        for (const auto& folder : roots.launchFolders) {
            // Equality with the parent admits direct children only: "/L/sub/a.plist" is no launch
            // item of "/L".
            if (parent == folder && path.ends_with(".plist")) found.insert(Subject::launchItem(path, folder));
        }
        for (const auto& folder : roots.autostartFolders) {
            if (parent == folder && path.ends_with(".desktop")) found.insert(Subject::desktopLaunchItem(path, folder));
        }
        for (const auto& folder : roots.unitFolders) {
            if (parent == folder && path.ends_with(".service")) found.insert(Subject::desktopLaunchItem(path, folder));
        }
        // The added slash keeps a sibling such as "Downloads2" from matching, and an event on the
        // Downloads folder itself names nothing.
        if (roots.downloads && path.starts_with(*roots.downloads + "/")) {
            const std::string piece = firstPiece(path.substr(roots.downloads->size() + 1));
            // Hidden and partial names are judged on the top-level entry alone:
            // "Downloads/New/x.part" still names "Downloads/New", while "Downloads/movie.part"
            // names nothing.
            if (!piece.empty() && piece.front() != '.' && !partialExtensions().count(lowerExtension(piece))) {
                found.insert(Subject::download(*roots.downloads + "/" + piece));
            }
        }
        for (const auto& folder : roots.applications) {
            if (!path.starts_with(folder + "/")) continue;
            // "/Applications/Tool.app/Contents/MacOS/Tool" comes down to "/Applications/Tool.app".
            // A bundle inside a plain subfolder names nothing, since the first piece does not end
            // in ".app".
            const std::string piece = firstPiece(path.substr(folder.size() + 1));
            if (piece.ends_with(".app")) found.insert(Subject::application(folder + "/" + piece));
        }
    }
    return found;
}

}  // namespace sorvanto::ProtectionMonitorEvents
