#pragma once
// Installers as this platform ships them, beside the Mac's disk images and packages: Debian and
// RPM packages, AppImages, Flatpak bundles and references, snaps and self-extracting ".run"
// installers, named by their extension or by the type the shared MIME database gives it. For a
// Debian package, whether the package it installs is installed now (its control file's
// "Package:" field, looked up in the dpkg database).

#include <cstddef>
#include <optional>
#include <string>

#include "platform/PackageDatabase.h"

namespace sorvanto::InstallerPackages {

// Whether a lower-cased extension names an installer of this platform.
bool isInstallerExtension(const std::string& lowercasedExtension);

// What reading a Debian package may cost. A compressed control archive is small whatever it
// claims to hold, so the bytes it expands to are bounded apart from its own size: a stream of
// compressed runs can expand a few megabytes into hundreds of gigabytes before the control file.
struct Limits {
    std::size_t controlArchive = std::size_t{16} * 1024 * 1024;  // the control.tar.* member as stored
    std::size_t decompressed = std::size_t{64} * 1024 * 1024;    // its expanded bytes up to the control file's end
    std::size_t controlFile = std::size_t{1024} * 1024;          // the control file itself
};

// The "Package:" field of a Debian package's control file (control.tar.* inside the package's
// ar archive), or nothing for a file that is not such a package or whose reading goes past a
// limit. Never follows a final link nor waits on a pipe in the file's place. `expanded`, when
// given, gets the control archive's bytes decompressed.
std::optional<std::string> debianPackageName(const std::string& path, const Limits& limits = {},
                                             std::size_t* expanded = nullptr);

// The name of the installed package the Debian package at `path` installs, or nothing.
std::optional<std::string> installedDebianPackage(const std::string& path, const platform::PackageDatabase& database);

}  // namespace sorvanto::InstallerPackages
