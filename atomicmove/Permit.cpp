#include "atomicmove/Permit.h"

#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"

#include <fcntl.h>

namespace sorvanto::AtomicMove {

Descriptor OpenPermit(const nlohmann::json& path, uid_t uid, Attributes& attributes) {
    if (!CleanPath(path)) {
        Fail("cancelPermit", "A cancellation permit must have a canonical path.");
        return {};
    }
    const std::string& text = path.get_ref<const std::string&>();
    Descriptor permit;
    {
        Descriptor parent = OpenDirectory(ParentPath(text));
        if (!parent) return {};
        permit.reset(::openat(parent.get(), LeafName(text).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!permit) {
            Err("cancelPermit");
            return {};
        }
    }
    Attributes held;
    if (!StatDescriptor(permit.get(), held) || !held.isRegular() || held.owner != uid || held.linkCount != 1 ||
        (held.mode & 077) != 0 || held.size != 0) {
        Fail("cancelPermit", "The cancellation permit is missing or unsafe.");
        return {};
    }
    attributes = held;
    return permit;
}

bool CheckPermit(const std::optional<std::string>& path, int permit, const Attributes& saved) {
    if (!path) return true;
    Descriptor parent = OpenDirectory(ParentPath(*path));
    Attributes held, named;
    bool present = parent && StatDescriptor(permit, held) && held.linkCount == 1 && FullMatch(held, saved) &&
                   StatAt(parent.get(), LeafName(*path).c_str(), named) && FullMatch(named, held);
    if (!present) {
        Fail("cancelled", "The move was cancelled before the rename.");
        return false;
    }
    return true;
}

}  // namespace sorvanto::AtomicMove
