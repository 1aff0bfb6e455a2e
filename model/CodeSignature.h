#pragma once
// Code-signing facts of code on disk, file digests and application-group entitlements. All
// operations are synchronous, safe from any thread, and never throw: a failure reads as the
// empty record, an absent digest or an empty set. The facts are kept in a process-wide cache
// that only `invalidate` empties; a fresh look also refreshes the cached answer.

#include "model/CodeSignatureInfo.h"

#include <optional>
#include <set>
#include <string>

namespace sorvanto::CodeSignature {

enum class Validation {
    // Executable, resources and nested code are validated.
    full,
    // Executable and signature only; resources are not validated.
    signatureOnly,
};

CodeSignatureInfo info(const std::string& path, bool useCache, Validation validation);

// The SHA-256 of a regular file as 64 lower-case hexadecimal digits. Absent for a final
// symbolic link, a directory, anything unreadable, or when the current task is cancelled.
std::optional<std::string> fileDigest(const std::string& path);

// The "com.apple.security.application-groups" entitlement of the code at the path.
std::set<std::string> applicationGroups(const std::string& path);

// Forgets the cached facts of a path under both validations.
void invalidate(const std::string& path);

}  // namespace sorvanto::CodeSignature
