#pragma once
// Classes of paths for the threat engine: places the system itself protects, places guarded
// for privacy, and the suspicious and concealed places where an unsigned program is reported.
// Paths are absolute texts compared byte for byte; `home` has no trailing slash. The fixed
// system places are read in the system's form of a path, so that a Mac-shaped tree the system
// paths point at is judged as that Mac (platform/SystemPaths.h).

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::ThreatPaths {

// The path as the system sees it: unchanged on the real system; inside the Mac-shaped tree the
// system paths point at, its form within that tree.
std::string systemForm(const std::string& path);

bool isSystemProtected(const std::string& path);
bool isPrivacyProtected(const std::string& path, const std::string& home);
std::vector<std::string> suspiciousRoots(const std::string& home);
bool isSuspiciousLocation(const std::string& path, const std::string& home);
bool isConcealedLocation(const std::string& path, const std::string& home);
// Where a translocated application really lies. This platform does not translocate
// applications and has no service that records where one came from, so every path answers
// nothing, as the platform does when its translocation functions are missing.
std::optional<std::string> originalPath(const std::string& translocated);

}  // namespace sorvanto::ThreatPaths
