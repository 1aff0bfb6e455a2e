// Where a freedesktop system starts programs by itself, and the programs installed beside the
// package manager: autostart entries and systemd units are judged as launch items, the system's
// cron tables as scheduled tasks, and programs in ~/Applications and /opt that no package owns
// are checked as programs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "model/FileWalker.h"
#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/ThreatCron.h"
#include "modules/protection/engine/ThreatPaths.h"
#include "platform/BoundedFile.h"
#include "platform/Autostart.h"
#include "platform/DesktopEntry.h"
#include "platform/KeyFile.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ThreatCollectors {

using namespace support;

namespace {

// A path whose last component is a link is to be refused, in keeping with isRegularFile, which
// callers ask first. The limit bounds how much of a file is held in memory.
std::optional<std::string> readText(const std::string& path, std::size_t limit) {
    return platform::BoundedFile::read(path, limit, platform::BoundedFile::FinalLink::refuse);
}

// lstat looks at the link itself, so a symbolic link is not a regular file here even when its
// target is one. A failed call, as for a missing file, also gives false.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A launch finding of an entry or unit file: no launchd property list stands behind it, so the
// removal quarantines its files without a service to boot out.
std::optional<ThreatFinding> desktopLaunchItem(const std::string& file, const std::string& label,
                                               const std::vector<std::string>& words, const std::string& folder,
                                               const ThreatEngine& engine) {
    if (words.empty()) return std::nullopt;
    // No separate program path is known for these sources, so launchCommand has to work from the
    // words alone, with the home folder as context.
    const auto command = launchCommand(std::nullopt, words, engine.home);
    if (!command) return std::nullopt;
    auto finding = launchItem(file, label, *command, folder, engine);
    if (!finding) return std::nullopt;
    finding->plist.reset();
    finding->icon = ItemIcons::Symbol{"gearshape.2"};
    return finding;
}

}  // namespace

// Three sources are reduced to a file, a label and command words, then judged by the same
// desktopLaunchItem. Each source has its own reading rules, and an item that cannot be read or
// parsed is skipped without ending the scan. The findings keep the order autostart, units,
// scripts.
std::vector<ThreatFinding> desktopLaunchItems(const DesktopLaunchFolders& folders, const ThreatEngine& engine,
                                              const IgnoreList& ignoreList) {
    std::vector<ThreatFinding> findings;
    for (const auto& folder : folders.autostart) {
        for (const auto& file : FileWalker::children(folder)) {
            if (!endsWith(file, ".desktop") || ignoreList.contains(file)) continue;
            // The check comes after the cheap name tests and before any file is read, so
            // cancellation takes effect between items and not halfway through one.
            concurrency::checkCancellation();
            // Read as the session reads it: an entry that is a link there is started through it.
            const auto text = platform::Autostart::entryFileText(file);
            if (!text) continue;
            const auto entry = platform::DesktopEntry::parse(*text, platform::DesktopEntry::currentLocale());
            // A hidden entry starts nothing; its file only switches off an entry of the same name.
            if (!entry || entry->hidden) continue;
            const auto words = platform::DesktopEntry::execArguments(entry->exec);
            if (!words) continue;
            // The entry's own name is preferred for display; the file name steps in when it is
            // empty, so the finding has a label.
            const std::string label = entry->name.empty() ? lastComponent(file) : entry->name;
            if (auto finding = desktopLaunchItem(file, label, *words, folder, engine)) {
                findings.push_back(std::move(*finding));
            }
        }
    }
    for (const auto& folder : folders.units) {
        for (const auto& file : FileWalker::children(folder)) {
            // Links are left out here, unlike autostart entries. systemd enables a unit through
            // links in folders such as multi-user.target.wants.
            if (!endsWith(file, ".service") || ignoreList.contains(file) || !isRegularFile(file)) continue;
            concurrency::checkCancellation();
            const auto service = platform::KeyFile::readGroup(file, "Service");
            if (!service) continue;
            // A unit without ExecStart in its [Service] group gives no command to judge and is
            // passed over; other Exec lines are not consulted.
            const auto exec = service->find("ExecStart");
            if (exec == service->end()) continue;
            const auto words = platform::KeyFile::unitCommand(exec->second);
            if (!words) continue;
            if (auto finding = desktopLaunchItem(file, lastComponent(file), *words, folder, engine)) {
                findings.push_back(std::move(*finding));
            }
        }
    }
    for (const auto& script : folders.scripts) {
        if (ignoreList.contains(script) || !isRegularFile(script)) continue;
        concurrency::checkCancellation();
        // The folder is the text before the last slash: "/home/user/.profile" gives "/home/user".
        const std::string folder = script.substr(0, script.rfind('/'));
        // A script is its own command: its path is the single word passed on, so the file itself
        // is what gets judged.
        if (auto finding = desktopLaunchItem(script, lastComponent(script), {script}, folder, engine)) {
            findings.push_back(std::move(*finding));
        }
    }
    return findings;
}

