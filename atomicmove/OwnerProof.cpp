#include "atomicmove/OwnerProof.h"

#include "atomicmove/Attributes.h"
#include "atomicmove/BuildConfig.h"
#include "atomicmove/Descriptor.h"
#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/StaticCode.h"
#include "platform/codesign/Digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sorvanto::AtomicMove {

namespace {

constexpr std::uint64_t kMaxFile = 8'589'934'592ull;

bool nonEmptyString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool digestString(const nlohmann::json& value) {
    return value.is_string() && value.get_ref<const std::string&>().size() == 64;
}

}  // namespace

std::string HexData(const std::vector<std::uint8_t>& bytes) { return platform::codesign::toHex(bytes); }

bool OwnerProofShape(const nlohmann::json& proof) {
    if (!proof.is_object()) {
        Fail("ownerProof", "An ownership proof must be an object.");
        return false;
    }
    for (const auto& [key, value] : proof.items()) {
        (void)value;
        if (std::find(OwnerProofKeys.begin(), OwnerProofKeys.end(), key) == OwnerProofKeys.end()) {
            Fail("ownerProof", "An ownership proof field is unsupported.");
            return false;
        }
    }
    bool complete = proof.contains("appPath") && CleanPath(proof["appPath"]) &&
                    nonEmptyString(proof, "appCodeDigest") && proof.contains("requirement") &&
                    proof["requirement"].is_string() && proof.contains("installedDigest") &&
                    digestString(proof["installedDigest"]);
    if (complete) {
        std::size_t units = utf16Length(proof["requirement"].get_ref<const std::string&>());
        complete = units >= 1 && units <= 8192;
    }
    if (complete && proof.contains("resourceEnvelopeDigest")) complete = digestString(proof["resourceEnvelopeDigest"]);
    if (!complete) {
        Fail("ownerProof", "The ownership proof is incomplete.");
        return false;
    }
    return true;
}

std::optional<std::string> FileDigest(int fd) {
    Attributes before;
    if (!StatDescriptor(fd, before) || !before.isRegular() || before.linkCount != 1 || before.size < 0 ||
        static_cast<std::uint64_t>(before.size) > kMaxFile || ::lseek(fd, 0, SEEK_SET) != 0) {
        Fail("ownerProof", "An ownership proof file cannot be safely read.");
        return std::nullopt;
    }
    platform::codesign::Digester digest(platform::codesign::HashType::sha256);
    std::vector<unsigned char> buffer(65536);
    const auto size = static_cast<std::uint64_t>(before.size);
    std::uint64_t total = 0;
    BuildConfig::TestPoint("fileDigest", fd);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            Err("ownerProofRead");
            return std::nullopt;
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > size) break;
        digest.update(buffer.data(), static_cast<std::size_t>(got));
    }
    Attributes after;
    if (total != size || !StatDescriptor(fd, after) || !FullMatch(after, before)) {
        Fail("ownerProof", "An ownership proof file changed while reading.");
        return std::nullopt;
    }
    return platform::codesign::toHex(digest.finish());
}

bool OwnerProof(const std::optional<nlohmann::json>& proof, const std::string& payloadPath, int payload) {
    if (!proof) return true;
    if (!OwnerProofShape(*proof)) return false;
    const std::string& appPath = (*proof)["appPath"].get_ref<const std::string&>();
    const std::string& appCodeDigest = (*proof)["appCodeDigest"].get_ref<const std::string&>();
    const std::string& requirement = (*proof)["requirement"].get_ref<const std::string&>();
    const std::string& installedDigest = (*proof)["installedDigest"].get_ref<const std::string&>();

    auto holds = [&]() -> bool {
        Descriptor bundle = OpenDirectory(appPath);
        if (!bundle) return false;
        Attributes pinned;
        if (!StatDescriptor(bundle.get(), pinned)) return false;
        if (!StaticCode(appPath, std::nullopt, appCodeDigest)) return false;
        if (!StaticCode(payloadPath, requirement, std::nullopt)) return false;
        std::optional<std::string> digest = FileDigest(payload);
        if (!digest || *digest != installedDigest) return false;
        if (proof->contains("resourceEnvelopeDigest")) {
            Descriptor signature = OpenDirectoryUnrecorded(appPath + "/Contents/_CodeSignature");
            if (!signature) return false;
            Descriptor resources(
                ::openat(signature.get(), "CodeResources", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (!resources) return false;
            std::optional<std::string> envelope = FileDigest(resources.get());
            if (!envelope || *envelope != (*proof)["resourceEnvelopeDigest"].get_ref<const std::string&>())
                return false;
        }
        if (!StaticCode(appPath, std::nullopt, appCodeDigest)) return false;
        Attributes after;
        if (!StatDescriptor(bundle.get(), after) || !FullMatch(after, pinned)) return false;
        return VerifyParent(appPath, pinned);
    };
    if (!holds()) {
        Fail("ownerProof", "The frozen helper ownership proof changed after authorization.");
        return false;
    }
    return true;
}

}  // namespace sorvanto::AtomicMove
