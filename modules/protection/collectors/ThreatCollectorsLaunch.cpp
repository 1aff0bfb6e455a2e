// Launch property lists and hidden programs, and the helpers every collector shares.

#include <set>

#include "model/FileWalker.h"
#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/ThreatCommandLine.h"
#include "modules/protection/engine/ThreatPaths.h"
#include "platform/AppImages.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ThreatCollectors {

using namespace support;
using platform::codesign::PropertyList;

namespace {

// Sources that make a launch item's program removable.
bool isDecisive(ThreatSource source) {
    // A match from any other source is still reported, but it never puts the program itself among
    // the paths of the finding.
    return source == ThreatSource::xprotect || source == ThreatSource::localHash || source == ThreatSource::signature;
}

// The added slash keeps a sibling out: with home /Users/a, the path /Users/ab/x is not below it.
// The home folder itself does not count as below, and an empty home holds nothing; without that
// test every absolute path would start with "/".
bool isBelowHome(const std::string& path, const std::string& home) {
    return !home.empty() && startsWith(path, home + "/");
}

// The folder a program runs from, in the system's form, a folder of the home as "~/…".
std::string shownFolder(const std::string& path, const std::string& home) {
    const std::string folder = platform::PathText::deletingLastComponent(path);
    if (folder == home) return "~";
    // Cutting exactly the length of home leaves the slash in place, so /Users/a/.x/bin becomes
    // ~/.x/bin. The home folder itself needed its own case above because isBelowHome is false for
    // it.
    if (isBelowHome(folder, home)) return "~" + folder.substr(home.size());
    return ThreatPaths::systemForm(folder);
}

}  // namespace

// Two matches are the same when source and reason agree. Name, kind and severity are not compared,
// so the first one met decides them, and the order of the survivors is the order they came in.
std::vector<ThreatMatch> unique(const std::vector<ThreatMatch>& matches) {
    std::set<std::string> seen;
    std::vector<ThreatMatch> kept;
    for (const auto& match : matches) {
        std::string key = toRaw(match.source);
        // The zero byte marks where the source ends, so that "ab" with "c" and "a" with "bc" do
        // not give the same key.
        key += '\0';
        key += match.reason;
        if (seen.insert(key).second) kept.push_back(match);
    }
    return kept;
}

// A list of places where a program may be offered for removal; whatever lies elsewhere, such as
// ~/Documents or /bin, is refused, and so is a path that does not exist. The home folders are
// compared with the path as given, the shared ones with its system form.
bool isRemovableProgram(const std::string& path, const std::string& home) {
    if (!exists(path)) return false;
    if (!home.empty() && startsWith(path, home + "/Library/")) return true;
    // Takes in whatever sits in or under a hidden entry of the home, for example ~/.x or
    // ~/.x/bin/run.
    if (!home.empty() && startsWith(path, home + "/.")) return true;
    const std::string system = ThreatPaths::systemForm(path);
    for (std::string_view folder : {"/Library/Application Support/", "/Users/Shared/"}) {
        if (startsWith(system, folder)) return true;
    }
    for (const auto& folder : platform::SystemPaths::temporaryFolders()) {
        if (startsWith(system, folder + "/")) return true;
    }
    return false;
}

std::vector<ThreatFinding> launchItems(const std::vector<std::string>& folders, const ThreatEngine& engine,
                                       const IgnoreList& ignoreList) {
    std::vector<ThreatFinding> findings;
    for (const auto& folder : folders) {
        for (const auto& child : FileWalker::checkedChildren(folder)) {
            // An ignored property list is passed over before it is read, so nothing it starts is
            // inspected on its behalf.
            if (!endsWith(child, ".plist") || ignoreList.contains(child)) continue;
            // Asked before each property list, not once a folder, so a cancelled scan can stop
            // between two items.
            concurrency::checkCancellation();
            if (auto finding = launchItem(child, folder, engine)) findings.push_back(std::move(*finding));
        }
    }
    return findings;
}

