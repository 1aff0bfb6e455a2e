/*
 * Collects the Local Storage folders found below one Safari home: first three fixed places, then
 * those nested per site and origin under WebsiteData/Default. Every folder returned has passed the
 * access policy and is a real directory.
 */
#include "modules/privacy/SafariWebsiteData.h"

#include <sys/stat.h>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"

namespace sorvanto::SafariWebsiteData {

namespace {

// Uses lstat, so a symbolic link to a folder is refused, as is a path that cannot be examined.
bool isRealFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> localStorage(const std::string& safariHome) {
    const auto policy = AccessPolicy::current();
    // The policy is asked first, so a blocked path is not even examined with lstat.
    const auto readable = [&](const std::string& path) { return !policy->blocksAccess(path) && isRealFolder(path); };
    const std::string websiteData = safariHome + "/Library/Containers/com.apple.Safari/Data/Library/WebKit/WebsiteData";
    std::vector<std::string> result;
    for (const auto& candidate : {safariHome + "/Library/Safari/LocalStorage", websiteData + "/LocalStorage",
                                  safariHome + "/Library/WebKit/com.apple.Safari/WebsiteData/LocalStorage"}) {
        if (readable(candidate)) result.push_back(candidate);
    }
    // Two levels down, as in Default/a/b/LocalStorage.
    for (const auto& site : FileWalker::children(websiteData + "/Default")) {
        if (!readable(site)) continue;
        for (const auto& origin : FileWalker::children(site)) {
            const std::string storage = origin + "/LocalStorage";
            if (readable(storage)) result.push_back(storage);
        }
    }
    return result;
}

}  // namespace sorvanto::SafariWebsiteData
