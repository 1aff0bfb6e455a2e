#pragma once
// What the code signature of a file or bundle says, as the threat engine sees it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/Hashing.h"

namespace sorvanto {

struct ThreatSigningFacts {
    // Ad hoc signed, carries certificates, or has at least one code hash.
    bool hasCode = false;
    // Carries at least one certificate.
    bool isSigned = false;
    // The ad hoc bit (0x2) of the signature flags.
    bool isAdhoc = false;
    // The validity check answered 0.
    bool isValid = false;
    // Satisfies "anchor apple".
    bool isApple = false;
    // Signed with a non-zero platform identifier.
    bool isPlatformBinary = false;
    // The validity status is a revoked-certificate status.
    bool revoked = false;
    // The validity status is the revoked-notarization status.
    bool notarizationRevoked = false;
    // The status of the validity check; 0 also when no code object could be made.
    std::int32_t status = 0;
    std::optional<std::string> teamID;
    std::optional<std::string> identifier;
    // Code-directory hashes, each the first 20 bytes in lower-case hexadecimal.
    std::set<std::string> codeHashes;
    // The notarization check's answer; absent when it was not made.
    std::optional<bool> notarized;

    // A file with no embedded signature is checked here against the system's record of
    // installed packages instead: `notMade` where there is no such record (or the file is not a
    // regular one), `notListed` when no installed package lists it, `unverified` when one lists it
    // but records no digest its contents match (a changed file, or one without a recorded digest),
    // `verified` when its contents match the package's record.
    enum class PackageCheck { notMade, notListed, unverified, verified };
    PackageCheck packageCheck = PackageCheck::notMade;
    // The package that lists the file (unverified or verified), by name without architecture.
    std::optional<std::string> package;

    bool operator==(const ThreatSigningFacts&) const = default;
    std::size_t hash() const {
        return hashFields(hasCode, isSigned, isAdhoc, isValid, isApple, isPlatformBinary, revoked, notarizationRevoked,
                          status, teamID, identifier, codeHashes, notarized, static_cast<int>(packageCheck), package);
    }

    // The one-line localised status text: what was checked and what it found.
    std::string summary() const;
    // What a program with these facts is called where it counts as unsigned: "Unsigned program",
    // or what the package check found of it.
    std::string unsignedProgram() const;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::ThreatSigningFacts);
