#pragma once
// What the system's package installer recorded on this machine, and the installed paths that
// the receipts attribute to installed applications.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

// One installed package.
struct PackageReceiptRecord {
    // The package identifier exactly as the package list gives it.
    std::string packageID;
    // The receipt's install location as stored (it may lack the leading "/").
    std::string installLocation;
    // The receipt's volume as stored (normally "/").
    std::string volume;
    // The payload entries, relative to the install location, in listed order.
    std::vector<std::string> relativePaths;

    bool operator==(const PackageReceiptRecord&) const = default;
    std::size_t hash() const { return hashFields(packageID, installLocation, volume, relativePaths); }
};

// One capture of every receipt.
struct PackageReceiptSnapshot {
    // The packages read, in the order of the package list.
    std::vector<PackageReceiptRecord> records;
    // One text per package that could not be read, in list order, or the single text saying the
    // list itself could not be read. Any issue keeps every installer payload.
    std::vector<std::string> issues;

    bool operator==(const PackageReceiptSnapshot&) const = default;
};

// One payload path (or application bundle) that receipts attribute to installed applications.
struct PackageReceiptCandidate {
    // Normalised absolute path; inside an application bundle, the outermost bundle.
    std::string path;
    // The bundle paths of the installed applications the claiming packages install; never empty.
    std::set<std::string> owners;
    // The packages whose payload contains the path; never empty.
    std::set<std::string> packageIDs;
    // The longest supported root the path lies strictly below, normalised.
    std::string allowedRoot;
    // The same text as `path`.
    std::string canonicalPath;
    // Keep reason, ending in " — kept"; none when the path may be removed.
    std::optional<std::string> protectionReason;

    bool operator==(const PackageReceiptCandidate&) const = default;
    std::size_t hash() const {
        return hashFields(path, owners, packageIDs, allowedRoot, canonicalPath, protectionReason);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::PackageReceiptRecord);
SORVANTO_STD_HASH(sorvanto::PackageReceiptCandidate);
