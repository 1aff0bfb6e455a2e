#pragma once
// The process's mount table, as /proc/self/mountinfo gives it: one record per mount, with the
// escaped fields ("\040" for a space, "\011", "\012", "\134") decoded to the bytes they stand for.
//
// The live table is read once and read again only when the kernel reports that a mount or an
// unmount happened (mountinfo polls with a priority event then), so asking for it on every
// path check costs one poll(2). Tests put a table of their own in its place for a scope.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform {

struct Mount {
    unsigned major = 0;        // the device number of the mounted file system (0 for virtual
    unsigned minor = 0;        // ones and for several device-less ones)
    std::string root;          // the folder of the file system shown here: "/" for a whole file
                               // system, a folder inside it for a bind mount of that folder
    std::string mountPoint;    // where it is mounted, relative to the process's root
    std::string options;       // per-mount options ("rw,nosuid,relatime")
    std::string type;          // the file-system type ("ext4", "fuse.sshfs")
    std::string source;        // the mount source ("/dev/sdb1", "server:/export", "tmpfs")
    std::string superOptions;  // the file system's own options

    // Mounted read-only: "ro" among the per-mount or the file system's options.
    bool isReadOnly() const;
    bool operator==(const Mount&) const = default;
};

namespace MountTable {

// The mounts of a mountinfo text, in its order. A line that is not a mount record is skipped;
// nothing when no line is one (an empty or foreign text).
std::optional<std::vector<Mount>> parse(std::string_view text);

// The live table (or the one a TableOverride put in its place); empty when it cannot be read.
std::shared_ptr<const std::vector<Mount>> current();

// The mount that holds `path` (absolute, without links): the deepest mount point that equals
// the path or lies above it; of equal ones the later, which covers the earlier. Nothing when
// no mount holds it.
const Mount* holding(const std::vector<Mount>& mounts, std::string_view path);

// While it lives, current() answers the table of `text` (nothing when the text is no table)
// instead of the live one. For tests; one at a time.
class TableOverride {
public:
    explicit TableOverride(std::string_view text);
    ~TableOverride();
    TableOverride(const TableOverride&) = delete;
    TableOverride& operator=(const TableOverride&) = delete;
};

}  // namespace MountTable
}  // namespace sorvanto::platform