// Each table file gives at most one finding, however many of its lines match. For each line, the
// command text is judged first and then the program file it starts, since either can be harmful
// without the other.
std::vector<ThreatFinding> systemCronTables(const std::vector<std::string>& folders, const ThreatEngine& engine,
                                            const IgnoreList& ignoreList) {
    std::vector<ThreatFinding> findings;
    for (const auto& folder : folders) {
        for (const auto& file : FileWalker::children(folder)) {
            const std::string name = lastComponent(file);
            // cron itself skips names with dots and editor leftovers.
            if (name.empty() || name.front() == '.' || name.find('.') != std::string::npos ||
                name.find('~') != std::string::npos)
                continue;
            if (ignoreList.contains(file) || !isRegularFile(file)) continue;
            concurrency::checkCancellation();
            const auto text = readText(file, 1024 * 1024);
            if (!text) continue;
            std::vector<ThreatMatch> matches;
            // A system table names the user after the time fields: what follows is the command.
            for (const auto& entry : ThreatCron::parse(*text)) {
                // A line with no blank after the user field, such as a bare "root", has no command
                // to judge.
                const auto space = entry.command.find_first_of(" \t");
                if (space == std::string::npos) continue;
                const std::string command = entry.command.substr(entry.command.find_first_not_of(" \t", space));
                auto found = commandMatches(engine, command);
                const auto program = ThreatCron::executable(command, engine.home);
                // The text matches above stand even when this fails. The file is inspected only if
                // a program can be told from the command, the engine may read it, and it is a
                // regular file rather than a link.
                if (program && mayRead(engine, *program) && isRegularFile(*program)) {
                    const auto location = ThreatEngine::Location::suspicious(tr("Scheduled program runs from ") +
                                                                             displayFolder(*program, engine.home));
                    const auto inspection = engine.inspect(*program, std::nullopt, std::nullopt, location);
                    found.insert(found.end(), inspection.matches.begin(), inspection.matches.end());
                }
                matches.insert(matches.end(), found.begin(), found.end());
            }
            // Several lines may start the same program and bring the same match, so duplicates are
            // dropped once for the whole table.
            matches = unique(matches);
            if (matches.empty()) continue;
            ThreatFinding finding;
            finding.kind = ThreatFinding::Kind::scheduledTask;
            finding.name = name;
            finding.paths = {file};
            finding.icon = ItemIcons::Symbol{"calendar.badge.clock"};
            // Set for every finding here without a look at the file's permissions, because these
            // are the system's tables and not a user's own.
            finding.admin = true;
            finding.matches = std::move(matches);
            finding.signaturePath = file;
            findings.push_back(std::move(finding));
        }
    }
    return findings;
}

// The walk first gathers paths and the inspection follows in a second loop, so matching does not
// run inside the walk's callback. Without matches a program is not reported.
std::vector<ThreatFinding> unpackagedPrograms(const std::vector<std::string>& roots, const ThreatEngine& engine,
                                              const IgnoreList& ignoreList,
                                              const std::function<bool(const std::string&)>& isPackaged) {
    std::vector<std::string> candidates;
    for (const auto& root : roots) {
        FileWalker::walk(root, false, [&](const FileWalker::Entry& entry) {
            // An ignored folder is pruned with everything below it, so its contents need no
            // entries of their own in the ignore list.
            if (ignoreList.contains(entry.path)) return FileWalker::Decision::skipDescendants;
            if (entry.isDirectory) {
                // Application bundles are the application stage's.
                if (entry.level > 3 || endsWith(entry.path, ".app")) return FileWalker::Decision::skipDescendants;
                return FileWalker::Decision::proceed;
            }
            // The package lookup comes last, so it is made only for executable regular files. An
            // empty isPackaged function means that no program counts as packaged.
            if (entry.isRegularFile && isExecutable(entry.path) && !(isPackaged && isPackaged(entry.path))) {
                candidates.push_back(entry.path);
            }
            return FileWalker::Decision::proceed;
        });
    }
    std::vector<ThreatFinding> findings;
    for (const auto& path : candidates) {
        concurrency::checkCancellation();
        if (!mayRead(engine, path)) continue;
        // Installed by hand is no evidence by itself: only what the rules and signatures say counts.
        auto inspection = engine.inspect(path, std::nullopt, std::nullopt, ThreatEngine::Location::unchecked());
        if (inspection.matches.empty()) continue;
        ThreatFinding finding;
        finding.kind = ThreatFinding::Kind::file;
        finding.name = lastComponent(path);
        finding.paths = {path};
        finding.icon = ItemIcons::File{path};
        // Both conditions must hold: a program in the home folder is not marked for administrator
        // rights, and one outside it is marked only if its parent folder is read-only.
        finding.admin = !startsWith(path, engine.home + "/") && parentIsReadOnly(path);
        finding.matches = std::move(inspection.matches);
        finding.signaturePath = path;
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace sorvanto::ThreatCollectors
