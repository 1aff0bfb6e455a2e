#pragma once
// Installers as this platform ships them, beside the Mac's disk images and packages: Debian and
// RPM packages, AppImages, Flatpak bundles and references, snaps and self-extracting ".run"
// installers, named by their extension or by the type the shared MIME database gives it. For a
// Debian package, whether the package it installs is installed now (its control file's
// "Package:" field, looked up in the dpkg database).

#include <optional>
#include <string>

#include "platform/PackageDatabase.h"

namespace sorvanto::InstallerPackages {

// Whether a lower-cased extension names an installer of this platform.
bool isInstallerExtension(const std::string& lowercasedExtension);

// The "Package:" field of a Debian package's control file (control.tar.* inside the package's
// ar archive), or nothing for a file that is not such a package. Reads at most a bounded
// amount of the file and never follows a final link.
std::optional<std::string> debianPackageName(const std::string& path);

// The name of the installed package the Debian package at `path` installs, or nothing.
std::optional<std::string> installedDebianPackage(const std::string& path, const platform::PackageDatabase& database);

}  // namespace sorvanto::InstallerPackages
