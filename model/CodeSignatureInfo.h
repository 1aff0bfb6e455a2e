#pragma once
// The static code-signing facts of a bundle or executable, as CodeSignature reads them.

#include "platform/Hashing.h"

#include <optional>
#include <string>

namespace sorvanto {

struct CodeSignatureInfo {
    // Signed with at least one certificate; ad hoc signed code is not signed in this sense.
    bool isSigned = false;
    // The signature checked out at the depth that was asked for.
    bool isValid = false;
    // Valid, and the platform vendor's own code ("anchor apple"). Never true when not valid.
    bool isApple = false;
    std::optional<std::string> teamID;
    // The subject summary of the leaf certificate.
    std::optional<std::string> authority;
    std::optional<std::string> identifier;
    // The code-directory hash, lower-case hexadecimal.
    std::optional<std::string> codeDigest;

    bool operator==(const CodeSignatureInfo&) const = default;
    std::size_t hash() const {
        return hashFields(isSigned, isValid, isApple, teamID, authority, identifier, codeDigest);
    }

    // The signer's name as shown to the user, derived from the authority: "Apple" for the
    // vendor's own code, nothing for store-signed code, else the organisation of a developer
    // certificate summary without its parenthesised team identifier.
    std::optional<std::string> vendor() const;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::CodeSignatureInfo);
