// The crontab and the running programs.

#include <algorithm>
#include <map>

#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/ProtectionLog.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/ThreatCron.h"
#include "modules/protection/engine/ThreatPaths.h"
#include "platform/AppImages.h"
#include "platform/Localization.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto::ThreatCollectors {

using namespace support;
using platform::codesign::PropertyList;

namespace {

// Code points, not bytes: a name cut inside a character would not be text.
std::string shortened(const std::string& text, std::size_t limit) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character, so
        // starts holds one offset for each code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    if (starts.size() <= limit) return text;
    // The ellipsis takes the last place: with a limit of 48, text of 49 or more code points keeps
    // 47 and gains the ellipsis. The limit must be at least 1.
    return text.substr(0, starts[limit - 1]) + "\u2026";
}

// The outermost application bundle holding the path, or the path itself.
std::string outermostBundle(const std::string& path) {
    // The first ".app/" is the outermost one, so
    // /Applications/A.app/Contents/B.app/Contents/MacOS/b gives /Applications/A.app. The 4 keeps
    // ".app" and drops the slash; a path that ends in ".app" is returned whole.
    const auto at = path.find(".app/");
    return at == std::string::npos ? path : path.substr(0, at + 4);
}

}  // namespace

// Each entry is judged twice, by the text of its command and by the program it starts, and both go
// into one finding. An entry whose program cannot be found or read can still be reported for its
// command. No crontab means no findings.
std::vector<ThreatFinding> cron(const std::optional<std::string>& text, const ThreatEngine& engine) {
    std::vector<ThreatFinding> findings;
    if (!text) return findings;
    for (const auto& entry : ThreatCron::parse(*text)) {
        auto matches = commandMatches(engine, entry.command);
        const auto program = ThreatCron::executable(entry.command, engine.home);
        if (program && mayRead(engine, *program) && exists(*program)) {
            const auto location = ThreatEngine::Location::suspicious(tr("Scheduled program runs from ") +
                                                                     displayFolder(*program, engine.home));
            const auto inspection = engine.inspect(*program, std::nullopt, std::nullopt, location);
            matches.insert(matches.end(), inspection.matches.begin(), inspection.matches.end());
        }
        matches = unique(matches);
        if (matches.empty()) continue;
        ThreatFinding finding;
        finding.kind = ThreatFinding::Kind::scheduledTask;
        // The crontab's bytes are kept as they are (the digest names the exact line); what is
        // shown is made valid UTF-8.
        finding.name = shortened(repairUtf8(entry.command), 48);
        finding.icon = ItemIcons::Symbol{"calendar.badge.clock"};
        finding.matches = std::move(matches);
        finding.subject = "cron:" + threatDigest(entry.line);
        finding.settingAction = finding.subject;
        finding.note = repairUtf8(entry.line);
        findings.push_back(std::move(finding));
    }
    return findings;
}

// Tells processSubjects which running programs to leave out. The prefixes end in a slash, so they
// match only what lies inside those folders. The simulator devices lie in the home and are
// compared with the path as given; with an empty home that test is skipped.
bool isAppleRuntimeImage(const std::string& path, const std::string& home) {
    const std::string system = ThreatPaths::systemForm(path);
    for (std::string_view prefix :
         {"/Library/Developer/CoreSimulator/Volumes/", "/Library/Developer/CoreSimulator/Profiles/Runtimes/",
          "/private/preboot/Cryptexes/", "/private/var/db/com.apple.xpc.roleaccountd.staging/"}) {
        if (startsWith(system, prefix)) return true;
    }
    return !home.empty() && startsWith(path, home + "/Library/Developer/CoreSimulator/Devices/");
}

// Turns running processes into the bundles or bare programs worth inspecting, in the order first
// met. Each path is first traced back to where the program really lies, then filtered, then
// reduced to its outermost bundle; the filters would judge a temporary place if they ran earlier.
std::vector<std::string> processSubjects(const std::vector<ThreatProcesses::Process>& processes,
                                         const std::vector<std::string>& covered, const std::string& home,
                                         const IgnoreList& ignoreList,
                                         const std::function<bool(const std::string&)>& mayRead) {
    std::vector<std::string> subjects;
    std::set<std::string> seen;
    std::vector<std::string> executables;
    executables.reserve(processes.size());
    // Collected in full before the main loop, since the search for a mounted image is given all
    // running executables for each process.
    for (const auto& process : processes) executables.push_back(process.executable);
    const auto mounts = platform::MountTable::current();
    const auto tree = platform::SystemPaths::current();
    // The tree may be named through a symbolic link while a process reports its resolved path, as
    // with /tmp and /private/tmp on macOS. Both forms are therefore accepted below; the root "/"
    // needs no resolving.
    const platform::SystemPaths resolvedTree{tree.root == "/" ? tree.root
                                                              : platform::PathText::resolvingSymlinks(tree.root)};
    for (const auto& process : processes) {
        std::string path = process.executable;
        // A program run from a mounted AppImage is that AppImage, wherever the image is mounted.
        if (auto image = platform::AppImages::imageHolding(path, *mounts, executables)) path = std::move(*image);
        // macOS may run a downloaded app from a randomized, read-only mount. The path is split
        // into bundle and rest, so that /x/d/A.app/Contents/MacOS/a becomes /x/d/A.app and
        // /Contents/MacOS/a. A translocated path without a bundle is skipped.
        if (path.find("/AppTranslocation/") != std::string::npos) {
            std::string bundle;
            std::string rest;
            if (const auto at = path.find(".app/"); at != std::string::npos) {
                bundle = path.substr(0, at + 4);
                rest = path.substr(at + 4);
            } else if (endsWith(path, ".app")) {
                bundle = path;
            } else {
                continue;
            }
            // Only the bundle is looked up and the rest is put back behind it. If its original
            // place is unknown the process is dropped, since the temporary path would be of no use
            // in a finding.
            const auto original = ThreatPaths::originalPath(bundle);
            if (!original) continue;
            path = *original + rest;
        }
        if (!mayRead(path) || isAppleRuntimeImage(path, home) || ThreatPaths::isSystemProtected(path)) continue;
        // Pointed at a Mac-shaped tree (the demo), the machine's own running programs are not
        // the tree's: only those started from the tree are looked at.
        if (tree.root != "/" && !tree.strip(path) && !resolvedTree.strip(path)) continue;
        const std::string subject = outermostBundle(path);
        // Several processes of one app come down to one subject. It is noted before the tests that
        // follow, so a subject they reject is not tested again for the next process.
        if (!seen.insert(subject).second) continue;
        // The ignore list is asked about the bundle, so ignoring an app also covers the helpers
        // running inside it.
        if (!exists(subject) || ignoreList.contains(subject)) continue;
        const bool inCovered = std::any_of(covered.begin(), covered.end(), [&](const std::string& folder) {
            // Matches the covered folder itself or what lies below it; the slash keeps
            // /Applications from covering /Applications2/x.
            return subject == folder || startsWith(subject, folder + "/");
        });
        if (inCovered) continue;
        subjects.push_back(subject);
    }
    return subjects;
}

