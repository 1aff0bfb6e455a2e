// Fuzz target: the dpkg database. The input's parts (cut at 0x1E) are the status file, one
// package's list of paths and its digests; every question the database answers is asked of
// them, for the packages the status names and the paths the list names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PackageDatabase.h"
#include "platform/fuzz/FuzzFiles.h"

namespace {

using namespace sorvanto;
using fuzzing::require;

const std::string& root() {
    static const std::string folder = [] {
        const std::string made = fuzzing::scratchFolder() + "/system";
        fuzzing::makeFolders(made + "/var/lib/dpkg/info");
        fuzzing::makeFolders(made + "/usr/bin");
        fuzzing::writeFile(made + "/usr/bin/tool", "#!/bin/sh\n");
        // A merged /usr, where a path is also found under its old place.
        require(::symlink("usr/bin", (made + "/bin").c_str()) == 0);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzzing::parts(std::string_view(reinterpret_cast<const char*>(data), size), 3);
    const std::string dpkg = root() + "/var/lib/dpkg";
    fuzzing::writeFile(dpkg + "/status", pieces[0]);
    fuzzing::writeFile(dpkg + "/info/tool.list", pieces[1]);
    fuzzing::writeFile(dpkg + "/info/tool.md5sums", pieces[2]);

    const platform::PackageDatabase database(root());
    require(database.exists());
    for (const auto& package : database.installed()) {
        require(!package.name.empty() && package.installedBytes >= 0);
        (void)database.package(package.name);
        (void)database.package(package.name + ":" + package.architecture);
        (void)database.files(package.name);
    }
    for (const auto& path : database.files("tool")) {
        require(!path.empty() && path.front() == '/');
        (void)database.owner(path);
    }
    (void)database.owner("/usr/bin/tool");
    (void)database.owner("/bin/tool");
    (void)database.verifiedOwner("/usr/bin/tool");
    return 0;
}
