#pragma once
// Writes a dpkg database under a system root for tests: the status paragraph of each package,
// its list of files and the MD5 of each regular file it installs (platform/PackageDatabase.h
// reads them). Files are written at their place under the root; what a test changes afterwards
// no longer matches its recorded digest.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanto::testsupport {

class PackageDatabaseBuilder {
public:
    struct File {
        std::string systemPath;  // "/usr/bin/hello"
        std::string contents;
        unsigned mode = 0755;
    };

    // `root` is the system root ("/tmp/x" for a test tree); the database goes to var/lib/dpkg.
    explicit PackageDatabaseBuilder(std::string root);

    // Adds an installed package that lists and records `files` (written under the root), and
    // returns the full paths of those files. `infoName` names its info files ("" for the name).
    std::vector<std::string> add(const std::string& name, const std::string& version, const std::vector<File>& files,
                                 std::int64_t installedKiB = 1, const std::string& architecture = "amd64",
                                 const std::string& infoName = "");

private:
    void writeStatus() const;
    std::string root_;
    std::string status_;
};

}  // namespace sorvanto::testsupport
