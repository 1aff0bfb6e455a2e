#include "platform/Flatpak.h"
#include "platform/DesktopApplications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/AppImages.h"
#include "platform/BaseFolders.h"
#include "platform/BoundedFile.h"
#include "platform/CalendarDate.h"
#include "platform/PackageDatabase.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::DesktopApplications {

namespace {

constexpr std::size_t kRecentlyUsedLimit = std::size_t{16} * 1024 * 1024;
constexpr std::size_t kMetainfoLimit = std::size_t{1024} * 1024;

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) text += part;
    return text;
}

// Never through a final link: an entry or record in its place is read as written.
std::optional<std::string> readBounded(const std::string& path, std::size_t limit) {
    return BoundedFile::read(path, limit, BoundedFile::FinalLink::refuse);
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::string> resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string result(real);
    std::free(real);
    return result;
}

std::string baseName(const std::string& path) { return PathText::lastComponent(path); }

// The value of an XML attribute inside one tag's text.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    std::size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        const bool boundary = at == 0 || tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n';
        std::size_t after = at + name.size();
        if (boundary && after + 1 < tag.size() && tag[after] == '=' &&
            (tag[after + 1] == '"' || tag[after + 1] == '\'')) {
            const char quote = tag[after + 1];
            const auto end = tag.find(quote, after + 2);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(tag.substr(after + 2, end - after - 2));
        }
        at = after;
    }
    return std::nullopt;
}

std::string unescapedXML(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : kEntities) {
        std::string::size_type at = 0;
        const std::string needle(from);
        while ((at = text.find(needle, at)) != std::string::npos) {
            text.replace(at, needle.size(), to);
            at += std::string(to).size();
        }
    }
    return text;
}

// The Flatpak id a "flatpak run [options] <id> [arguments]" Exec starts.
std::optional<std::string> flatpakRunID(const DesktopEntry::Entry& entry) {
    const auto arguments = DesktopEntry::execArguments(entry.exec);
    if (!arguments || arguments->size() < 3) return std::nullopt;
    if (baseName((*arguments)[0]) != "flatpak" || (*arguments)[1] != "run") return std::nullopt;
    for (std::size_t at = 2; at < arguments->size(); ++at) {
        if (!(*arguments)[at].empty() && (*arguments)[at][0] != '-') return (*arguments)[at];
    }
    return std::nullopt;
}

std::optional<std::string> flatpakIDOf(const DesktopEntry::Entry& entry) {
    if (entry.flatpakID && !entry.flatpakID->empty()) return entry.flatpakID;
    return flatpakRunID(entry);
}

std::optional<std::string> releaseVersion(const std::string& deploy, const std::string& id) {
    for (const std::string& file : {concat({deploy, "/files/share/metainfo/", id, ".metainfo.xml"}),
                                    concat({deploy, "/files/share/metainfo/", id, ".appdata.xml"}),
                                    concat({deploy, "/files/share/appdata/", id, ".appdata.xml"})}) {
        const auto text = readBounded(file, kMetainfoLimit);
        if (!text) continue;
        const auto release = text->find("<release ");
        if (release == std::string::npos) continue;
        const auto end = text->find('>', release);
        if (end == std::string::npos) continue;
        if (auto version = attribute(std::string_view(*text).substr(release, end - release), "version")) {
            return unescapedXML(*version);
        }
    }
    return std::nullopt;
}

// A Flatpak's own exported entry, and the installation that exported it (true: the user's).
struct OwnExport {
    bool user = false;
    std::string deploy;
};

