#include "platform/RootOnlyFolders.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace sorvanto::platform::RootOnlyFolders {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

struct AclFree {
    void operator()(void* acl) const { ::acl_free(acl); }
};

// Whether the access list of `path` lets an account other than root write it. The mode bits show
// only the owner, the mask (as the group bits) and others: a named user or group holds write only
// when its entry and the mask both have it. A file system without access lists has nothing more
// to say; any other failure to read the list counts as write granted.
bool aclGrantsOthersWrite(const std::string& path) {
    const std::unique_ptr<void, AclFree> acl(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!acl) return errno != ENOTSUP;
    acl_t list = static_cast<acl_t>(acl.get());
    bool maskWrites = true;
    bool namedWrites = false;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
        const int got = ::acl_get_entry(list, which, &entry);
        if (got < 0) return true;
        if (got == 0) break;
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0) return true;
        const int writes = ::acl_get_perm(permissions, ACL_WRITE);
        if (writes < 0) return true;
        if (tag == ACL_MASK) {
            maskWrites = writes == 1;
        } else if (tag == ACL_USER) {
            const auto* qualifier = static_cast<const uid_t*>(::acl_get_qualifier(entry));
            if (!qualifier) return true;
            const bool someoneElse = *qualifier != 0;
            ::acl_free(const_cast<uid_t*>(qualifier));
            if (writes == 1 && someoneElse) namedWrites = true;
        } else if (tag == ACL_GROUP || tag == ACL_GROUP_OBJ) {
            if (writes == 1) namedWrites = true;
        } else if (tag == ACL_OTHER && writes == 1) {
            return true;
        }
    }
    return namedWrites && maskWrites;
}

}  // namespace

bool othersCanChange(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return true;
    if (S_ISLNK(status.st_mode) || status.st_uid != 0) return true;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return aclGrantsOthersWrite(path);
}

ChangeProbe live() { return othersCanChange; }

bool closedFromFolderUp(const std::string& folder, const ChangeProbe& canChange) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved || resolved.get()[0] != '/') return false;
    std::string current = resolved.get();
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || canChange(current)) return false;
    // A folder can be renamed, and so replaced, by whoever may change the folder holding it; in a
    // folder with the sticky bit, only by the owner of either.
    while (current != "/") {
        const std::string parent = parentOf(current);
        struct stat above {};
        if (::lstat(parent.c_str(), &above) != 0 || !S_ISDIR(above.st_mode)) return false;
        if (canChange(parent) && ((above.st_mode & S_ISVTX) == 0 || above.st_uid != 0)) return false;
        current = parent;
    }
    return true;
}

}  // namespace sorvanto::platform::RootOnlyFolders
