/*
 * Turns launchd property lists into job descriptions and asks the launchctl tool whether jobs are
 * loaded or turned off. job() reads one list leniently, and owningApplication() and
 * statusSummary() work on its result, finding the app bundle behind a job and wording its state.
 * loadState() and disabledOverrides() run the tool and hand its output to parsers that do no I/O,
 * so the parsers can be used on any text. LaunchServiceReader::read() is the strict counterpart:
 * it refuses a list where job() would fall back or skip. The tool path is the only state shared
 * between calls, and a mutex guards it.
 */
#include "modules/performance/startup/LaunchJobInspector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "model/SafetyGuard.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"
#include "platform/CommandRunner.h"

namespace sorvanto {

namespace {

namespace cs = platform::codesign;
using cs::PropertyList;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

std::string trimBlanks(const std::string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// Length of a line end at `at` (LF, CR, CRLF, VT, FF, NEL, LS, PS), or 0.
std::size_t lineEndAt(const std::string& text, std::size_t at) {
    const unsigned char c = text[at];
    // The two bytes of a CRLF pair count as two line ends of one byte each. The empty piece
    // between them is dropped by lines(), so callers see one break.
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    // NEL is the UTF-8 pair C2 85. The bound is tested before the next byte is read, so a sequence
    // cut off at the end of the text is no line end.
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

std::mutex& launchctlMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold launchctlMutex() while they use the returned reference. The default path is
// looked up once, on the first call.
std::string& launchctlSetting() {
    static std::string path = AppServiceStopper::launchctlToolPath();
    return path;
}

// Uses lstat, so a symbolic link is reported as a link and not as its target. Any failure, not
// only a missing file, gives nullopt.
std::optional<struct stat> linkStatusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

}  // namespace

namespace LaunchJobInspector {

std::string toRaw(LoadState state) {
    switch (state) {
        case LoadState::running:
            return "running";
        case LoadState::loaded:
            return "loaded";
        case LoadState::notLoaded:
            return "notLoaded";
        case LoadState::unknown:
            return "unknown";
    }
    // Reached only by a value outside the listed states.
    return "unknown";
}

// Returns a copy made under the lock, so the mutex is not held while the tool runs.
std::string launchctlPath() {
    std::lock_guard guard(launchctlMutex());
    return launchctlSetting();
}

void setLaunchctlPath(std::string path) {
    std::lock_guard guard(launchctlMutex());
    launchctlSetting() = std::move(path);
}

// Splits at every line end, trims spaces and tabs, and drops empty lines. The parsers can
// therefore compare whole lines: "\tstate = running\n" arrives as "state = running".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    std::size_t at = 0;
    auto take = [&](std::size_t end) {
        std::string line = trimBlanks(text.substr(start, end - start));
        if (!line.empty()) result.push_back(std::move(line));
    };
    while (at < text.size()) {
        const std::size_t length = lineEndAt(text, at);
        if (length == 0) {
            ++at;
            continue;
        }
        take(at);
        at += length;
        start = at;
    }
    // The text after the last line end is a line too, even when nothing terminates it.
    take(text.size());
    return result;
}

// Gives nullopt when the file can't be read, its root is no dictionary, or the label ends up
// empty. Other missing or mistyped keys only leave their part of the job unset.
std::optional<Job> job(const std::string& plistPath) {
    const auto list = platform::PropertyListFile::read(plistPath, AppInventory::kLaunchdPropertyListLimit);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    const plist_t root = list->root();
    Job result;
    result.plistPath = plistPath;
    if (auto label = PropertyList::string(PropertyList::item(root, "Label"))) {
        result.label = *label;
    } else {
        std::string name = platform::PathText::lastComponent(plistPath);
        // Without a Label the file name stands in, less its last extension:
        // "com.example.agent.plist" gives "com.example.agent". A dot in first place is kept, so
        // the name can't be cut to nothing.
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        result.label = name;
    }
    if (result.label.empty()) return std::nullopt;
    if (const auto arguments = PropertyList::array(PropertyList::item(root, "ProgramArguments"))) {
        for (auto argument : *arguments) {
            // Arguments that are not strings are skipped, so positions here can differ from those
            // in the list.
            if (auto text = PropertyList::string(argument)) result.arguments.push_back(*text);
        }
    }
    if (auto program = PropertyList::string(PropertyList::item(root, "Program"))) {
        result.declaredProgram = *program;
    } else if (!result.arguments.empty()) {
        result.declaredProgram = result.arguments.front();
    }
    // Only an absolute path is resolved; a bare name such as "sh" stays in declaredProgram alone.
    if (result.declaredProgram && result.declaredProgram->starts_with("/") &&
        !platform::PathText::hasNul(*result.declaredProgram)) {
        result.resolvedProgram = SafetyGuard::resolveFully(*result.declaredProgram);
    }
    result.runAtLoad = PropertyList::boolean(PropertyList::item(root, "RunAtLoad")).value_or(false);
    const plist_t keepAlive = PropertyList::item(root, "KeepAlive");
    if (auto flag = PropertyList::boolean(keepAlive)) {
        result.keepAlive = *flag;
    } else if (PropertyList::isDictionary(keepAlive)) {
        // KeepAlive may be a dictionary of conditions. Any entry counts as keeping alive, without
        // weighing the conditions; an empty dictionary does not.
        result.keepAlive = !PropertyList::entries(keepAlive).empty();
    }
    return result;
}

// Status 113 is the one failure read as not loaded. Other failures give unknown, so a failed query
// is not mistaken for an absent job. On success a job without the exact running line, say "state =
// waiting", is loaded.
LoadState parseLoadState(int status, const std::string& output) {
    if (status == 113) return LoadState::notLoaded;
    if (status != 0) return LoadState::unknown;
    for (const auto& line : lines(output)) {
        if (line == "state = running") return LoadState::running;
    }
    return LoadState::loaded;
}

LoadState loadState(const std::string& domain, const std::string& label) {
    const auto result = CommandRunner::run(launchctlPath(), {"print", domain + "/" + label}, 5);
    return parseLoadState(result.status, result.output);
}

// Maps each label to whether it is disabled. The line "com.example.agent" => disabled, with its
// quotes, gives com.example.agent true, and so does => true. Lines without exactly one arrow, such
// as headings and braces, and lines with other values are skipped. If a label repeats, the last
// line wins.
std::map<std::string, bool> parseDisabled(const std::string& output) {
    std::map<std::string, bool> result;
    for (const auto& line : lines(output)) {
        const auto arrow = line.find("=>");
        if (arrow == std::string::npos || line.find("=>", arrow + 2) != std::string::npos) continue;
        std::string key = trimBlanks(line.substr(0, arrow));
        while (!key.empty() && key.front() == '"') key.erase(0, 1);
        while (!key.empty() && key.back() == '"') key.pop_back();
        if (key.empty()) continue;
        const std::string value = trimBlanks(line.substr(arrow + 2));
        if (value == "disabled" || value == "true") {
            result[key] = true;
        } else if (value == "enabled" || value == "false") {
            result[key] = false;
        }
    }
    return result;
}

std::map<std::string, bool> disabledOverrides(const std::string& domain) {
    const auto result = CommandRunner::run(launchctlPath(), {"print-disabled", domain}, 5);
    // A failed query looks the same to the caller as a domain without overrides.
    if (result.status != 0) return {};
    return parseDisabled(result.output);
}

// Tries the program and then the arguments, and returns the first existing app bundle found on one
// of their paths. Arguments matter for jobs that start an app through another tool: /usr/bin/open
// with "-a" and "/Applications/Example.app" yields that bundle.
std::optional<OwningApplication> owningApplication(const Job& job) {
    std::vector<std::string> candidates;
    // When the first argument repeats the program, the arguments alone are enough and the path
    // isn't tried twice.
    if (!job.declaredProgram || (!job.arguments.empty() && job.arguments.front() == *job.declaredProgram)) {
        candidates = job.arguments;
    } else {
        candidates.push_back(*job.declaredProgram);
        candidates.insert(candidates.end(), job.arguments.begin(), job.arguments.end());
    }
    for (const auto& candidate : candidates) {
        if (!candidate.starts_with("/")) continue;
        const std::string resolved = SafetyGuard::resolveFully(candidate);
        // The resolved path goes first. The path as written is the second chance, for a link
        // inside a bundle whose target lies outside it.
        for (const std::string& form : {resolved, SafetyGuard::normalize(candidate)}) {
            std::string bundle;
            std::string sofar;
            std::size_t start = 1;
            while (start <= form.size()) {
                const std::size_t end = std::min(form.find('/', start), form.size());
                const std::string component = form.substr(start, end - start);
                sofar += "/" + component;
                std::string lower = component;
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The size test asks for a name before the extension, so a folder called just
                // ".app" is no bundle. Case is ignored.
                if (component.size() >= 5 && lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".app") == 0) {
                    bundle = sofar;
                    // Stopping at the first match picks the outermost bundle: a helper in
                    // /Applications/A.app/Contents/Library/B.app belongs to A.app.
                    break;
                }
                start = end + 1;
            }
            if (bundle.empty()) continue;
            // Tested before the bundle's status is read or its contents loaded, so a blocked
            // location is passed over first.
            if (ProtectedLocations::blocksAccess(bundle)) continue;
            const auto status = linkStatusOf(bundle);
            if (!status || !S_ISDIR(status->st_mode)) continue;
            OwningApplication owner{bundle, false};
            if (form == bundle) {
                owner.launchesApplication = true;
            } else if (const auto app = AppInventory::load(bundle); app && app->executableName) {
                // Inside a bundle, only its main executable counts as launching the app; a helper
                // leaves this false. Both sides are fully resolved, so links don't upset the
                // comparison.
                owner.launchesApplication =
                    resolved == SafetyGuard::resolveFully(bundle + "/Contents/MacOS/" + *app->executableName);
            }
            return owner;
        }
    }
    return std::nullopt;
}

// Being turned off hides the load state, and an unknown state adds no words, so the text can be
// empty. A running agent with runAtLoad reads "Running · Starts at login".
std::string statusSummary(LoadState state, bool disabled, const Job& job, bool daemon) {
    std::vector<std::string> parts;
    if (disabled) {
        parts.push_back(tr("Turned off in launchd"));
    } else if (state == LoadState::running) {
        parts.push_back(tr("Running"));
    } else if (state == LoadState::loaded) {
        parts.push_back(tr("Loaded"));
    } else if (state == LoadState::notLoaded) {
        parts.push_back(tr("Not loaded"));
    }
    if (job.runAtLoad) parts.push_back(daemon ? tr("Starts with the computer") : tr("Starts at login"));
    if (job.keepAlive) parts.push_back(tr("Restarts automatically"));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " \u00B7 ") + part;
    return text;
}

}  // namespace LaunchJobInspector