// Reads the property list into a label and a command and leaves the judgement to the overload
// below. No finding comes from a system protected path, a file that cannot be read, a root that is
// no dictionary, or a list that names nothing to run.
std::optional<ThreatFinding> launchItem(const std::string& path, const std::string& folder,
                                        const ThreatEngine& engine) {
    if (ThreatPaths::isSystemProtected(path)) return std::nullopt;
    const auto plist = platform::PropertyListFile::read(path);
    if (!plist || !PropertyList::isDictionary(plist->root())) return std::nullopt;
    const auto root = plist->root();

    std::string label;
    if (auto text = PropertyList::string(PropertyList::item(root, "Label"))) {
        label = *text;
    } else {
        label = lastComponent(path);
        // Only the last extension goes: com.example.agent.plist becomes com.example.agent. A name
        // whose only dot comes first, such as ".plist", stays whole, since cutting it would leave
        // an empty label.
        if (const auto dot = label.rfind('.'); dot != std::string::npos && dot > 0) label.erase(dot);
    }
    const auto program = PropertyList::string(PropertyList::item(root, "Program"));
    std::optional<std::vector<std::string>> arguments;
    if (const auto list = PropertyList::array(PropertyList::item(root, "ProgramArguments"))) {
        std::vector<std::string> texts;
        // One element that is not a string discards the whole list, so a command is never built
        // from part of its arguments. The item can then still be judged by its Program key.
        bool allTexts = true;
        for (const auto element : *list) {
            const auto text = PropertyList::string(element);
            if (!text) {
                allTexts = false;
                break;
            }
            texts.push_back(*text);
        }
        if (allTexts) arguments = std::move(texts);
    }
    const auto command = launchCommand(program, arguments, engine.home);
    if (!command) return std::nullopt;
    return launchItem(path, label, *command, folder, engine);
}

// Program wins over the first argument, as it does for launchd. Returns nothing when there is
// neither a Program nor a first argument with text in it.
std::optional<LaunchCommand> launchCommand(const std::optional<std::string>& program,
                                           const std::optional<std::vector<std::string>>& arguments,
                                           const std::string& home) {
    std::vector<std::string> rest = arguments.value_or(std::vector<std::string>{});
    LaunchCommand command;
    if (program && !program->empty()) {
        command.executable = ThreatCommandLine::expand(*program, home);
        // With a Program given, the first argument is only the name the program is told it has.
        // Program /bin/sh with the arguments sh, -c, x leaves -c and x in rest.
        if (!rest.empty()) rest.erase(rest.begin());
    } else {
        if (rest.empty() || rest.front().empty()) return std::nullopt;
        command.executable = ThreatCommandLine::expand(rest.front(), home);
        rest.erase(rest.begin());
    }
    // The payload is looked for among the arguments alone, so the leading name has to be gone from
    // rest by now. A program that is not a runner has no payload.
    if (ThreatCommandLine::isRunner(ThreatCommandLine::name(command.executable))) {
        command.payload = ThreatCommandLine::payload(rest, home);
    }
    // The line is text for the rules to match, not something to run: arguments are joined by
    // single spaces without quotes, so "-c" and "a b" after /bin/sh give "/bin/sh -c a b".
    command.line = command.executable;
    for (const auto& argument : rest) command.line += " " + argument;
    return command;
}

// Gathers matches from up to three places: the inspected programs, the family rules and the
// command line. The item is reported as soon as one match is left, even if neither program could
// be inspected.
std::optional<ThreatFinding> launchItem(const std::string& plistPath, const std::string& label,
                                        const LaunchCommand& command, const std::string& folder,
                                        const ThreatEngine& engine) {
    std::vector<std::string> programs;
    // The payload goes first because the facts of the first program inspected are the ones kept
    // below. A script started by a shell is thus judged by its own signature and not by that of
    // the shell.
    for (const auto& candidate : {command.payload, std::optional<std::string>(command.executable)}) {
        if (!candidate) continue;
        if (std::find(programs.begin(), programs.end(), *candidate) != programs.end()) continue;
        // Permission to read is asked before the disk is touched, so the order of these two tests
        // matters.
        if (!mayRead(engine, *candidate) || !exists(*candidate)) continue;
        programs.push_back(*candidate);
    }

    std::optional<ThreatSigningFacts> facts;
    std::vector<ThreatMatch> matches;
    std::optional<std::string> removable;
    for (const auto& program : programs) {
        const auto location = ThreatEngine::Location::suspicious(tr("%@ runs in the background from ") +
                                                                 displayFolder(program, engine.home));
        auto inspection = engine.inspect(program, std::nullopt, std::nullopt, location);
        if (!facts) facts = inspection.facts;
        bool decisive = false;
        for (const auto& match : inspection.matches) decisive = decisive || isDecisive(match.source);
        matches.insert(matches.end(), inspection.matches.begin(), inspection.matches.end());
        // Only the first decisive program in a removable place is kept, which prefers the payload
        // to its runner.
        if (decisive && !removable && isRemovableProgram(program, engine.home)) removable = program;
    }

    const std::string subjectPath = command.payload.value_or(command.executable);
    // An Apple signature does not count as a trusted team here: it may belong to a shell, which
    // says nothing about what the item makes it run.
    const bool trustedTeam = facts && engine.isTrusted(*facts) && !facts->isApple && !facts->isPlatformBinary;
    if (!trustedTeam) {
        // Missing facts count as unsigned, and so does an ad hoc or invalid signature.
        const bool isUnsigned = !facts || !(facts->isSigned && facts->isValid && !facts->isAdhoc);
        if (auto family = engine.rules.family(label, subjectPath, std::nullopt, isUnsigned)) {
            matches.push_back(ThreatEngine::familyMatch(*family));
        }
    }
    // Done outside the test above, so a trusted team does not excuse a suspicious command line.
    const auto commandLine = commandMatches(engine, command.line);
    matches.insert(matches.end(), commandLine.begin(), commandLine.end());
    matches = unique(matches);
    if (matches.empty()) return std::nullopt;

    ThreatFinding finding;
    finding.kind = ThreatFinding::Kind::launchItem;
    finding.name = label;
    finding.paths = {plistPath};
    if (removable) finding.paths.push_back(*removable);
    finding.icon = ItemIcons::File{plistPath};
    // Below the home only the program can call for administrator rights, when its parent folder is
    // read-only; without a removable program none are needed. Items from other folders always ask
    // for them.
    if (isBelowHome(folder, engine.home)) {
        finding.admin = removable && parentIsReadOnly(*removable);
    } else {
        finding.admin = true;
    }
    finding.plist = plistPath;
    finding.matches = std::move(matches);
    finding.signaturePath = subjectPath;
    return finding;
}

