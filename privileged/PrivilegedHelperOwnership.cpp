/*
 * Gathers evidence that an installed helper and an application belong together and packs it into a
 * proof record, or gives nothing. verify does this in one pass: label and path checks first, then
 * the signature facts of both sides, then the declared requirement. A shared developer team ends
 * the search there; otherwise the digests of the installed helper, of the copy in the bundle and
 * of the entry in the signed envelope must agree. The helper functions read files and signatures
 * and keep no state between calls.
 */
#include "privileged/PrivilegedHelperOwnership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "model/records/AppBackgroundService.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"
#include "platform/codesign/StaticCode.h"

namespace sorvanto::PrivilegedHelperOwnership {

namespace {

namespace codesign = platform::codesign;

// A resource envelope is a modest property list; anything larger is not one we read.
constexpr off_t kMaxEnvelopeBytes = 16 * 1024 * 1024;

// True only when full resolution leaves the normalized path unchanged, so a path that leads
// elsewhere, as through a symbolic link, is refused.
bool isOwnEntry(const std::string& path) { return SafetyGuard::normalize(path) == SafetyGuard::resolveFully(path); }

bool validWith(const std::string& path, std::uint32_t flags, const codesign::Requirement* requirement = nullptr) {
    auto code = codesign::StaticCode::create(path);
    return code && code->checkValidity(flags, requirement).ok();
}

// Takes type and size from the open descriptor rather than the path, so the checks apply to the
// very file that is read. A symbolic link as the last component, a read error or a file that
// shrinks before its full size is read gives nothing; an empty file gives empty bytes.
std::optional<codesign::Bytes> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<codesign::Bytes> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxEnvelopeBytes) {
        codesign::Bytes content(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == content.size()) bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

// The "hash2" the envelope records for `relativeName`, as 64 lower-case hex digits.
std::optional<std::string> sealedDigest(const codesign::Bytes& envelope, const std::string& relativeName) {
    using codesign::PropertyList;
    auto list = PropertyList::parse(envelope);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    auto files = PropertyList::item(list->root(), "files2");
    if (!files || !PropertyList::isDictionary(files)) return std::nullopt;
    auto entry = PropertyList::item(files, relativeName);
    if (!entry || !PropertyList::isDictionary(entry)) return std::nullopt;
    auto hash = PropertyList::data(PropertyList::item(entry, "hash2"));
    // A SHA-256 digest has 32 bytes, which make the 64 hex digits; a hash of another length is
    // treated like a missing entry.
    if (!hash || hash->size() != 32) return std::nullopt;
    return codesign::toHex(*hash);
}

}  // namespace

std::optional<PrivilegedHelperProof> verify(const InstalledApp& app, const std::string& label,
                                            const std::string& requirement, const std::string& installedPath,
                                            const std::optional<CodeSignatureInfo>& appSignature) {
    using CodeSignature::Validation;
    // Checked before anything else because the label is later joined into a path inside the
    // bundle.
    if (!AppBackgroundService::validLabel(label)) return std::nullopt;
    if (!isOwnEntry(app.path) || !isOwnEntry(installedPath)) return std::nullopt;

    const CodeSignatureInfo appFacts =
        appSignature ? *appSignature : CodeSignature::info(app.path, false, Validation::full);
    const CodeSignatureInfo helperFacts = CodeSignature::info(installedPath, false, Validation::full);
    if (!appFacts.isValid || appFacts.identifier != app.bundleID) return std::nullopt;
    if (!helperFacts.isValid || helperFacts.identifier != label) return std::nullopt;

    auto parsed = codesign::Requirement::parse(requirement);
    if (!parsed || !validWith(installedPath, codesign::validation::checkAllArchitectures, &*parsed))
        return std::nullopt;
    const auto installedDigest = CodeSignature::fileDigest(installedPath);
    if (!installedDigest) return std::nullopt;

    // An empty team counts as no team. With an application of team T1 that has a code digest, a
    // helper of T1 ends in the developerTeam proof and a helper of T2 in nothing; if either side
    // has no team, the sealed copy has to decide.
    const bool appHasTeam = appFacts.teamID && !appFacts.teamID->empty();
    const bool helperHasTeam = helperFacts.teamID && !helperFacts.teamID->empty();
    if (appHasTeam && helperFacts.teamID == appFacts.teamID && appFacts.codeDigest) {
        return PrivilegedHelperProof{PrivilegedHelperProof::Method::developerTeam,
                                     app.path,
                                     *appFacts.codeDigest,
                                     label,
                                     requirement,
                                     *installedDigest,
                                     std::nullopt,
                                     std::nullopt};
    }
    if (appHasTeam && helperHasTeam) return std::nullopt;  // two different teams, or no code digest

    const std::string relativeName = "Library/LaunchServices/" + label;
    const std::string copyPath = app.path + "/Contents/" + relativeName;
    const std::string envelopePath = app.path + "/Contents/_CodeSignature/CodeResources";
    const auto envelopeDigest = CodeSignature::fileDigest(envelopePath);
    if (!envelopeDigest) return std::nullopt;
    const auto envelope = readSmallFile(envelopePath);
    if (!envelope) return std::nullopt;
    // installedDigest holds a value here, so a missing entry or an unreadable copy compares
    // unequal instead of matching as two absences.
    if (sealedDigest(*envelope, relativeName) != installedDigest) return std::nullopt;
    if (CodeSignature::fileDigest(copyPath) != installedDigest) return std::nullopt;

    using namespace codesign::validation;
    const std::uint32_t strict = checkAllArchitectures | checkNestedCode | strictValidate;
    // Matching digests show only that the files agree with the envelope; the strict validation
    // ties the envelope itself to the application's signature.
    if (!validWith(app.path, strict) || !validWith(installedPath, strict)) return std::nullopt;
    if (CodeSignature::fileDigest(envelopePath) != envelopeDigest) return std::nullopt;  // rewritten meanwhile

    // Read after the comparisons, so that the proof carries the code digest as it stands now and
    // not one the caller passed in.
    const CodeSignatureInfo fresh = CodeSignature::info(app.path, false, Validation::full);
    if (!fresh.isValid || fresh.identifier != app.bundleID || !fresh.codeDigest) return std::nullopt;
    return PrivilegedHelperProof{PrivilegedHelperProof::Method::sealedBundledCopy,
                                 app.path,
                                 *fresh.codeDigest,
                                 label,
                                 requirement,
                                 *installedDigest,
                                 copyPath,
                                 *envelopeDigest};
}

}  // namespace sorvanto::PrivilegedHelperOwnership