namespace LaunchServiceReader {

// Returns a service only if every check passes; unlike job(), it takes no label from the file
// name.
std::optional<AppBackgroundService> read(const std::string& plistPath, const std::set<std::string>& owners,
                                         const std::string& home) {
    if (plistPath.empty() || platform::PathText::hasNul(plistPath)) return std::nullopt;
    // The two forms differ when a symbolic link lies on the path, so a list reached through a link
    // is refused.
    if (SafetyGuard::normalize(plistPath) != SafetyGuard::resolveFully(plistPath)) return std::nullopt;
    if (plistPath.find('\n') != std::string::npos) return std::nullopt;
    const auto parsed = AppBackgroundServices::readList(plistPath);
    if (!parsed) return std::nullopt;
    const plist_t root = parsed->list.root();
    const auto label = PropertyList::string(PropertyList::item(root, "Label"));
    if (!label || !AppBackgroundService::validLabel(*label)) return std::nullopt;
    if (PropertyList::item(root, "BundleProgram") != nullptr) return std::nullopt;
    std::optional<std::string> program = PropertyList::string(PropertyList::item(root, "Program"));
    if (!program) {
        const auto arguments = PropertyList::array(PropertyList::item(root, "ProgramArguments"));
        if (!arguments || arguments->empty()) return std::nullopt;
        // Without a Program key, one argument that is not a string rejects the whole list. With
        // the key, the arguments are not looked at.
        for (auto argument : *arguments) {
            if (!PropertyList::string(argument)) return std::nullopt;
        }
        program = PropertyList::string(arguments->front());
    }
    if (!program || !program->starts_with("/") || program->find('\n') != std::string::npos ||
        platform::PathText::hasNul(*program)) {
        return std::nullopt;
    }
    AppBackgroundService service;
    service.programPath = SafetyGuard::resolveFully(*program);
    // A program that no longer exists is accepted, so its leftover job can still be described. One
    // that exists must be a regular file.
    if (const auto status = linkStatusOf(service.programPath); status && !S_ISREG(status->st_mode)) return std::nullopt;
    service.plistPath = plistPath;
    service.label = *label;
    // The parent folder's name alone decides the domain: LaunchDaemons means "system", anything
    // else the current user's, such as "gui/501".
    const std::string folder = platform::PathText::lastComponent(platform::PathText::deletingLastComponent(plistPath));
    if (folder == "LaunchDaemons") {
        service.domain = "system";
        service.requiresAdministrator = true;
    } else {
        service.domain = "gui/" + std::to_string(::getuid());
        // Lists outside the home need an administrator. The added slash keeps /Users/ab from
        // passing as inside /Users/a.
        service.requiresAdministrator =
            !SafetyGuard::normalize(plistPath).starts_with(SafetyGuard::resolveFully(home) + "/");
    }
    // The digest comes from the same read as the label and program above, so it belongs to the
    // content that was checked.
    service.digest = parsed->digest;
    service.owners = owners;
    return service;
}

}  // namespace LaunchServiceReader

}  // namespace sorvanto
