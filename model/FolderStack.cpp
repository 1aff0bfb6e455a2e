/*
 * Keeps a path of open folders from a base descriptor down to the deepest one, closing the
 * shallowest as the depth passes a limit. push() records each folder's status beside its
 * descriptor, and pop() returns to the parent, reopening it through ".." if it had been closed.
 * adoptTop() compares the reopened folder with the recorded status before accepting it. The open
 * descriptors always form one run at the deep end, starting at firstOpen_, so one index tells open
 * frames from closed ones.
 */
#include "model/FolderStack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/MountIdentity.h"

namespace sorvanto::FolderStack {

namespace {

using platform::Descriptor;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<NodeStatus> statusWith(int folder, const char* name, int flags) {
    struct statx info {};
    if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | platform::MountIdentity::kStatxMask, &info) != 0) {
        return std::nullopt;
    }
    NodeStatus status;
    status.mode = info.stx_mode;
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.inode = info.stx_ino;
    const auto mount = platform::MountIdentity::from(info);
    status.mount = mount ? mount->id : 0;
    // The mask tells whether the attribute is reported at all, so false means either "not a mount
    // root" or "unknown".
    status.mountRoot =
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return status;
}

std::function<void()>& beforeReopen() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

bool NodeStatus::isFolder() const { return S_ISDIR(mode); }

// Examining a path never mounts anything on it (an automount point is described as it is).
std::optional<NodeStatus> statusOf(int fd) {
    return statusWith(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
}

std::optional<NodeStatus> statusAt(int folder, const char* name) {
    return statusWith(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
}

bool sameMount(const NodeStatus& a, const NodeStatus& b) {
    if (a.device != b.device) return false;
    // An unknown mount id on either side leaves the device as the only evidence.
    return a.mount == 0 || b.mount == 0 || a.mount == b.mount;
}

bool sameObject(const NodeStatus& a, const NodeStatus& b) { return a.inode == b.inode && sameMount(a, b); }

bool isMountRootBelow(const NodeStatus& item, const NodeStatus& parent) {
    return item.mountRoot || !sameMount(item, parent);
}

std::optional<std::vector<std::string>> entryNames(int folder) {
    // closedir() closes the descriptor its stream owns, so the stream gets a duplicate and the
    // caller's stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return std::nullopt;
    }
    // The copy shares its position with the caller's descriptor: list from the start.
    ::rewinddir(stream);
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error; only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return names;
}

Stack::Stack(int base, std::size_t openLimit) : base_(base), openLimit_(openLimit < 1 ? 1 : openLimit) {}

int Stack::top() const { return frames_.empty() ? base_ : frames_.back().fd.get(); }

void Stack::push(Descriptor folder, const NodeStatus& status, std::string name) {
    // With a limit of 2, a third push gives openCount() 3 - 0, so frame 0 is closed and firstOpen_
    // becomes 1.
    frames_.push_back(Frame{std::move(folder), status, std::move(name)});
    while (openCount() > openLimit_) frames_[firstOpen_++].fd.reset();
}

// The stack must not be empty. The popped frame stays alive in a local, because its descriptor is
// what ".." is opened from.
Stack::Popped Stack::pop() {
    Popped popped;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    popped.name = std::move(frame.name);
    // After a lost climb firstOpen_ equals the old size; popping again would leave it one too high
    // and make the unsigned openCount() wrap.
    if (firstOpen_ > frames_.size()) firstOpen_ = frames_.size();
    if (frames_.empty() || frames_.back().fd) return popped;

    // The parent was closed on the way down: reach it through ".." of the folder just left and
    // accept it only as the folder that was entered.
    if (const auto& hook = beforeReopen()) hook();
    Descriptor reopened;
    if (frame.fd) reopened = Descriptor(::openat(frame.fd.get(), "..", kFolderFlags));
    popped.climb = reopened && adoptTop(std::move(reopened)) ? Climb::reopened : Climb::lost;
    return popped;
}

bool Stack::adoptTop(Descriptor folder) {
    if (frames_.empty() || !folder) return false;
    Frame& top = frames_.back();
    // The status comes from the open descriptor, so a later rename cannot change which folder was
    // checked.
    const auto status = statusOf(folder.get());
    if (!status || !status->isFolder() || !sameObject(*status, top.status)) return false;
    top.fd = std::move(folder);
    // Every frame below a closed one is closed too: the open ones are the deepest.
    firstOpen_ = frames_.size() - 1;
    return true;
}

void Stack::setBeforeReopenForTesting(std::function<void()> hook) { beforeReopen() = std::move(hook); }

}  // namespace sorvanto::FolderStack
