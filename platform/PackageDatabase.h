#pragma once
// The system's record of installed packages: the dpkg database (var/lib/dpkg under the system
// paths' root). `status` holds one paragraph per package (name, state, architecture, version,
// installed size in KiB); `info/<package>.list` the paths a package installed, one a line;
// `info/<package>.md5sums` the MD5 of each of its regular files ("<32 hex>  <path without the
// leading slash>"). A multi-arch package's files are named "<name>:<arch>".
//
// Every path here is in the system's form (absolute, "/usr/bin/x"); the file itself is read at
// the system paths' resolution of it, so a test tree holding var/lib/dpkg stands for the system.
// Files are read whole but bounded, never through a final link, and never written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform {

class PackageDatabase {
public:
    struct Package {
        std::string name;                 // "firefox-esr"
        std::string architecture;         // "amd64", "all"
        std::string version;              // "115.6.0esr-1~deb12u1"
        std::int64_t installedBytes = 0;  // Installed-Size (KiB) × 1024; 0 when not given
        bool operator==(const Package&) const = default;
    };

    // The database of the folder `root` (the system root the database lies under: "/" or a test
    // tree holding var/lib/dpkg).
    explicit PackageDatabase(std::string root);
    // The database under the system paths' current root.
    static PackageDatabase current();

    // Whether the database exists (a system without dpkg has none: every answer is empty).
    bool exists() const;

    // The packages whose state is "install ok installed", in the order of the status file.
    std::vector<Package> installed() const;
    // One installed package by name ("name" or "name:arch"), or nothing.
    std::optional<Package> package(const std::string& name) const;
    // The paths the package lists (its .list file), in their order; empty when it lists none.
    std::vector<std::string> files(const std::string& name) const;

    // The package (as its info files name it: "name" or "name:arch") that lists `systemPath`,
    // or nothing. A path under a merged /usr is also found under its old place ("/usr/bin/x"
    // listed as "/bin/x" where /bin links to usr/bin, and the other way round).
    std::optional<std::string> owner(const std::string& systemPath) const;
    // The package that lists `systemPath` and records an MD5 for it equal to the MD5 of the
    // regular file there now; nothing for a file no package lists, one without a recorded digest
    // (a configuration file), a changed file, or one that cannot be read.
    std::optional<std::string> verifiedOwner(const std::string& systemPath) const;

    // The lower-case hexadecimal MD5 of a regular file, read without following a final link;
    // nothing when it cannot be read.
    static std::optional<std::string> fileMD5(const std::string& path);

    // How many path indexes this process has built so far (each reads every file list): an
    // index is built once per change of the database, however many threads ask at once.
    static std::size_t indexesBuilt();

    // The package manager's own command, run as root, that empties its cache of downloaded
    // packages (and the partial downloads beside them).
    static const std::vector<std::string>& cacheCleanCommand();
    // The folder of that cache, in the system's form ("/var/cache/apt/archives"): the downloaded
    // packages, with the partial downloads in its "partial" folder.
    static const std::string& downloadCacheFolder();

private:
    struct Index;
    std::shared_ptr<const Index> index() const;
    // `systemPath` and its other form under a merged /usr, as the package lists it, with the
    // package; nothing when no package lists either.
    std::optional<std::pair<std::string, std::string>> listed(const std::string& systemPath) const;

    std::string root_;
    std::string folder_;
};

}  // namespace sorvanto::platform
