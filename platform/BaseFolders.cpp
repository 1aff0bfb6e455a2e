#include "platform/BaseFolders.h"

#include <cstdlib>

#include "platform/PathText.h"
#include "platform/UserHome.h"

namespace sorvanto::platform {

namespace BaseFoldersDetail {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool sameFolder(const std::string& a, const std::string& b) {
    return PathText::resolvingSymlinks(withoutTrailingSlashes(a)) ==
           PathText::resolvingSymlinks(withoutTrailingSlashes(b));
}

}  // namespace BaseFoldersDetail

BaseFolders BaseFolders::defaults(const std::string& home) {
    const std::string base = BaseFoldersDetail::withoutTrailingSlashes(home);
    return BaseFolders{base + "/.config", base + "/.local/share", base + "/.local/state", base + "/.cache"};
}

BaseFolders BaseFolders::of(const std::string& home) {
    return of(home, accountHome().value_or(""), [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    });
}

}  // namespace sorvanto::platform
