/*
 * Turns the installed applications, and the traces of removed ones, into clean items a user can
 * choose. For an installed application, names() gives the folder names it may use, resources()
 * looks them up and adds its entry, program, icons, autostart entries and Flatpak data, and
 * uninstallItem() applies the guard, measures and labels the result. leftoverItems() works the
 * other way round: it starts from entries without a program and from orphaned Flatpak data, and
 * uses the claims of the installed applications to leave their files out. Nothing is removed here.
 * Each resource records its owners, its evidence and a reason for keeping it, and the removal run
 * builds the item again and compares these values, so the same input has to give the same
 * resources.
 */
#include "modules/applications/DesktopAppFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppLeftovers.h"
#include "modules/applications/AppResetPolicy.h"
#include "platform/Flatpak.h"
#include "platform/BaseFolders.h"
#include "platform/DesktopEntry.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"

namespace sorvanto::DesktopAppFiles {

namespace {

namespace DA = platform::DesktopApplications;
namespace PathText = platform::PathText;

// Folders of the base folders that belong to the desktop or to many programs, whatever an
// application is called.
const std::set<std::string>& reservedNames() {
    // The comparison is exact and case-sensitive. usableName() refuses these names, so an
    // application called "Fonts" may still look for "Fonts" but gets no claim on "fonts" through
    // the lower-case form that names() adds.
    static const std::set<std::string> names = {"applications",
                                                "autostart",
                                                "icons",
                                                "pixmaps",
                                                "mime",
                                                "menus",
                                                "desktop-directories",
                                                "flatpak",
                                                "systemd",
                                                "dconf",
                                                "fontconfig",
                                                "fonts",
                                                "gtk-2.0",
                                                "gtk-3.0",
                                                "gtk-4.0",
                                                "pulse",
                                                "keyrings",
                                                "Trash",
                                                "thumbnails",
                                                "recently-used.xbel",
                                                "user-dirs.dirs",
                                                "user-dirs.locale",
                                                "mimeapps.list",
                                                "sessions",
                                                "gvfs",
                                                "gvfs-metadata",
                                                "ibus",
                                                "tracker",
                                                "tracker3",
                                                "evolution",
                                                "sorvanto",
                                                "Sorvanto",
                                                "session",
                                                "xdg-desktop-portal",
                                                "environment.d",
                                                "nautilus",
                                                "kdeglobals",
                                                "app",
                                                "bin",
                                                "lib",
                                                "share",
                                                "cache",
                                                "config",
                                                "data",
                                                "local",
                                                "tmp",
                                                "var",
                                                "env",
                                                "sh",
                                                "bash",
                                                "flatpak-session-helper"};
    return names;
}

// Launchers and interpreters: their names say nothing of the application they start.
bool isLauncher(const std::string& program) {
    // Compared with a bare file name, so callers cut the folder off first. Without this list an
    // application started through python3 would claim ~/.config/python3, and an autostart entry
    // running python3 would seem to belong to each application that does the same.
    static const std::set<std::string> launchers = {"env",     "sh",         "bash",     "dash", "zsh",  "python",
                                                    "python3", "perl",       "java",     "mono", "wine", "flatpak",
                                                    "snap",    "gtk-launch", "xdg-open", "exec", "sudo", "pkexec"};
    return launchers.count(program) > 0;
}

// Works byte by byte. The parameter is an unsigned char because std::tolower is undefined for
// negative values other than EOF, and a byte of a UTF-8 letter may be negative as a plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The result is appended to a base folder, so it must be one plain component: a slash or a leading
// dot (which covers "..") could lead elsewhere or to the base folder itself. The length test comes
// first, so front() is not reached with an empty text. Names of one or two bytes are too likely to
// match something unrelated.
bool usableName(const std::string& text) {
    if (text.size() < 3 || text.size() > 255 || text.front() == '.') return false;
    if (text.find('/') != std::string::npos) return false;
    return reservedNames().count(text) == 0;
}

// Compares text only; callers resolve links first where that matters. The separator test keeps
// "/opt/app2" from counting as below "/opt/app", and a folder given with a trailing slash works
// too. An empty folder contains nothing, as otherwise it would match every absolute path.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

// Uses lstat, so a symbolic link is described itself and a dangling link still counts as present.
// Any error, not just a missing file, gives nullopt.
std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// A link to a file is not a regular file here, so the callers that collect icons, programs and
// entries pass over links.
bool isRegularFile(const std::string& path) {
    const auto status = linkStatus(path);
    return status && S_ISREG(status->st_mode);
}

bool isRealFolder(const std::string& path) {
    const auto status = linkStatus(path);
    return status && S_ISDIR(status->st_mode);
}

// A folder that is missing or cannot be opened gives an empty list, because the iterator built
// with an error code is then the end iterator. The names are sorted since the order of a directory
// is unspecified, and resources should come out in the same order on each scan.
std::vector<std::string> children(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) text += part;
    return text;
}

// Keeps the names unique and in the order of their first appearance. A repeated name can only move
// from weak to strong evidence: with the id and the program both "editor", the first entry stays
// and the second call adds nothing.
void addName(std::vector<Name>& names, const std::string& text, AppOwnershipEvidence evidence) {
    if (!usableName(text)) return;
    for (auto& name : names) {
        if (name.text != text) continue;
        if (isStrong(evidence) && !isStrong(name.evidence)) name.evidence = evidence;
        return;
    }
    names.push_back(Name{text, evidence});
}

// The names of a gone application, from its entry.
std::vector<Name> leftoverNames(const std::string& id, const std::string& displayName,
                                const std::optional<std::string>& program) {
    // Fills an Application with what the entry still tells and sends it through names(), so a
    // removed application is searched for under names derived by the same rules as an installed
    // one.
    DA::Application gone;
    gone.id = id;
    gone.desktopID = id;
    gone.name = displayName;
    gone.program = program;
    auto found = names(gone);
    // Nothing proves that a folder named like a removed application is its own.
    for (auto& name : found) name.evidence = AppOwnershipEvidence::leftoverIdentifier;
    return found;
}

// What a set of installed applications uses, gathered once so that each candidate path can be
// tested against all of them. resources() takes co-owners from it, and leftoverItems() uses it to
// leave a path out altogether.
struct Claims {
    // Folder name -> the installed applications whose names include it.
    std::map<std::string, std::set<std::string>> byName;
    // Icon names and icon files the installed applications use.
    std::set<std::string> icons;
    // Files of installed applications (entries and programs, links resolved).
    std::vector<std::string> files;
};

// An icon goes in twice, as the text of the Icon value and as the resolved image file, because two
// entries can reach one image by a name and by a path. leftoverItems() tests both forms.
Claims claimsOf(const std::vector<Application>& installed) {
    Claims claims;
    for (const auto& app : installed) {
        for (const auto& name : names(app)) claims.byName[name.text].insert(app.id);
        if (!app.icon.empty()) claims.icons.insert(app.icon);
        if (app.iconFile) claims.icons.insert(SafetyGuard::resolveFully(*app.iconFile));
        claims.files.push_back(SafetyGuard::resolveFully(app.entryPath));
        if (app.program) claims.files.push_back(SafetyGuard::resolveFully(*app.program));
        if (app.flatpakDeploy) claims.files.push_back(SafetyGuard::resolveFully(*app.flatpakDeploy));
    }
    return claims;
}

// Both sides are resolved, so a link on the way cannot hide the match. With a program at
// ~/.local/share/editor/bin/editor, the folder ~/.local/share/editor holds an installed file and
// must not go as mere data.
bool holdsInstalledFile(const std::string& folder, const Claims& claims) {
    const std::string canonical = SafetyGuard::resolveFully(folder);
    return std::any_of(claims.files.begin(), claims.files.end(),
                       [&](const std::string& file) { return isAtOrBelow(file, canonical); });
}

// Starts each resource with one piece of evidence and no protection reason. The removal run acts
// only on a resource with exactly one owner and no such reason, so adding an owner later is enough
// to hold a shared file back. The run also compares canonicalPath, owners and evidence with a
// newly built item. The size is left for measure().
AppResource resourceAt(const std::string& path, AppFileKind kind, AppOwnershipEvidence evidence,
                       std::set<std::string> owners, const std::string& allowedRoot) {
    AppResource resource;
    resource.path = path;
    resource.kind = kind;
    resource.evidence = {evidence};
    resource.owners = std::move(owners);
    resource.allowedRoot = allowedRoot;
    resource.canonicalPath = SafetyGuard::normalize(path);
    return resource;
}

struct BaseFolder {
    std::string path;
    AppFileKind kind;
};

// The folder decides the kind: the same name is preferences below config, caches below cache and
// supporting files below data.
std::vector<BaseFolder> baseFolders(const std::string& home) {
    const auto folders = platform::BaseFolders::of(home);
    return {{folders.config, AppFileKind::preferences},
            {folders.cache, AppFileKind::caches},
            {folders.data, AppFileKind::supportingFiles}};
}

// The image files an icon name has in the user's own icon folders (what a desktop
// integration writes): <data>/icons/<theme>/<size>/apps/<icon>.<ext>, <data>/icons/<icon>.<ext>
// and <data>/pixmaps/<icon>.<ext>; an absolute Icon inside the data folder as it is.
std::vector<std::string> userIconFiles(const std::string& icon, const std::string& dataHome) {
    std::vector<std::string> files;
    if (icon.empty()) return files;
    // An absolute Icon may point anywhere, for example to an image in the user's documents. Only
    // one inside the user's icon folders is taken as part of the application.
    if (icon.front() == '/') {
        if (isAtOrBelow(icon, dataHome + "/icons") || isAtOrBelow(icon, dataHome + "/pixmaps")) {
            if (isRegularFile(icon)) files.push_back(icon);
        }
        return files;
    }
    // The name is put into paths below, so it must not be able to step out of the icon folders.
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return files;
    static const char* kExtensions[] = {".png", ".svg", ".xpm"};
    const auto addIfFile = [&](const std::string& path) {
        if (isRegularFile(path)) files.push_back(path);
    };
    const std::string icons = dataHome + "/icons";
    for (const auto& theme : children(icons)) {
        const std::string themeFolder = concat({icons, "/", theme});
        // Whatever is not a real folder is tried as an image lying directly in icons: for the icon
        // "editor", the child "editor.png" matches. A theme folder that is a link is not entered.
        if (!isRealFolder(themeFolder)) {
            for (const char* extension : kExtensions) {
                if (theme == icon + extension) addIfFile(themeFolder);
            }
            continue;
        }
        // With theme "hicolor" and size "48x48" this tries icons/hicolor/48x48/apps/editor.png,
        // then .svg and .xpm. A plain file among the children, such as index.theme, only yields
        // paths that do not exist, which addIfFile drops.
        for (const auto& size : children(themeFolder)) {
            for (const char* extension : kExtensions)
                addIfFile(concat({themeFolder, "/", size, "/apps/", icon, extension}));
        }
    }
    for (const char* extension : kExtensions) addIfFile(concat({dataHome, "/pixmaps/", icon, extension}));
    return files;
}

// Programs that keep their files in folders named after their maker rather than after
// themselves: the program names (and desktop ids) of each, and where those folders lie.
struct MakerFolder {
    std::string path;
    AppFileKind kind;
    std::string allowedRoot;
};

bool isFirefox(const std::string& name) { return name == "firefox" || name == "firefox-esr"; }

// Matches the desktop id or the file name of the program. An entry with another id that runs
// /usr/bin/firefox therefore counts too, and resources() makes it a co-owner of these folders,
// which keeps them from being removed with either application.
bool keepsMakerFolders(const Application& app) {
    if (app.source == DA::Source::flatpak) return false;  // its data lies in ~/.var/app
    return isFirefox(app.desktopID) || (app.program && isFirefox(PathText::lastComponent(*app.program)));
}

std::vector<MakerFolder> makerFolders(const Application& app, const std::string& home,
                                      const platform::BaseFolders& folders) {
    if (!keepsMakerFolders(app)) return {};
    // The third value is the root handed to the safety guard: ~/.mozilla lies directly in the home
    // folder, the other two inside their base folder.
    return {{home + "/.mozilla", AppFileKind::supportingFiles, home},
            {folders.config + "/mozilla", AppFileKind::preferences, folders.config},
            {folders.cache + "/mozilla", AppFileKind::caches, folders.cache}};
}

// Whether an autostart entry starts the application: named by its desktop id, started through
// its Flatpak id, or running its program (a bare name is the program's file name).
bool startsApplication(const std::string& entryPath, const Application& app) {
    // The path must end in ".desktop", whose 8 characters are cut off here; resources() checks
    // this before it calls. "editor.desktop" gives the id "editor".
    const std::string stem = PathText::lastComponent(entryPath);
    const std::string id = stem.substr(0, stem.size() - 8);
    if (id == app.desktopID || id == app.id) return true;
    const auto entry = platform::DesktopEntry::read(entryPath);
    if (!entry) return false;
    // A Flatpak id settles the question alone. Its command would be the flatpak tool, which says
    // nothing of the application.
    if (entry->flatpakID) return *entry->flatpakID == app.id && app.source == DA::Source::flatpak;
    const auto program = DA::execProgram(*entry);
    // An absolute command must lead to the same file once links are resolved. A bare one is
    // compared by file name, and there launchers are excluded, since two applications run by
    // python3 are not the same application.
    if (!program || program->empty() || !app.program || app.source == DA::Source::flatpak) return false;
    if (program->front() == '/') return SafetyGuard::resolveFully(*program) == SafetyGuard::resolveFully(*app.program);
    return *program == PathText::lastComponent(*app.program) && !isLauncher(*program);
}

// A size of 0 means not measured yet. A package's installed size, set in resources(), is kept;
// without this test it would be replaced by the few bytes of its entry.
void measure(std::vector<AppResource>& resources) {
    for (auto& resource : resources) {
        if (resource.size == 0) resource.size = FileWalker::allocatedSize(resource.path);
    }
}

std::string sourceText(const Application& app) {
    switch (app.source) {
        case DA::Source::package:
            return tr("Package") + " " + app.package.value_or(std::string());
        case DA::Source::flatpak:
            return app.flatpakUser ? tr("Flatpak (user)") : tr("Flatpak (system)");
        case DA::Source::appImage:
            return tr("AppImage");
        case DA::Source::launcher:
            return tr("Your launcher");
        case DA::Source::byHand:
            return tr("Installed by hand");
    }
    return {};
}

// Only the first "%lld" is replaced, 4 characters long: "%lld to review" with 3 gives "3 to
// review". A text without it comes back unchanged.
std::string counted(const std::string& text, std::size_t count) {
    std::string result = text;
    const auto at = result.find("%lld");
    if (at != std::string::npos) result.replace(at, 4, std::to_string(count));
    return result;
}

// The guard reports a refusal by throwing. Any other standard exception counts as a refusal too,
// so a path that could not be checked is not offered.
bool passesGuard(const AppResource& resource, const ScanContext& context) {
    try {
        SafetyGuard::check(resource.path, resource.allowedRoot, context.ignoreList, context.home);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The strongest clues come first and addName() drops repeats, so a name that is both id and
// program keeps the evidence of the id. Both the resources of an application and the claims of all
// the others come from here: a new rule widens what is offered for removal and also what counts as
// shared.
std::vector<Name> names(const Application& app) {
    std::vector<Name> found;
    addName(found, app.id, AppOwnershipEvidence::bundleIdentifier);
    addName(found, app.desktopID, AppOwnershipEvidence::bundleIdentifier);
    if (app.program && app.source != DA::Source::appImage) {
        const std::string program = PathText::lastComponent(*app.program);
        if (!isLauncher(program)) addName(found, program, AppOwnershipEvidence::applicationName);
    }
    if (!app.name.empty() && app.name != app.id) {
        addName(found, app.name, AppOwnershipEvidence::applicationName);
        addName(found, lower(app.name), AppOwnershipEvidence::applicationName);
        // "Photo Tool" is tried as "Photo Tool", "photo tool" and "photo-tool", since programs
        // differ in how they spell their own folder.
        std::string dashed = lower(app.name);
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        addName(found, dashed, AppOwnershipEvidence::applicationName);
    }
    // A reverse-DNS id: its last part is the application's short name, its second the vendor's.
    const auto dots = static_cast<std::size_t>(std::count(app.id.begin(), app.id.end(), '.'));
    // For "org.example.PhotoTool" the dots are at 3 and 11, so the vendor is the 7 characters from
    // 4, "example", and the short name is "phototool". With fewer than two dots there is no vendor
    // part to take, and the dash rule below applies instead.
    if (dots >= 2) {
        const auto first = app.id.find('.');
        const auto second = app.id.find('.', first + 1);
        addName(found, app.id.substr(first + 1, second - first - 1), AppOwnershipEvidence::identifierPrefix);
        addName(found, lower(app.id.substr(app.id.rfind('.') + 1)), AppOwnershipEvidence::applicationName);
    } else if (const auto dash = app.id.find('-'); dash != std::string::npos && dash > 0) {
        // "office-writer" gives "office". If "office-calc" is installed as well it claims the same
        // name, so the folder has two owners and stays.
        addName(found, app.id.substr(0, dash), AppOwnershipEvidence::identifierPrefix);
    }
    return found;
}

// Cuts at the first colon, so "editor:amd64" gives "editor"; without a colon the whole name is
// returned. The same function feeds the item's tag and the name given to the package service, so
// the user confirms exactly what the run removes.
std::optional<std::string> removedPackage(const Application& app) {
    if (app.source != DA::Source::package || !app.package || app.package->empty()) return std::nullopt;
    return app.package->substr(0, app.package->find(':'));
}

// Names the installation as well as the id, because the same application can be installed for the
// user and for the system. The run computes the tag again and refuses when the item does not carry
// it, for example after a move from one installation to the other.
std::optional<std::string> removedFlatpakTag(const Application& app) {
    if (app.source != DA::Source::flatpak || !app.flatpakInstallation || !DA::isFlatpakID(app.id)) return std::nullopt;
    return std::string(kFlatpakTagPrefix) + (app.flatpakUser ? "user:" : "system:") + app.id;
}

std::string packageServiceMissingReason() {
    return tr("The system's package service is not available — the package can't be removed here");
}

// The list is never empty and the application's own file comes first: its program if that is
// listed, else its entry. uninstallItem() relies on this when it uses front(). Paths that must
// stay are still listed, with a protection reason or with more than one owner.
std::vector<AppResource> resources(const Application& app, const Locations& locations,
                                   const std::vector<Application>& installed) {
    std::vector<Application> others;
    for (const auto& other : installed) {
        if (other.id != app.id) others.push_back(other);
    }
    // Two sets of claims are needed. Co-owners come from the other applications alone, while the
    // test for folders that hold a program must include this application, or its own program could
    // go along with its data.
    const Claims otherClaims = claimsOf(others);
    std::vector<Application> everyone = others;
    everyone.push_back(app);
    const Claims allClaims = claimsOf(everyone);
    const auto folders = platform::BaseFolders::of(locations.home);
    const std::string userApps = locations.userApplicationsFolder();

    std::vector<AppResource> found;
    // The application itself.
    const bool userEntry = PathText::deletingLastComponent(app.entryPath) == userApps;
    // Returns before any name is looked up. The data folders belong to the installation whose
    // program the launcher starts, so they must not appear under the launcher.
    if (app.source == DA::Source::launcher) {
        AppResource entry = resourceAt(app.entryPath, AppFileKind::binaries, AppOwnershipEvidence::applicationBundle,
                                       {app.id}, PathText::deletingLastComponent(app.entryPath));
        if (!userEntry) entry.protectionReason = tr("Protected application — kept");
        found.push_back(std::move(entry));
        return found;
    }
    if (app.source == DA::Source::package || app.source == DA::Source::flatpak) {
        // The entry represents the whole installation here: the run hands the application to the
        // package service or to flatpak and does not move this file. A Flatpak's size stays 0
        // until uninstallItem() takes that of its deployed folder.
        AppResource self = resourceAt(app.entryPath, AppFileKind::binaries, AppOwnershipEvidence::applicationBundle,
                                      {app.id}, PathText::deletingLastComponent(app.entryPath));
        self.size = app.source == DA::Source::package ? app.installedBytes : 0;
        if (app.package) self.packageIDs = {*app.package};
        found.push_back(std::move(self));
    } else {
        const std::string entryFolder = PathText::deletingLastComponent(app.entryPath);
        std::optional<AppResource> program;
        // Only a regular file below the home folder is offered. For a program elsewhere, or one
        // reached through a link, just the entry is listed.
        if (app.program && isAtOrBelow(*app.program, locations.home + "/") && isRegularFile(*app.program)) {
            program = resourceAt(*app.program, AppFileKind::binaries, AppOwnershipEvidence::applicationBundle, {app.id},
                                 PathText::deletingLastComponent(*app.program));
        }
        AppResource entry = resourceAt(app.entryPath, AppFileKind::binaries, AppOwnershipEvidence::applicationBundle,
                                       {app.id}, entryFolder);
        if (!userEntry) entry.protectionReason = tr("Protected application — kept");
        if (program) {
            // Another installed application's entry that starts the same program shares it.
            for (const auto& other : others) {
                // A second owner keeps the program from being removed while another entry still
                // starts it.
                if (other.program &&
                    SafetyGuard::resolveFully(*other.program) == SafetyGuard::resolveFully(program->path))
                    program->owners.insert(other.id);
            }
            if (!userEntry) program->protectionReason = tr("Protected application — kept");
            found.push_back(std::move(*program));
        }
        found.push_back(std::move(entry));
        // The icons go only with an entry of the user's own folder, the one place where the entry
        // itself can go. An icon that another application uses, by the same Icon value or the same
        // file, gets that application as an owner.
        if (userEntry) {
            for (const auto& icon : userIconFiles(app.icon, folders.data)) {
                AppResource resource = resourceAt(icon, AppFileKind::binaries, AppOwnershipEvidence::bundleIdentifier,
                                                  {app.id}, PathText::deletingLastComponent(icon));
                for (const auto& other : others) {
                    if (other.icon == app.icon || (other.iconFile && SafetyGuard::resolveFully(*other.iconFile) ==
                                                                         SafetyGuard::resolveFully(icon)))
                        resource.owners.insert(other.id);
                }
                found.push_back(std::move(resource));
            }
        }
    }

    // Related files in the base folders.
    for (const auto& name : names(app)) {
        for (const auto& base : baseFolders(locations.home)) {
            const std::string path = base.path + "/" + name.text;
            // A link counts as present, even a dangling one, so that it can be listed with its
            // reason below.
            if (!linkStatus(path)) continue;
            // The path may already be listed, for instance as the program itself, and must not be
            // counted or moved twice.
            if (std::any_of(found.begin(), found.end(), [&](const AppResource& r) { return r.path == path; })) continue;
            std::set<std::string> owners = {app.id};
            // Any other application whose names include this one becomes an owner, and a resource
            // with several owners is not removed.
            if (const auto claimed = otherClaims.byName.find(name.text); claimed != otherClaims.byName.end())
                owners.insert(claimed->second.begin(), claimed->second.end());
            AppResource resource = resourceAt(path, base.kind, name.evidence, std::move(owners), base.path);
            const auto status = linkStatus(path);
            if (status && S_ISLNK(status->st_mode))
                resource.protectionReason = tr("Symbolic link — kept");
            else if (holdsInstalledFile(path, allClaims))
                resource.protectionReason = AppResetPolicy::holdsApplicationReason();
            found.push_back(std::move(resource));
        }
    }
    for (const auto& maker : makerFolders(app, locations.home, folders)) {
        if (!linkStatus(maker.path)) continue;
        std::set<std::string> owners = {app.id};
        // The maker's name is not among an application's names, so the claims by name cannot find
        // the co-owners of these folders.
        for (const auto& other : others) {
            if (keepsMakerFolders(other)) owners.insert(other.id);
        }
        AppResource resource = resourceAt(maker.path, maker.kind, AppOwnershipEvidence::applicationName,
                                          std::move(owners), maker.allowedRoot);
        const auto status = linkStatus(maker.path);
        if (status && S_ISLNK(status->st_mode)) resource.protectionReason = tr("Symbolic link — kept");
        found.push_back(std::move(resource));
    }
    // The application's own autostart entries: once it is gone they would start nothing.
    const std::string autostart = folders.autostart();
    for (const auto& name : children(autostart)) {
        const std::string path = concat({autostart, "/", name});
        // Checks the length and the suffix that startsApplication() depends on. A file called just
        // ".desktop" has no id and is passed over.
        if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0 || !isRegularFile(path)) continue;
        if (!startsApplication(path, app)) continue;
        std::set<std::string> owners = {app.id};
        for (const auto& other : others) {
            if (startsApplication(path, other)) owners.insert(other.id);
        }
        found.push_back(resourceAt(path, AppFileKind::loginItems, AppOwnershipEvidence::bundleIdentifier,
                                   std::move(owners), autostart));
    }
    if (app.source == DA::Source::flatpak) {
        const std::string var = platform::Flatpak::appDataRoot(locations.home);
        const std::string path = platform::Flatpak::appData(locations.home, app.id);
        // The folder is named after the full id, so this application is its only owner. A link in
        // its place is not followed or listed.
        if (isRealFolder(path)) {
            AppResource resource =
                resourceAt(path, AppFileKind::container, AppOwnershipEvidence::flatpakDataFolder, {app.id}, var);
            found.push_back(std::move(resource));
        }
    }
    return found;
}

// Serves the scan and the run, which builds the item again to compare. The run passes true for the
// package service, because a protection reason set here would be reported as a changed
// application; it finds out for itself whether the service is there.
CleanItem uninstallItem(const Application& app, const Locations& locations, const std::vector<Application>& installed,
                        const ScanContext& context, bool packageServiceAvailable) {
    std::vector<AppResource> found = resources(app, locations, installed);
    for (auto& resource : found) {
        const bool isApplication = resource.evidence.count(AppOwnershipEvidence::applicationBundle) > 0;
        if (isApplication && (app.source == DA::Source::package || app.source == DA::Source::flatpak)) {
            if (app.source == DA::Source::package && !packageServiceAvailable)
                resource.protectionReason = packageServiceMissingReason();
            continue;  // removed by its facility, not moved
        }
        // A reason that is already set says more than the general one, so it is kept.
        if (!resource.protectionReason && !passesGuard(resource, context))
            resource.protectionReason = tr("Protected application — kept");
    }
    measure(found);
    // The first resource is the exported entry, a small file. The deployed folder is what an
    // uninstall frees, so its size is shown instead.
    if (app.source == DA::Source::flatpak && app.flatpakDeploy && !found.empty())
        found.front().size = FileWalker::allocatedSize(*app.flatpakDeploy);

    std::vector<std::string> parts;
    if (!app.version.empty()) parts.push_back(app.version);
    parts.push_back(sourceText(app));
    // Everything after the first resource counts as support: 4 resources are shown as 3 support
    // files.
    const auto support = found.size() > 1 ? found.size() - 1 : 0;
    if (support > 0)
        parts.push_back(countedText(static_cast<long long>(support), "1 support file", "%lld support files"));
    const auto review = static_cast<std::size_t>(
        std::count_if(found.begin(), found.end(), [](const AppResource& r) { return r.needsReview(); }));
    if (review > 0) parts.push_back(counted(tr("%lld to review"), review));
    std::string detail;
    for (const auto& part : parts) {
        if (!detail.empty()) detail += " \u00B7 ";
        detail += part;
    }

    CleanItem item;
    // The run gets the application back from this id through itemKey(), so the prefix and the
    // application's id must stay as they are.
    item.id = kItemIDPrefix + app.id;
    item.name = app.name;
    item.detail = detail;
    item.date = app.lastUsed;
    item.icon = ItemIcons::File{app.entryPath};
    item.action = ItemActions::Custom{"uninstall"};
    // The source tag is compared when the run reads the applications again: an id that was a
    // package at the scan and is a Flatpak now is refused.
    item.tags = {"uninstall", kTag, "source:" + DA::toRaw(app.source)};
    // These tags name what would be uninstalled for the confirmation. They do not confirm anything
    // themselves; the run asks for a separate tag that is not set here.
    if (const auto package = removedPackage(app)) item.tags.insert(kPackageTagPrefix + *package);
    if (const auto flatpak = removedFlatpakTag(app)) item.tags.insert(*flatpak);
    // 183 days, about half a year. An application without a known last use is not called unused.
    if (app.lastUsed && *app.lastUsed < std::chrono::system_clock::now() - std::chrono::hours(24 * 183))
        item.tags.insert("unused");
    item.resources = std::move(found);
    // A user's launcher is its entry alone, which no running program holds: the program it starts
    // is another installation's, and running it keeps the launcher neither from being chosen nor
    // from going.
    if (app.source != DA::Source::launcher) item.runningApplicationBundleIDs = {app.id};
    // front() is valid because resources() lists the application itself in every case.
    if (const auto& front = item.resources.front(); front.protectionReason)
        item.selectionReason = front.protectionReason;
    return item.withDefaultSelection();
}

// Finds leftovers in two passes, by entries and by Flatpak data folders, and joins them by key, so
// one removed application gives one item. The run calls it again with measureSizes false: it
// compares paths, owners and evidence but no sizes, and need not walk the folders.
std::vector<CleanItem> leftoverItems(const Locations& locations, const std::vector<Application>& installed,
                                     const ScanContext& context, bool measureSizes) {
    const Claims claims = claimsOf(installed);
    const auto folders = platform::BaseFolders::of(locations.home);
    std::set<std::string> installedIDs;
    for (const auto& app : installed) {
        installedIDs.insert(app.id);
        installedIDs.insert(app.desktopID);
    }
    // A running application keeps its names even when it is not among the installed ones, as one
    // started without an entry would be.
    const auto isClaimed = [&](const std::string& name) {
        return claims.byName.count(name) > 0 || installedIDs.count(name) > 0 ||
               context.runningBundleIDs.count(name) > 0;
    };

    struct Gone {
        std::string name;
        std::optional<std::string> entry;
        std::vector<AppResource> resources;
    };
    // Ordered by key, so the items come out in the same order on each scan.
    std::map<std::string, Gone> gone;
    // The first find of a path wins. Both passes can reach the same folder, for example one named
    // by a Flatpak id in a base folder.
    const auto add = [&](const std::string& key, AppResource resource) {
        auto& record = gone[key];
        if (std::any_of(record.resources.begin(), record.resources.end(),
                        [&](const AppResource& r) { return r.path == resource.path; }))
            return;
        record.resources.push_back(std::move(resource));
    };

    // Entries of the user's own folder whose program is gone, with their icons.
    const std::string userApps = locations.userApplicationsFolder();
    for (const auto& entry : platform::DesktopEntry::installedApplications({userApps})) {
        if (PathText::deletingLastComponent(entry.path) != userApps) continue;
        if (!platform::DesktopApplications::programIsGone(entry, locations)) continue;
        // Keyed by the Flatpak id where there is one, so that the entry and the data folder found
        // in the second pass meet in one record.
        const std::string key = entry.flatpakID.value_or(entry.id);
        if (installedIDs.count(key) || context.runningBundleIDs.count(key)) continue;
        const auto status = linkStatus(entry.path);
        if (!status || !S_ISREG(status->st_mode)) continue;
        auto& record = gone[key];
        record.name = entry.name.empty() ? key : entry.name;
        record.entry = entry.path;
        // The "missing:" owner gives the resource the single owner the run requires and marks that
        // this owner is no longer installed.
        add(key, resourceAt(entry.path, AppFileKind::binaries, AppOwnershipEvidence::missingEntryProgram,
                            {"missing:" + key}, userApps));
        // Checked twice: by the Icon value here, then by each resolved file, since an installed
        // application may use the same image under another name.
        if (!claims.icons.count(entry.icon)) {
            for (const auto& icon : userIconFiles(entry.icon, folders.data)) {
                if (claims.icons.count(SafetyGuard::resolveFully(icon))) continue;
                add(key, resourceAt(icon, AppFileKind::binaries, AppOwnershipEvidence::missingEntryProgram,
                                    {"missing:" + key}, PathText::deletingLastComponent(icon)));
            }
        }
        const auto program = platform::DesktopApplications::execProgram(entry);
        for (const auto& name : leftoverNames(key, entry.name, program)) {
            // A name that an installed or running application also uses is skipped entirely. In
            // resources() a shared folder is listed with its owners; here the claimant is still in
            // use and the other side is gone.
            if (isClaimed(name.text)) continue;
            for (const auto& base : baseFolders(locations.home)) {
                const std::string path = base.path + "/" + name.text;
                // Links are left out, as only a real folder or file can be a leftover.
                if (!isRealFolder(path) && !isRegularFile(path)) continue;
                if (holdsInstalledFile(path, claims)) continue;
                add(key, resourceAt(path, base.kind, name.evidence, {"missing:" + key}, base.path));
            }
        }
    }

    // Flatpak's data folders of applications no installation holds.
    const std::string var = platform::Flatpak::appDataRoot(locations.home);
    for (const auto& id : children(var)) {
        const std::string path = concat({var, "/", id});
        if (!isRealFolder(path) || !AppLeftovers::looksLikeBundleID(id)) continue;
        if (installedIDs.count(id) || context.runningBundleIDs.count(id)) continue;
        // Asks the Flatpak installations directly, which also catches an application that is
        // installed but missing from the list.
        if (platform::DesktopApplications::flatpakInstalled(locations, id)) continue;
        // Flatpak makes config, data and cache in it; a folder without any of them is not shown
        // to be Flatpak's and is listed for review.
        const bool shaped =
            isRealFolder(path + "/config") || isRealFolder(path + "/data") || isRealFolder(path + "/cache");
        auto& record = gone[id];
        // The display name from the entry pass is kept; the bare id is used only when no entry was
        // found.
        if (record.name.empty()) record.name = id;
        add(id, resourceAt(path, AppFileKind::container,
                           shaped ? AppOwnershipEvidence::flatpakDataFolder : AppOwnershipEvidence::leftoverIdentifier,
                           {"missing:" + id}, var));
        // Only the full id is looked up here. Without an entry there is no display name or program
        // to derive further names from.
        for (const auto& base : baseFolders(locations.home)) {
            const std::string named = base.path + "/" + id;
            if (!isRealFolder(named) || holdsInstalledFile(named, claims)) continue;
            add(id,
                resourceAt(named, base.kind, AppOwnershipEvidence::leftoverIdentifier, {"missing:" + id}, base.path));
        }
    }

    std::vector<CleanItem> items;
    for (auto& [key, record] : gone) {
        std::vector<AppResource> kept;
        for (auto& resource : record.resources) {
            // A refused path is dropped, not shown as protected, and an application with nothing
            // left gives no item.
            if (!passesGuard(resource, context)) continue;
            kept.push_back(std::move(resource));
        }
        if (kept.empty()) continue;
        if (measureSizes) measure(kept);
        // Starts from the weakest case and takes the last strong evidence found, so one
        // well-proven file is enough to set the text shown for the whole item.
        AppOwnershipEvidence strongest = AppOwnershipEvidence::leftoverIdentifier;
        for (const auto& resource : kept) {
            for (const auto kind : resource.evidence) {
                if (isStrong(kind)) strongest = kind;
            }
        }
        CleanItem item;
        item.id = kLeftoverIDPrefix + key;
        item.name = record.name.empty() ? key : record.name;
        item.detail =
            countedText(static_cast<long long>(kept.size()), "1 file", "%lld files") + " \u00b7 " + title(strongest);
        item.selectedByDefault = false;
        item.icon = record.entry ? ItemIcon{ItemIcons::File{*record.entry}} : ItemIcon{ItemIcons::Symbol{"folder"}};
        item.action = ItemActions::Custom{AppLeftovers::kRemoveAction};
        item.tags = {"leftover", kTag};
        item.resources = std::move(kept);
        // With the key as a running id, the run can ask for a program that was started before its
        // files went to be closed.
        item.runningApplicationBundleIDs = {key};
        items.push_back(item.withDefaultSelection());
    }
    return items;
}

// Undoes the prefixes set by uninstallItem() and leftoverItems(). Only a prefix at the very start
// counts, and an id without one gives an empty key.
std::string itemKey(const CleanItem& item) {
    for (const std::string prefix : {kLeftoverIDPrefix, kItemIDPrefix}) {
        if (item.id.rfind(prefix, 0) == 0) return item.id.substr(prefix.size());
    }
    return {};
}

}  // namespace sorvanto::DesktopAppFiles