// Inspects one subject and fills in the rest only when something matched, so the property list of
// a harmless app is not read here for its name.
std::optional<ThreatFinding> process(const std::string& subject, const ThreatEngine& engine) {
    const auto location =
        ThreatEngine::Location::concealed(tr("%@ is running from ") + displayFolder(subject, engine.home));
    auto inspection = engine.inspect(subject, std::nullopt, std::nullopt, location);
    if (inspection.matches.empty()) return std::nullopt;

    ThreatFinding finding;
    finding.kind = ThreatFinding::Kind::process;
    std::optional<std::string> name;
    if (endsWith(subject, ".app")) {
        const auto plist = platform::PropertyListFile::read(subject + "/Contents/Info.plist");
        if (plist && PropertyList::isDictionary(plist->root())) {
            name = PropertyList::string(PropertyList::item(plist->root(), "CFBundleName"));
            // Only a bundle can supply an identifier; for a bare program the set stays empty.
            if (auto id = PropertyList::string(PropertyList::item(plist->root(), "CFBundleIdentifier"))) {
                finding.runningBundleIDs.insert(*id);
            }
        }
    }
    // Reached for bare programs and for bundles without a readable CFBundleName. A.app becomes A,
    // while a name whose only dot comes first, such as .run, stays whole.
    if (!name) {
        name = lastComponent(subject);
        if (const auto dot = name->rfind('.'); dot != std::string::npos && dot > 0) name->erase(dot);
    }
    finding.name = *name;
    finding.paths = {subject};
    finding.icon = ItemIcons::File{subject};
    finding.admin = parentIsReadOnly(subject);
    finding.matches = std::move(inspection.matches);
    finding.signaturePath = subject;
    finding.note = tr("Running now");
    return finding;
}

// Inspects the subjects side by side, but returns the findings in the order of the subjects,
// whichever check ends first.
std::vector<ThreatFinding> processes(const std::vector<ThreatProcesses::Process>& running,
                                     const std::vector<std::string>& covered, const ThreatEngine& engine,
                                     const IgnoreList& ignoreList) {
    const auto subjects = processSubjects(running, covered, engine.home, ignoreList,
                                          [&engine](const std::string& path) { return mayRead(engine, path); });
    using Result = std::pair<std::size_t, std::optional<ThreatFinding>>;
    std::map<std::size_t, ThreatFinding> found;
    concurrency::TaskGroup<Result> group;
    std::size_t started = 0;
    auto start = [&] {
        const std::size_t position = started++;
        // The task holds its own copies of the subject and the engine, so it does not depend on
        // locals of this function. The position travels with the result because results arrive in
        // any order.
        group.add([position, subject = subjects[position], engine]() -> Result {
            // A cancelled task still hands back a result, an empty one, so the loop below can go
            // on collecting.
            if (concurrency::isCancelled()) return {position, std::nullopt};
            return {position, process(subject, engine)};
        });
    };
    while (started < subjects.size() && started < kConcurrentChecks) start();
    try {
        // An exception ends this loop, and subjects not yet started are then never checked; those
        // already in found are still returned.
        while (auto result = group.next()) {
            if (result->second) found.emplace(result->first, std::move(*result->second));
            if (started < subjects.size()) start();
        }
    } catch (const std::exception& error) {
        // A check reports no errors; whatever happened, what was found stands.
        logging::debug(logging::protection, "a running program's check stopped: {}", error.what());
    }
    std::vector<ThreatFinding> findings;
    // The map is sorted by position, which restores the order of the subjects.
    for (auto& [position, finding] : found) findings.push_back(std::move(finding));
    return findings;
}

}  // namespace sorvanto::ThreatCollectors