// Whether the entry is the one the Flatpak `id` exported itself: it lies directly in an
// installation's exports/share/applications folder (that folder compared with links resolved),
// its name starts with the id, and the file it reaches is the same name in the export folder of
// that installation's current deploy of `id`. Anything else that names the Flatpak (a copy or a
// link in another folder, an entry of another installation's folder) was written by someone
// else and never speaks for it.
std::optional<OwnExport> ownExport(const DesktopEntry::Entry& entry, const std::string& id,
                                   const Locations& locations) {
    if (!isFlatpakID(id)) return std::nullopt;
    const std::string name = baseName(entry.path);
    if (name.rfind(id + ".", 0) != 0) return std::nullopt;
    const auto folder = resolved(PathText::deletingLastComponent(entry.path));
    if (!folder) return std::nullopt;
    for (const bool user : {true, false}) {
        const std::string& installation = user ? locations.userFlatpak : locations.systemFlatpak;
        if (installation.empty()) continue;
        const auto exports = resolved(installation + "/exports/share/applications");
        if (!exports || *exports != *folder) continue;
        const auto deploy = resolved(concat({installation, "/app/", id, "/current/active"}));
        const auto file = resolved(entry.path);
        if (!deploy || !file || *file != concat({*deploy, "/export/share/applications/", name})) return std::nullopt;
        struct stat status {};
        if (::lstat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return OwnExport{user, *deploy};
    }
    return std::nullopt;
}

void describeFlatpak(Application& app, const std::string& id, const Locations& locations, const OwnExport& own) {
    app.id = id;
    app.source = Source::flatpak;
    app.flatpakInstallation = own.user ? locations.userFlatpak : locations.systemFlatpak;
    app.flatpakUser = own.user;
    app.flatpakDeploy = own.deploy;
    // <installation>/app/<id>/<arch>/<branch>/<commit>
    app.flatpakBranch = baseName(PathText::deletingLastComponent(own.deploy));
    app.version = releaseVersion(own.deploy, id).value_or(app.flatpakBranch);
    if (const auto metadata = readBounded(own.deploy + "/metadata", kMetainfoLimit)) {
        const auto command = metadata->find("\ncommand=");
        if (command != std::string::npos) {
            const auto end = metadata->find('\n', command + 1);
            app.program =
                own.deploy + "/files/bin/" +
                metadata->substr(command + 9, end == std::string::npos ? std::string::npos : end - command - 9);
        }
    }
}

std::optional<std::string> systemForm(const std::string& path, const std::string& root) {
    return SystemPaths{root}.strip(path);
}

bool sameAccountHome(const std::string& home) {
    const auto own = accountHome();
    if (!own || own->empty()) return false;
    const auto a = resolved(home);
    const auto b = resolved(*own);
    return a && b && *a == *b;
}

}  // namespace

bool isFlatpakID(const std::string& id) {
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.' || id.front() == '-') return false;
    int dots = 0;
    char previous = 0;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
        if (c == '-' && previous == '.') return false;
        if (c == '.') {
            if (previous == '.') return false;
            ++dots;
        }
        previous = c;
    }
    return dots >= 2;
}

std::string toRaw(Source source) {
    switch (source) {
        case Source::package:
            return "package";
        case Source::flatpak:
            return "flatpak";
        case Source::appImage:
            return "appImage";
        case Source::launcher:
            return "launcher";
        case Source::byHand:
            return "byHand";
    }
    return "byHand";
}

Locations Locations::forHome(const std::string& home) {
    const BaseFolders folders = BaseFolders::of(home);
    const SystemPaths system = SystemPaths::current();
    Locations locations;
    locations.home = home;
    locations.userFlatpak = Flatpak::userInstallation(home);
    locations.recentlyUsed = folders.data + "/recently-used.xbel";
    locations.locale = DesktopEntry::currentLocale();
    const std::string ownFolder = folders.data + "/applications";
    locations.applicationsFolders = {ownFolder};
    const bool realRoot = system.root == "/";
    if (realRoot && sameAccountHome(home)) {
        for (const auto& folder : DesktopEntry::applicationsFolders()) {
            if (folder != ownFolder) locations.applicationsFolders.push_back(folder);
        }
        locations.searchPath = DesktopEntry::currentSearchPath();
    } else {
        locations.applicationsFolders.push_back(locations.userFlatpak + "/exports/share/applications");
        std::string searchPath = home + "/.local/bin";
        if (!realRoot) {
            for (const char* folder : {"/var/lib/flatpak/exports/share/applications", "/usr/local/share/applications",
                                       "/usr/share/applications"})
                locations.applicationsFolders.push_back(system.resolve(folder));
            for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"})
                searchPath += ":" + system.resolve(folder);
        }
        locations.searchPath = searchPath;
    }
    locations.systemFlatpak = Flatpak::systemInstallation();
    locations.dpkgRoot = system.root;
    return locations;
}

