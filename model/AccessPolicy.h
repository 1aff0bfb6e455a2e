#pragma once
// The questions about privacy-protected places and Full Disk Access that the file walker, scan
// access and the cloud lookups must ask before they list or read a path.
//
// The answers belong to the permissions subsystem, which sits above this one and may not be
// included from here. So this subsystem owns the slot and the permissions subsystem fills it:
// the application calls Permissions::install() (permissions/Permissions.h) at start-up, and
// tests that need the real answers call it too. Until something is installed nothing is
// blocked and Full Disk Access counts as held, which is what a system without privacy controls
// answers.

#include <functional>
#include <memory>
#include <string_view>

namespace sorvanto {

struct AccessPolicy {
    // True when listing the entries of this folder would be blocked.
    std::function<bool(std::string_view path)> blocksListing;
    // True when opening, reading or inspecting this item itself would be blocked.
    std::function<bool(std::string_view path)> blocksAccess;
    // The stored Full Disk Access answer, probing once when none is stored yet.
    std::function<bool()> fullDiskAccess;
    // A fresh Full Disk Access probe; it replaces the stored answer.
    std::function<bool()> probeFullDiskAccess;

    // The installed record (the permissive one before any install). Hot paths take it once per
    // operation and ask the copy.
    static std::shared_ptr<const AccessPolicy> current();
    // Replaces the process-wide record; empty members take the permissive answer.
    static void install(AccessPolicy policy);
    // Nothing blocked, Full Disk Access held.
    static AccessPolicy permissive();
};

}  // namespace sorvanto
