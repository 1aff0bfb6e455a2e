#pragma once
// Code-signing validation of code on disk, as the ownership proof needs it: the code at a
// path (an application bundle or a single signed file) validates with every architecture and
// nested code checked strictly, satisfies an optional requirement, and optionally carries an
// expected code-directory hash (its unique identifier, lower-case hex).

#include <optional>
#include <string>

namespace sorvanto::AtomicMove {

// Records "ownerProof", "The frozen application or helper code signature no longer matches."
// on any failure.
bool StaticCode(const std::string& path, const std::optional<std::string>& requirement,
                const std::optional<std::string>& expectedUnique);

}  // namespace sorvanto::AtomicMove
