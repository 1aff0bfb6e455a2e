#pragma once
// Walking down a tree through folder descriptors with a bounded number of them open, at any
// depth, and what identifies a folder on the way: its device, inode and mount.
//
// A descent that keeps one descriptor per level fails once a tree is deeper than the open-file
// limit. The stack keeps only the deepest folders open; an ancestor whose descriptor was closed
// is reopened, when the walk climbs back to it, through ".." of the folder below it (never by
// name or path, so a folder swapped for a link on the way is never followed) and is accepted
// only when it is still the very folder that was entered (same device, inode and mount). When it
// is not (the folder below was moved away, or its parent replaced), the climb is lost and the
// caller must stop: nothing above can be reached as it was.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Descriptor.h"

namespace sorvanto::FolderStack {

// What identifies a file system object and the mount it is reached through.
struct NodeStatus {
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // The mount's id where the kernel reports it (platform/MountIdentity.h); 0 when unknown.
    std::uint64_t mount = 0;
    // The object is the root of a mount, where the kernel reports it (STATX_ATTR_MOUNT_ROOT).
    bool mountRoot = false;

    bool isFolder() const;
};

// The status of an open descriptor; nothing on failure (errno set).
std::optional<NodeStatus> statusOf(int fd);
// The status of `name` inside the folder `folder` (or a path with AT_FDCWD), a link not
// followed; nothing on failure (errno set).
std::optional<NodeStatus> statusAt(int folder, const char* name);

// Same device, and the same mount where both mounts are known: a bind mount of a folder of the
// same file system has the device but not the mount.
bool sameMount(const NodeStatus& a, const NodeStatus& b);
// The same object reached through the same mount.
bool sameObject(const NodeStatus& a, const NodeStatus& b);
// `item` is the root of a mount below `parent` (its parent folder): another device or mount, or
// a root the kernel says is one. Nothing below a mount root belongs to the tree above it.
bool isMountRootBelow(const NodeStatus& item, const NodeStatus& parent);

// The names in a folder, in the order the system lists them ("." and ".." left out); nothing on
// a read error (errno set). The listing starts from the folder's beginning and
// moves the position the descriptor shares with it.
std::optional<std::vector<std::string>> entryNames(int folder);

class Stack {
public:
    // How many folder descriptors are kept open at most by default.
    static constexpr std::size_t kDefaultOpenLimit = 16;

    // `base` is the folder the first pushed folder lies in; it stays the caller's and must stay
    // open (or be -1 when nothing lies above the first folder).
    explicit Stack(int base, std::size_t openLimit = kDefaultOpenLimit);
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    bool empty() const { return frames_.empty(); }
    std::size_t size() const { return frames_.size(); }
    // The deepest folder's descriptor (open unless a climb was lost), or the base when the stack
    // is empty.
    int top() const;
    // The deepest folder's status.
    const NodeStatus& topStatus() const { return frames_.back().status; }

    // Makes `folder` (opened inside top(), with the status it was opened with) the deepest
    // folder. The shallowest open folder is closed when more than the limit would be open.
    void push(platform::Descriptor folder, const NodeStatus& status, std::string name);

    enum class Climb {
        stayedOpen,  // the parent's descriptor had stayed open
        reopened,    // the parent was reopened through ".." and is the folder it was
        lost,        // the parent could not be reopened as the folder it was: top() is -1 until
                     // adoptTop() gives it back, and nothing above it can be climbed to
    };
    struct Popped {
        Climb climb = Climb::stayedOpen;
        std::string name;  // the popped folder's name inside its parent
    };
    // Leaves the deepest folder; afterwards top() is its parent again.
    Popped pop();

    // After a lost climb: takes `folder` as the deepest folder's descriptor when it is the very
    // folder that was entered (same device, inode and mount); false, leaving it closed, if not.
    bool adoptTop(platform::Descriptor folder);

    // How many descriptors the stack holds open now.
    std::size_t openCount() const { return frames_.size() - firstOpen_; }

    // Tests: called just before an ancestor is reopened through "..", to change the tree at the
    // worst moment. Not thread-safe; reset with an empty function.
    static void setBeforeReopenForTesting(std::function<void()> hook);

private:
    struct Frame {
        platform::Descriptor fd;
        NodeStatus status;
        std::string name;
    };
    int base_;
    std::size_t openLimit_;
    std::size_t firstOpen_ = 0;  // frames from here on hold open descriptors
    std::vector<Frame> frames_;
};

}  // namespace sorvanto::FolderStack
