#pragma once
// Proof that an installed privileged helper belongs to its application. It lives only in memory:
// it has no coded form.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/Hashing.h"

namespace sorvanto {

struct PrivilegedHelperProof {
    // Which way the proof holds: the same developer team signs both, or the application's
    // signature seals a byte-identical copy of the helper inside its bundle.
    enum class Method { developerTeam, sealedBundledCopy };

    Method method = Method::developerTeam;
    // The application bundle's path, as the inventory record gives it.
    std::string appPath;
    // The application's code-directory hash, lower-case hexadecimal.
    std::string appCodeDigest;
    // The helper's launchd label, which is also its signing identifier.
    std::string helperIdentifier;
    // The code-signing requirement text the application declares for the helper.
    std::string requirement;
    // SHA-256 of the installed helper file, 64 lower-case hexadecimal digits.
    std::string installedDigest;
    // Sealed copy only: the path of the copy inside the application bundle.
    std::optional<std::string> bundledPath;
    // Sealed copy only: SHA-256 of the application's resource envelope.
    std::optional<std::string> resourceEnvelopeDigest;

    static std::optional<Method> methodFromRaw(const std::string& raw) {
        if (raw == "developerTeam") return Method::developerTeam;
        if (raw == "sealedBundledCopy") return Method::sealedBundledCopy;
        return std::nullopt;
    }

    bool operator==(const PrivilegedHelperProof&) const = default;
    // Records are compared as sets by the uninstall validation.
    auto operator<=>(const PrivilegedHelperProof&) const = default;

    std::size_t hash() const {
        return hashFields(method, appPath, appCodeDigest, helperIdentifier, requirement, installedDigest, bundledPath,
                          resourceEnvelopeDigest);
    }
};

inline std::string toRaw(PrivilegedHelperProof::Method method) {
    return method == PrivilegedHelperProof::Method::developerTeam ? "developerTeam" : "sealedBundledCopy";
}

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::PrivilegedHelperProof);
