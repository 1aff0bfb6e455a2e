#include "modules/protection/engine/ThreatCodeSigning.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "modules/protection/ProtectionLog.h"
#include "platform/PackageDatabase.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/codesign/Requirement.h"
#include "platform/codesign/StaticCode.h"

namespace sorvanto::ThreatCodeSigning {

namespace cs = platform::codesign;

namespace {

constexpr std::size_t kCacheLimit = 4000;
// Bundle property lists are small; a larger one is not read for a fingerprint.
constexpr std::size_t kInfoPlistLimit = 2 * 1024 * 1024;

std::string fileStamp(const struct stat& st) {
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

// The bundle's main executable name from its Info.plist, when it names one that stays inside
// Contents/MacOS.
std::optional<std::string> bundleExecutable(const std::string& bundle) {
    auto list = platform::PropertyListFile::read(bundle + "/Contents/Info.plist", kInfoPlistLimit);
    if (!list || !cs::PropertyList::isDictionary(list->root())) return std::nullopt;
    auto name = cs::PropertyList::string(cs::PropertyList::item(list->root(), "CFBundleExecutable"));
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

std::int32_t statusOf(const cs::Validity& validity) {
    switch (validity.status) {
        case cs::ValidityStatus::valid:
            return 0;
        case cs::ValidityStatus::notSigned:
            return status::unsigned_;
        case cs::ValidityStatus::invalidSignature:
            return status::signatureFailed;
        case cs::ValidityStatus::invalidInfoPlist:
            return status::infoPlistFailed;
        case cs::ValidityStatus::resourcesInvalid:
            return status::resourceFailed;
        case cs::ValidityStatus::nestedCodeInvalid:
            return status::nestedCodeFailed;
        case cs::ValidityStatus::requirementUnsatisfied:
            return status::requirementFailed;
    }
    return status::signatureFailed;
}

std::string hexOfFirst20(const cs::Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(40);
    for (std::size_t i = 0; i < 20; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The signing facts this platform gives a file without an embedded signature: a regular file
// that an installed package lists, and whose MD5 is still the one the package recorded, is the
// platform's own signed program, named by its package. Anything else stays without a signature,
// with what the package check found of it (no package lists it, or one does but its record
// does not vouch for the file) so that the user is told what was checked.
ThreatSigningFacts packageFacts(const std::string& path) {
    using PackageCheck = ThreatSigningFacts::PackageCheck;
    ThreatSigningFacts facts;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return facts;
    const platform::SystemPaths paths = platform::SystemPaths::current();
    const auto system = paths.root == "/" ? std::optional<std::string>(path) : paths.strip(path);
    if (!system) return facts;
    const platform::PackageDatabase database(paths.root);
    if (!database.exists()) return facts;
    const auto packageName = [](const std::string& infoName) { return infoName.substr(0, infoName.find(':')); };
    const auto package = database.verifiedOwner(*system);
    if (!package) {
        const auto lister = database.owner(*system);
        facts.packageCheck = lister ? PackageCheck::unverified : PackageCheck::notListed;
        if (lister) facts.package = packageName(*lister);
        return facts;
    }
    facts.hasCode = true;
    facts.isSigned = true;
    facts.isValid = true;
    facts.status = 0;
    facts.identifier = packageName(*package);
    facts.packageCheck = PackageCheck::verified;
    facts.package = facts.identifier;
    return facts;
}

ThreatSigningFacts compute(const std::string& path, bool deep) {
    ThreatSigningFacts facts;
    auto code = cs::StaticCode::create(path);
    if (!code) return packageFacts(path);

    const cs::SigningInformation info = code->signingInformation();
    facts.identifier = info.identifier;
    facts.teamID = info.teamID;
    facts.isAdhoc = info.adhoc;
    if (info.codeDirectory && info.codeDirectory->platform != 0) facts.isPlatformBinary = true;
    facts.isSigned = !info.certificates.empty();
    std::vector<cs::Bytes> hashes;
    for (const auto& directory : info.codeDirectories) hashes.push_back(directory.fullHash());
    if (info.unique) hashes.push_back(*info.unique);
    for (const auto& hash : hashes) {
        if (hash.size() >= 20) facts.codeHashes.insert(hexOfFirst20(hash));
    }
    facts.hasCode = facts.isAdhoc || facts.isSigned || !facts.codeHashes.empty();
    if (!facts.hasCode) return packageFacts(path);

    const cs::TrustSettings trust = cs::TrustSettings::current();
    // Quick: the signature alone. Deep: every architecture and nested code as well.
    const std::uint32_t flags = deep ? (cs::validation::checkAllArchitectures | cs::validation::checkNestedCode)
                                     : cs::validation::basicValidateOnly;
    facts.status = statusOf(code->checkValidity(flags, nullptr, trust));
    facts.isValid = facts.status == 0;
    facts.revoked = revokedStatuses.count(facts.status) > 0;
    facts.notarizationRevoked = facts.status == notarizationRevokedStatus;

    if (facts.status == 0) {
        static const std::optional<cs::Requirement> anchorApple = cs::Requirement::parse("anchor apple");
        if (anchorApple) {
            facts.isApple = code->checkValidity(cs::validation::basicValidateOnly, &*anchorApple, trust).ok();
        }
        if (deep && facts.isSigned && !facts.isApple) {
            // There is no notarization service to ask here, so the requirement cannot be made
            // and the check answers no, as it does wherever the requirement is unavailable.
            static const std::optional<cs::Requirement> notarized = cs::Requirement::parse("notarized");
            facts.notarized =
                notarized ? code->checkValidity(cs::validation::basicValidateOnly, &*notarized, trust).ok() : false;
        }
    }
    return facts;
}

}  // namespace

ThreatCache<ThreatSigningFacts>& cache() {
    static ThreatCache<ThreatSigningFacts> instance(kCacheLimit);
    return instance;
}

std::string identityKey(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "-";
    std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                      ":" + std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" +
                      std::to_string(st.st_ctim.tv_sec);
    if (!S_ISDIR(st.st_mode)) return key;
    for (const char* relative : {"/Contents/_CodeSignature/CodeResources", "/Contents/Info.plist"}) {
        struct stat part {};
        if (::lstat((path + relative).c_str(), &part) == 0) key += ":" + fileStamp(part);
    }
    if (auto executable = bundleExecutable(path)) {
        struct stat part {};
        if (::lstat((path + "/Contents/MacOS/" + *executable).c_str(), &part) == 0) key += ":" + fileStamp(part);
    }
    return key;
}

ThreatSigningFacts facts(const std::string& path, bool deep) {
    const std::string key = std::string(deep ? "deep" : "quick") + '\0' + path + '\0' + identityKey(path);
    if (auto hit = cache().get(key)) return *hit;
    ThreatSigningFacts result;
    try {
        result = compute(path, deep);
    } catch (const std::exception& error) {
        logging::debug(logging::protection, "signing facts of {} could not be read: {}", path, error.what());
        result = ThreatSigningFacts{};
    }
    cache().set(key, result);
    return result;
}

}  // namespace sorvanto::ThreatCodeSigning
