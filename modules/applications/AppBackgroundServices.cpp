/*
 * Turns a launchd property list into a record of the job and later rebuilds that record to see
 * whether anything moved. `read` takes the dictionary and digest from readList, settles on one
 * program path, and fills the record only after its path checks pass, so a caller gets a complete
 * record or nothing. verifyUnchanged sends the recorded path through the same `read` and compares
 * the two results. Nothing is remembered between calls, so the check has to be repeated right
 * before the job is acted on.
 */
#include "modules/applications/AppBackgroundServices.h"

#include <unistd.h>

#include <algorithm>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::AppBackgroundServices {

namespace {

namespace cs = platform::codesign;
using cs::PropertyList;

bool endsInLink(const std::string& path) { return SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path); }

// Compares whole components, so "a/../b" is caught while "a..b" is not. The min turns "no further
// slash" into the end of the text, which lets the last component be tested before `start` passes
// the size and ends the loop.
bool hasParentComponent(const std::string& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

[[noreturn]] void serviceChanged() {
    throw AppActions::ActionError::installFailed(tr("A background service changed. Scan again before removing files."));
}

}  // namespace

std::optional<std::string> declaredProgram(plist_t root) {
    if (auto program = PropertyList::string(PropertyList::item(root, "Program"))) return program;
    const auto arguments = PropertyList::array(PropertyList::item(root, "ProgramArguments"));
    if (!arguments || arguments->empty()) return std::nullopt;
    std::optional<std::string> first;
    for (auto argument : *arguments) {
        auto text = PropertyList::string(argument);
        // One argument that is not text voids the whole list, even when the first was fine:
        // ["/bin/a", 5] gives nothing, not "/bin/a".
        if (!text) return std::nullopt;
        if (!first) first = std::move(text);
    }
    return first;
}

std::optional<ParsedList> readList(const std::string& plistPath) {
    const auto bytes = platform::PropertyListFile::readBytes(plistPath, AppInventory::kLaunchdPropertyListLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    // The span only points into `bytes`, which must stay alive until both the parse and the digest
    // are done.
    const cs::ByteSpan span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    auto list = PropertyList::parse(span);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return ParsedList{std::move(*list), cs::toHex(cs::digestOf(cs::HashType::sha256, span))};
}

std::optional<AppBackgroundService> read(const std::string& plistPath, const std::optional<std::string>& appPath,
                                         const std::set<std::string>& owners, const std::string& home) {
    // A system call stops reading a path at a NUL, so a path holding one could be checked as one
    // file and recorded as another.
    if (plistPath.empty() || platform::PathText::hasNul(plistPath) || endsInLink(plistPath)) return std::nullopt;

    const auto parsed = readList(plistPath);
    if (!parsed) return std::nullopt;
    const plist_t root = parsed->list.root();

    const auto label = PropertyList::string(PropertyList::item(root, "Label"));
    if (!label || !AppBackgroundService::validLabel(*label)) return std::nullopt;

    std::optional<std::string> program = declaredProgram(root);
    // "BundleProgram" replaces whatever was declared above. It is relative to the bundle, so
    // "Contents/MacOS/x" in "/Applications/A.app" becomes "/Applications/A.app/Contents/MacOS/x";
    // without a bundle, or with a leading slash or a ".." component, the job is refused.
    if (auto bundleProgram = PropertyList::string(PropertyList::item(root, "BundleProgram"))) {
        if (!appPath || bundleProgram->starts_with("/") || hasParentComponent(*bundleProgram)) return std::nullopt;
        program = platform::PathText::appendingComponent(*appPath, *bundleProgram);
    }
    if (!program || !program->starts_with("/")) return std::nullopt;
    if (plistPath.find('\n') != std::string::npos || program->find('\n') != std::string::npos ||
        platform::PathText::hasNul(*program)) {
        return std::nullopt;
    }
    if (endsInLink(*program)) return std::nullopt;
    // A job inside a bundle must run code of that bundle.
    if (appPath && !SafetyGuard::resolveFully(*program).starts_with(SafetyGuard::resolveFully(*appPath) + "/")) {
        // The slash added to the bundle path keeps a neighbour such as "/Applications/A.app2/x"
        // from passing as part of "/Applications/A.app".
        return std::nullopt;
    }

    AppBackgroundService service;
    service.plistPath = plistPath;
    service.label = *label;
    service.programPath = *program;
    // The name of the folder alone picks the domain: "LaunchDaemons" means system, and any other
    // folder makes the job an agent of the user running this process, for example "gui/501".
    const std::string folderName =
        platform::PathText::lastComponent(platform::PathText::deletingLastComponent(plistPath));
    if (folderName == "LaunchDaemons") {
        service.domain = "system";
        service.requiresAdministrator = true;
    } else {
        service.domain = "gui/" + std::to_string(::getuid());
        if (appPath) {
            service.requiresAdministrator = false;
        } else {
            // Without a home to compare with, every agent counts as another user's.
            const bool inHome =
                !home.empty() && SafetyGuard::normalize(plistPath).starts_with(SafetyGuard::resolveFully(home) + "/");
            service.requiresAdministrator = !inHome;
        }
    }
    service.digest = parsed->digest;
    service.owners = owners;
    return service;
}

void verifyUnchanged(const AppBackgroundService& service) {
    std::optional<std::string> bundle;
    // The first ".app/" gives the outermost bundle: a list in
    // "/Applications/A.app/Contents/B.app/" is checked against "/Applications/A.app". A path
    // without one leaves `bundle` empty, and a "BundleProgram" is then refused.
    if (const auto at = service.plistPath.find(".app/"); at != std::string::npos) {
        bundle = service.plistPath.substr(0, at) + ".app";
    }
    // The check compares what identifies the job, none of which depends on a home: a home only
    // decides whether an agent needs an administrator, and the stop keeps the answer the scan
    // recorded. So no home is read here, neither the process's nor the run's.
    const auto fresh = read(service.plistPath, bundle, service.owners, std::string());
    // The digest covers only the bytes of the list. The domain comes from the folder name and the
    // user id, and a bundled program partly from the path, so they are compared separately.
    if (!fresh || fresh->digest != service.digest || fresh->programPath != service.programPath ||
        fresh->label != service.label || fresh->domain != service.domain) {
        serviceChanged();
    }
    // `read` leaves executableDigest unset, so this applies only to records that were given one
    // elsewhere. A program that can no longer be digested differs from the recorded value and is
    // refused too.
    if (service.executableDigest && CodeSignature::fileDigest(service.programPath) != service.executableDigest) {
        throw AppActions::ActionError::installFailed(
            tr("The privileged helper changed. Scan again before removing files."));
    }
}

}  // namespace sorvanto::AppBackgroundServices
