#pragma once
// The command-line interface of the package receipt stand-in, answering as the platform's
// package tool does for the installer's receipts:
//
//   pkgutil [--system-root DIR] [--volume DIR] --pkgs
//   pkgutil [--system-root DIR] [--volume DIR] --pkg-info-plist IDENTIFIER
//   pkgutil [--system-root DIR] [--volume DIR] --files IDENTIFIER
//
// --pkgs prints one package identifier per line. --pkg-info-plist prints an XML property list
// dictionary with "pkgid", "pkg-version", "install-location", "install-time", "volume" and
// "receipt-plist-version". --files prints the package's payload paths relative to its install
// location, one per line, folders included, without the leading "./".
//
// --volume names the volume whose receipts are read (default "/"). --system-root points the
// tool at a Mac-shaped tree, as the application's own option of that name does; it is taken
// from the arguments only, never from the environment. An identifier that is empty, begins with
// "-" or holds "/" is refused before any file is looked at. Exit status: 0 success, 1 an
// unknown package, a refused identifier or a receipt that cannot be read, 2 bad usage.

#include <ostream>
#include <string>
#include <vector>

namespace sorvanto::platform::receipts {

int runPkgutilCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace sorvanto::platform::receipts
