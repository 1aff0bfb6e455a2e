// Fuzz target: files other programs of the desktop leave for the cleaning to read. The first
// byte chooses the reader:
//   0  a thumbnail: the text chunks of a PNG that name the picture it shows;
//   1  a message the mail client cached: the names of its attachments;
//   2  a Debian package: the name in the control file of its control archive (libarchive);
//   3  a Trash directory's cache of folder sizes, as removed entries are forgotten (the input's
//      parts, cut at 0x1E: the cache, then the removed names one a line).
// Nothing in the input may crash them.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/cleanup/DesktopCacheScanner.h"
#include "modules/cleanup/EvolutionMail.h"
#include "modules/clutter/InstallerPackages.h"
#include "platform/Trash.h"
#include "platform/fuzz/FuzzFiles.h"

namespace {

using namespace sorvanto;
using fuzzing::require;

std::string written(const char* name, std::string_view bytes) {
    const std::string path = fuzzing::scratchFolder() + "/" + name;
    fuzzing::writeFile(path, bytes);
    return path;
}

void readThumbnail(std::string_view bytes) {
    const auto keys = DesktopCacheScanner::thumbnailKeys(written("thumbnail.png", bytes));
    if (keys) (void)DesktopCacheScanner::isStaleThumbnail(*keys, fuzzing::scratchFolder() + "/home");
}

void readMessage(std::string_view bytes) {
    const auto names = EvolutionMail::attachmentNames(written("message", bytes));
    require(names.has_value());
    for (const auto& name : *names) require(!name.empty());
}

void readPackage(std::string_view bytes) {
    if (const auto name = InstallerPackages::debianPackageName(written("package.deb", bytes)))
        require(!name->empty() && name->find('/') == std::string::npos);
}

void forgetTrashEntries(std::string_view input) {
    const auto pieces = fuzzing::parts(input, 2);
    const std::string trash = fuzzing::scratchFolder() + "/Trash";
    fuzzing::makeFolders(trash + "/files");
    fuzzing::makeFolders(trash + "/info");
    fuzzing::writeFile(trash + "/directorysizes", pieces[0]);
    // Names of entries of files/, as the emptier hands them over: one path component each.
    std::vector<std::string> names;
    std::string_view rest = pieces[1];
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string name(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\0') == std::string::npos)
            names.push_back(name);
    }
    const int folder = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(folder >= 0);
    platform::Trash::forget(folder, names);
    ::close(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            readThumbnail(bytes);
            break;
        case 1:
            readMessage(bytes);
            break;
        case 2:
            readPackage(bytes);
            break;
        default:
            forgetTrashEntries(bytes);
            break;
    }
    return 0;
}
