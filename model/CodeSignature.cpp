#include "model/CodeSignature.h"
#include "platform/Descriptor.h"

#include "model/LockedCache.h"
#include "model/ModelLog.h"
#include "model/SafetyGuard.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"
#include "platform/codesign/StaticCode.h"
#include "platform/concurrency/TaskContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace sorvanto::CodeSignature {

namespace cs = platform::codesign;

namespace {

LockedCache<std::string, CodeSignatureInfo>& cache() {
    static LockedCache<std::string, CodeSignatureInfo> instance;
    return instance;
}

// The two kinds of key cannot collide: a path holds no NUL character.
std::string keyFor(const std::string& path, Validation validation) {
    if (validation == Validation::full) return path;
    return std::string("signature") + '\0' + path;
}

CodeSignatureInfo compute(const std::string& path, Validation validation) {
    CodeSignatureInfo result;
    auto code = cs::StaticCode::create(path);
    if (!code) return result;

    cs::SigningInformation signing = code->signingInformation();
    result.identifier = signing.identifier;
    if (signing.unique) result.codeDigest = cs::toHex(*signing.unique);
    result.teamID = signing.teamID;
    if (!signing.certificates.empty()) {
        result.isSigned = true;
        result.authority = signing.certificates.front().subjectSummary();
    }

    const cs::TrustSettings trust = cs::TrustSettings::current();
    const std::uint32_t flags =
        validation == Validation::full ? cs::validation::checkNestedCode : cs::validation::doNotValidateResources;
    result.isValid = code->checkValidity(flags, nullptr, trust).ok();
    if (result.isValid) {
        static const std::optional<cs::Requirement> anchorApple = cs::Requirement::parse("anchor apple");
        if (anchorApple)
            result.isApple = code->checkValidity(cs::validation::basicValidateOnly, &*anchorApple, trust).ok();
    }
    return result;
}

using platform::Descriptor;

}  // namespace

CodeSignatureInfo info(const std::string& path, bool useCache, Validation validation) {
    const std::string key = keyFor(path, validation);
    if (useCache) {
        if (auto hit = cache().get(key)) return *hit;
    }
    CodeSignatureInfo result;
    try {
        result = compute(path, validation);
    } catch (const std::exception& error) {
        logging::debug(logging::model, "the signature of {} could not be read: {}", path, error.what());
        result = CodeSignatureInfo{};
    }
    cache().set(key, result);
    return result;
}

std::optional<std::string> fileDigest(const std::string& path) {
    if (concurrency::isCancelled()) return std::nullopt;
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    try {
        // Only a final link is refused here: the parent's links are resolved in both forms.
        if (SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path)) return std::nullopt;

        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.get() < 0) return std::nullopt;
        // The file opened must be the one examined, not something swapped in since.
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
            opened.st_ino != before.st_ino) {
            return std::nullopt;
        }

        cs::Digester digester(cs::HashType::sha256);
        std::vector<std::uint8_t> chunk(1 << 20);
        while (true) {
            ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            if (concurrency::isCancelled()) return std::nullopt;
            digester.update(chunk.data(), static_cast<std::size_t>(n));
        }
        return cs::toHex(digester.finish());
    } catch (const std::exception& error) {
        logging::debug(logging::model, "{} could not be digested: {}", path, error.what());
        return std::nullopt;
    }
}

std::set<std::string> applicationGroups(const std::string& path) {
    try {
        auto code = cs::StaticCode::create(path);
        if (!code) return {};
        auto entitlements = code->signingInformation().entitlements;
        if (!entitlements) return {};
        auto list = cs::PropertyList::parse(*entitlements);
        if (!list) return {};
        auto items =
            cs::PropertyList::array(cs::PropertyList::item(list->root(), "com.apple.security.application-groups"));
        if (!items) return {};
        std::set<std::string> groups;
        for (auto item : *items) {
            auto text = cs::PropertyList::string(item);
            if (!text) return {};
            groups.insert(*text);
        }
        return groups;
    } catch (const std::exception& error) {
        logging::debug(logging::model, "the application groups of {} could not be read: {}", path, error.what());
        return {};
    }
}

void invalidate(const std::string& path) {
    cache().set(keyFor(path, Validation::full), std::nullopt);
    cache().set(keyFor(path, Validation::signatureOnly), std::nullopt);
}

}  // namespace sorvanto::CodeSignature