std::optional<std::string> execProgram(const DesktopEntry::Entry& entry) {
    const auto arguments = DesktopEntry::execArguments(entry.exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    std::size_t at = 0;
    if (baseName((*arguments)[0]) == "env") {
        at = 1;
        while (at < arguments->size() &&
               ((*arguments)[at].find('=') != std::string::npos || (*arguments)[at][0] == '-'))
            ++at;
    }
    if (at >= arguments->size()) return std::nullopt;
    return (*arguments)[at];
}

bool flatpakInstalled(const Locations& locations, const std::string& id) {
    if (!isFlatpakID(id)) return false;
    for (const auto& installation : {locations.userFlatpak, locations.systemFlatpak}) {
        if (!installation.empty() && exists(concat({installation, "/app/", id, "/current/active"}))) return true;
    }
    return false;
}

bool programIsGone(const DesktopEntry::Entry& entry, const Locations& locations) {
    if (const auto flatpak = flatpakIDOf(entry)) return !flatpakInstalled(locations, *flatpak);
    const auto missing = [&](const std::string& program) {
        if (program.empty()) return false;
        const auto found = DesktopEntry::findProgram(program, locations.searchPath);
        if (!found) return true;
        // A path is taken as written: it must still be a file (a dangling link is gone).
        struct stat status {};
        return ::stat(found->c_str(), &status) != 0 || !S_ISREG(status.st_mode);
    };
    if (entry.tryExec && missing(*entry.tryExec)) return true;
    const auto program = execProgram(entry);
    return program && missing(*program);
}

std::vector<std::pair<std::string, Date>> recentlyUsedApplications(const std::string& xbelPath) {
    std::map<std::string, Date> latest;
    const auto text = readBounded(xbelPath, kRecentlyUsedLimit);
    if (!text) return {};
    static constexpr std::string_view kTag = "<bookmark:application ";
    std::size_t at = 0;
    while ((at = text->find(kTag, at)) != std::string::npos) {
        const auto end = text->find('>', at);
        if (end == std::string::npos) break;
        const std::string_view tag = std::string_view(*text).substr(at, end - at);
        at = end;
        const auto name = attribute(tag, "name");
        const auto modified = attribute(tag, "modified");
        if (!name || !modified) continue;
        const auto date = CalendarDate::fromISO8601(*modified);
        if (!date) continue;
        const std::string key = unescapedXML(*name);
        auto [found, inserted] = latest.emplace(key, *date);
        if (!inserted && found->second < *date) found->second = *date;
    }
    return {latest.begin(), latest.end()};
}

std::vector<Application> installed(const Locations& locations) {
    std::vector<Application> apps;
    const PackageDatabase packages(locations.dpkgRoot);
    const bool hasPackages = packages.exists();
    const auto recent = recentlyUsedApplications(locations.recentlyUsed);
    const auto recentUse = [&](const Application& app) -> std::optional<Date> {
        std::optional<Date> best;
        std::vector<std::string> names = {app.id, app.desktopID, app.name};
        if (app.program) names.push_back(baseName(*app.program));
        for (const auto& [name, date] : recent) {
            if (std::find(names.begin(), names.end(), name) != names.end() && (!best || *best < date)) best = date;
        }
        return best;
    };

    const auto finish = [&](Application& app, const DesktopEntry::Entry& entry) {
        app.lastUsed = recentUse(app);
        if (!app.lastUsed) {
            struct stat status {};
            if (::stat(entry.path.c_str(), &status) == 0 && status.st_atime > 0)
                app.lastUsed = CalendarDate::fromUnixSeconds(status.st_atime);
        }
    };
    const auto describe = [&](const DesktopEntry::Entry& entry) {
        Application app;
        app.id = entry.id;
        app.desktopID = entry.id;
        app.entryPath = entry.path;
        app.name = entry.name.empty() ? entry.id : entry.name;
        app.icon = entry.icon;
        if (!entry.icon.empty()) app.iconFile = DesktopEntry::iconFile(entry.icon);
        return app;
    };

    for (const auto& entry : DesktopEntry::installedApplications(locations.applicationsFolders)) {
        if (entry.hidden || entry.noDisplay) continue;
        const bool userEntry = PathText::deletingLastComponent(entry.path) == locations.userApplicationsFolder() ||
                               entry.path.rfind(locations.userApplicationsFolder() + "/", 0) == 0;
        // The desktop leaves out an entry whose TryExec is not there; the user's own entry whose
        // program is gone is a leftover.
        if (entry.tryExec && !flatpakIDOf(entry)) {
            DesktopEntry::Entry onlyTry = entry;
            onlyTry.exec.clear();
            if (programIsGone(onlyTry, locations)) continue;
        }
        if (userEntry && programIsGone(entry, locations)) continue;

        Application app = describe(entry);
        auto flatpak = flatpakIDOf(entry);
        if (flatpak && !isFlatpakID(*flatpak)) flatpak.reset();
        const auto own = flatpak ? ownExport(entry, *flatpak, locations) : std::nullopt;
        if (own) {
            describeFlatpak(app, *flatpak, locations, *own);
        } else {
            // An entry that starts a Flatpak without being its own export is never the Flatpak;
            // one whose Flatpak is gone starts nothing.
            if (flatpak && !flatpakInstalled(locations, *flatpak)) continue;
            const auto programs = DesktopEntry::programs(entry, locations.searchPath);
            if (!programs.empty()) app.program = programs.front();
            const auto entryFile = resolved(entry.path);
            std::optional<std::string> owner;
            if (hasPackages && entryFile) {
                if (const auto systemPath = systemForm(*entryFile, locations.dpkgRoot))
                    owner = packages.owner(*systemPath);
            }
            // Only the package's own entry makes the application the package's. An entry of the
            // user's folder that starts a package's program (a launcher, or the user's copy of a
            // menu entry) was written by some program of the user's, not by the package: removing
            // it removes the entry, never the package whose program it names.
            const bool startsPackagedProgram = [&] {
                if (!hasPackages || owner || !userEntry || !app.program) return false;
                const auto systemPath = systemForm(*app.program, locations.dpkgRoot);
                return systemPath && packages.owner(*systemPath).has_value();
            }();
            if (owner) {
                app.source = Source::package;
                app.package = owner;
                if (const auto package = packages.package(*owner)) {
                    app.version = package->version;
                    app.installedBytes = package->installedBytes;
                }
            } else if (flatpak || startsPackagedProgram) {
                // The same for an entry that starts a Flatpak: its removal is the entry's alone.
                app.source = Source::launcher;
            } else if (app.program && AppImages::isAppImage(*app.program)) {
                app.source = Source::appImage;
            } else {
                app.source = Source::byHand;
            }
        }
        finish(app, entry);
        // One row per application. The first entry of an id wins, except that a Flatpak's own
        // export always takes its row from an entry of the same id that only starts it.
        const auto same =
            std::find_if(apps.begin(), apps.end(), [&](const Application& other) { return other.id == app.id; });
        if (same != apps.end()) {
            if (app.source == Source::flatpak && same->source == Source::launcher) *same = std::move(app);
            continue;
        }
        apps.push_back(std::move(app));
    }

    // A Flatpak whose export an entry of the same desktop id hides (the user's copy of it, or an
    // entry planted under its name) is still installed: its own export gives its row.
    for (const bool user : {true, false}) {
        const std::string& installation = user ? locations.userFlatpak : locations.systemFlatpak;
        if (installation.empty()) continue;
        for (const auto& entry : DesktopEntry::installedApplications({installation + "/exports/share/applications"})) {
            if (entry.hidden || entry.noDisplay || !entry.flatpakID) continue;
            const auto own = ownExport(entry, *entry.flatpakID, locations);
            if (!own || own->user != user) continue;
            const auto same = std::find_if(apps.begin(), apps.end(),
                                           [&](const Application& other) { return other.id == *entry.flatpakID; });
            if (same != apps.end() && same->source != Source::launcher) continue;
            Application app = describe(entry);
            describeFlatpak(app, *entry.flatpakID, locations, *own);
            finish(app, entry);
            if (same != apps.end())
                *same = std::move(app);
            else
                apps.push_back(std::move(app));
        }
    }
    return apps;
}

}  // namespace sorvanto::platform::DesktopApplications