// Works in two passes: names and places pick the candidates, then only program files among them
// are inspected. Plain files directly in a root need a hidden name.
std::vector<ThreatFinding> hiddenExecutables(const std::vector<std::string>& roots, const ThreatEngine& engine,
                                             const IgnoreList& ignoreList,
                                             const std::vector<std::string>& runningExecutables) {
    const auto mounts = platform::MountTable::current();
    std::vector<std::string> candidates;
    for (const auto& root : roots) {
        for (const auto& child : FileWalker::children(root)) {
            if (ignoreList.contains(child)) continue;
            const std::string name = lastComponent(child);
            if (FileWalker::isDirectory(child)) {
                // Folders are opened only in a deep scan, and only hidden ones that are not
                // bundles. This goes one level down: in a root with .x/run and .x/y/run, the first
                // is a candidate, while y is a folder and is skipped. The inner file needs no
                // hidden name of its own.
                if (engine.depth != ScanDepth::deep || name.empty() || name.front() != '.' || endsWith(child, ".app")) {
                    continue;
                }
                for (const auto& inner : FileWalker::children(child)) {
                    if (FileWalker::isDirectory(inner) || ignoreList.contains(inner)) continue;
                    // The contents of a mounted AppImage belong to the image, so they are not
                    // candidates by themselves.
                    if (platform::AppImages::imageHolding(inner, *mounts, runningExecutables)) continue;
                    candidates.push_back(inner);
                }
                continue;
            }
            // These two hidden names are ordinary Finder files found in many folders.
            if (!name.empty() && name.front() == '.' && name != ".DS_Store" && name != ".localized") {
                candidates.push_back(child);
            }
        }
    }

    std::vector<ThreatFinding> findings;
    for (const auto& path : candidates) {
        if (!isProgramFile(path)) continue;
        // A program no package installed (an installed one is known by its package, see
        // ThreatCodeSigning) with a hidden name, in a hiding place.
        auto inspection =
            engine.inspect(path, std::nullopt, std::nullopt,
                           ThreatEngine::Location::concealed(tr("Hidden executable not installed by any package")));
        if (inspection.matches.empty()) continue;
        ThreatFinding finding;
        finding.kind = ThreatFinding::Kind::file;
        finding.name = lastComponent(path);
        finding.paths = {path};
        finding.icon = ItemIcons::File{path};
        // Elsewhere the parent folder decides, because deleting a file takes write access to the
        // folder that holds it.
        if (isBelowHome(path, engine.home) || startsWith(ThreatPaths::systemForm(path), "/Users/Shared/")) {
            finding.admin = false;
        } else {
            finding.admin = parentIsReadOnly(path);
        }
        finding.matches = std::move(inspection.matches);
        finding.signaturePath = path;
        finding.checked = localizedText("Runs from %@", {shownFolder(path, engine.home)});
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace sorvanto::ThreatCollectors
