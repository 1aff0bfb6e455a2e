/*
 * Passes a vendor's installer package to the user's installer once its signer is shown to match
 * the installed application, and stops background services on request. The handoff reads the
 * application's signing facts first, because the team found there is what the package is measured
 * against, then checks the package, copies it and checks the copy. External tools are reached
 * through the passed-in runner and opener, so the checks hold no state between calls. Refusals
 * leave as exceptions, and a package that opened is also reported by one, so no handoff ends in a
 * plain return.
 */
#include "modules/applications/updates/AppPackageUpdate.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppBackgroundServices.h"
#include "platform/Opener.h"
#include "platform/OwnFolders.h"
#include "platform/Uuid.h"
#include "platform/codesign/StaticCode.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemTools.h"

namespace sorvanto::AppPackageUpdate {

namespace {

namespace cs = platform::codesign;
namespace fs = std::filesystem;

// Asks for three things at once by combining the flags: each architecture in the binary, the code
// nested in the bundle, and the strict rules. A path from which no code object can be made counts
// as failed.
bool staticCodeChecks(const std::string& path) {
    auto code = cs::StaticCode::create(path);
    return code && code->checkValidity(cs::validation::checkAllArchitectures | cs::validation::checkNestedCode |
                                       cs::validation::strictValidate)
                       .ok();
}

// Strips spaces and tabs only. A blank line must return early, since there is no first character
// to cut from.
std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

// The installed application's signing facts when they are signed, valid, strictly checked and
// carry a team and a code digest.
CodeSignatureInfo checkedInstalled(const std::string& appPath) {
    const CodeSignatureInfo info = CodeSignature::info(appPath, false, CodeSignature::Validation::full);
    // The two optional values are tested here so that `handoff` can read the team without testing
    // it again and has a digest to compare with later.
    if (!info.isSigned || !info.isValid || !staticCodeChecks(appPath) || !info.teamID || !info.codeDigest)
        throw AppActions::ActionError::signatureMismatch();
    return info;
}

}  // namespace

Run liveRun() {
    return [](const std::string& executable, const std::vector<std::string>& arguments) {
        return CommandRunner::run(executable, arguments, 60);
    };
}

Open liveOpen() {
    return [](const std::string& path) { return platform::Opener::open(path); };
}

std::string verifiedUpdatesRoot(const std::string& home) {
    return platform::OwnFolders::data(home) + "/Verified Updates";
}

std::optional<std::string> trustedTeam(const std::string& output, int status) {
    if (status != 0) return std::nullopt;
    // A zero status alone is not enough: the output must also state the trusted chain before any
    // certificate line is read.
    if (output.find("Status: signed by a certificate trusted by") == std::string::npos) return std::nullopt;
    std::size_t start = 0;
    // The bound includes the size itself, so output ending in a line break gives one last empty
    // line and then stops. A CR LF pair likewise yields an empty line, which matches nothing.
    while (start <= output.size()) {
        auto end = output.find_first_of("\n\r\v\f", start);
        const std::string line =
            trimmed(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (line.rfind("1. Developer ID Installer:", 0) == 0 && !line.empty() && line.back() == ')' &&
            line.find('(') != std::string::npos) {
            // The last opening parenthesis is used, so a signer name with parentheses of its own
            // does no harm. For a line ending in "(ABCDE12345)", 12 characters remain from the
            // parenthesis on, and taking off 2 leaves the 10 of the team.
            const auto open = line.rfind('(');
            const std::string candidate = line.substr(open + 1, line.size() - open - 2);
            const bool wellFormed =
                candidate.size() == 10 && std::all_of(candidate.begin(), candidate.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                });
            // The first line that fits decides; a malformed team there ends the search instead of
            // trying later lines.
            return wellFormed ? std::optional<std::string>(candidate) : std::nullopt;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

void verify(const std::string& path, const std::string& teamID, const Run& run) {
    // The two forms of the path differ when a link is involved, which would let the checked name
    // lead to another file.
    if (SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path) || FileWalker::isDirectory(path))
        throw AppActions::ActionError::signatureMismatch();
    // Run through env to fix the locale, because `trustedTeam` looks for English phrases in the
    // output.
    const auto checked =
        run(platform::SystemTools::env(), {"LC_ALL=C", "/usr/sbin/pkgutil", "--check-signature", path});
    // Comes before the result is judged, so a cancelled run is reported as cancelled and not as a
    // bad signature.
    concurrency::checkCancellation();
    const auto team = trustedTeam(checked.output, checked.status);
    if (!team || *team != teamID) throw AppActions::ActionError::signatureMismatch();
    const auto assessed = run("/usr/sbin/spctl", {"--assess", "--type", "install", path});
    concurrency::checkCancellation();
    if (assessed.status != 0) throw AppActions::ActionError::signatureMismatch();
}

void handoff(const std::string& packagePath, const std::string& appPath, const PerformOptions& options,
             const Open& open, const Run& run) {
    const CodeSignatureInfo installed = checkedInstalled(appPath);
    const std::string team = *installed.teamID;
    verify(packagePath, team, run);
    // Taken from the package after it passed, to tie the copy below to these same bytes.
    const auto digest = CodeSignature::fileDigest(packagePath);
    if (!digest) throw AppActions::ActionError::signatureMismatch();

    const std::string root = verifiedUpdatesRoot(options.home);
    // Checked before anything is created, since a link in the root would place the copy somewhere
    // other than its path says.
    if (SafetyGuard::resolveFully(root) != SafetyGuard::normalize(root))
        throw AppActions::ActionError::signatureMismatch();
    const std::string folder = root + "/" + platform::Uuid::make();
    fs::create_directories(folder);
    // Replaces whatever mode the folder was created with, so that only the owner can enter it
    // before the package is copied in.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);

    const std::string copy = folder + "/" + platform::PathText::lastComponent(packagePath);
    try {
        fs::copy_file(packagePath, copy);
        // The copy is what gets opened, so it has to pass by itself; the result for the source
        // does not carry over.
        verify(copy, team, run);
        const auto copied = CodeSignature::fileDigest(copy);
        if (!copied || *copied != *digest) throw AppActions::ActionError::signatureMismatch();
        // The application is read again because it may have changed while the tools ran. The
        // earlier digest is known to be present, so a missing one now also counts as a difference.
        const CodeSignatureInfo again = CodeSignature::info(appPath, false, CodeSignature::Validation::full);
        if (again.codeDigest != installed.codeDigest || !staticCodeChecks(appPath))
            throw AppActions::ActionError::signatureMismatch();
    } catch (...) {
        std::error_code ignored;
        // Uses the non-throwing form so that a failed removal cannot replace the error being
        // passed on.
        fs::remove_all(folder, ignored);
        throw;
    }
    // Handed over: the folder stays from here on, whatever the installer does.
    if (open(copy)) throw AppActions::ActionError::finishInInstaller(copy);
    // Thrown outside the try block, so the folder is kept here too and the path in the message
    // stays usable.
    throw AppActions::ActionError::installFailed(
        tr("Installer could not be opened. The verified package is available at ") + copy + ".");
}

void stopServices(const std::vector<AppBackgroundService>& services) {
    for (const AppBackgroundService& service : services) {
        concurrency::checkCancellation();
        // Must precede building the command, which is derived from the scanned record and would
        // otherwise act on a service that has since changed.
        AppBackgroundServices::verifyUnchanged(service);
        const auto command = AppServiceStopper::command(service, AppServiceStopper::launchctlToolPath());
        // A failure ends the loop, and services already stopped by earlier rounds are not started
        // again here.
        if (!AppServiceStopper::execute(command, service.requiresAdministrator))
            throw AppActions::ActionError::installFailed(AppActions::serviceNotStoppedMessage());
    }
}

}  // namespace sorvanto::AppPackageUpdate

namespace sorvanto::AppRelaunch {

bool open(const std::string& path) {
    if (!FileWalker::isDirectory(path)) return false;
    // Nothing on this platform launches such a bundle: the system's answer is a refusal.
    return false;
}

}  // namespace sorvanto::AppRelaunch
