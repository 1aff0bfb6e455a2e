#pragma once
// The volumes mounted on this system, as a user and a file manager see them: the root file
// system and every other mounted real file system, read from the mount table
// (platform/MountTable.h), named by their labels (/dev/disk/by-label) and told removable from
// the block devices' own word (/sys/dev/block/MAJ:MIN, /sys/block/*/removable).
//
// What counts as a volume:
// - "/" always (whatever its type: an overlay in a container is still the start-up volume);
// - a local file system on a device (ext4, xfs, btrfs, vfat, exfat, ntfs, fuseblk, zfs, ...) or
//   a network file system (nfs, cifs, sshfs, ...); virtual file systems (proc, sysfs, tmpfs,
//   cgroup, overlay, squashfs, fuse helpers without a device, ...) are not volumes;
// - mounted at its own top: a bind mount of a folder inside a file system shows that folder
//   again and is left out, as is a second mount of a device already listed;
// - a later mount at the same mount point covers the earlier one, which is left out.
//
// A volume is browsable (a file manager would show it) unless its mount point, or a folder on
// the way to it, is hidden (a name starting with "."), its options say "x-gvfs-hide", or it is
// one of the system's own places: /boot, /efi, /proc, /sys, /dev, /run (but /run/media), /var,
// /usr, /snap, /tmp, /etc, /opt, /root, /lib*, /bin, /sbin and anything below them, or exactly
// /home, /srv, /mnt or /media. "x-gvfs-show" makes any of them browsable.
//
// Removable or ejectable: the device's disk says removable ("1"), or it sits on a USB bus, or
// it is a loop device (a disk image). Unknown when sysfs has no entry for the device.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MountTable.h"

namespace sorvanto::platform {

struct MountedVolume {
    std::string path;    // the mount point
    std::string name;    // the label, else the mount point's last component; "" for an
                         // unlabelled "/"
    std::string type;    // the file-system type
    std::string source;  // the mount source
    bool isRootFileSystem = false;
    bool isLocal = false;
    bool isBrowsable = false;
    bool isReadOnly = false;
    std::optional<bool> isRemovable;  // removable or ejectable; nothing when the system does not say
    bool operator==(const MountedVolume&) const = default;
};

namespace MountedVolumes {

// Where the listing reads labels and devices; tests point these at trees of their own.
struct System {
    std::string labelsFolder = "/dev/disk/by-label";
    std::string blockDevicesFolder = "/sys/dev/block";
};

// The volumes of a mount table, in its order with "/" first.
std::vector<MountedVolume> volumesIn(const std::vector<Mount>& mounts, const System& system = {});

// The volumes of the live mount table.
std::vector<MountedVolume> list();

// Whether `path` (absolute, links resolved) is a volume root: the mount point of any mount in
// the live table other than "/". Bind mounts and virtual file systems count too: removing what
// lies at a mount point removes the contents of whatever is mounted there.
bool isVolumeRoot(std::string_view path);

// Where the system keeps its device files ("/dev").
std::string devicesFolder();

// The folders below which this system mounts removable volumes, in the system's form and without
// a trailing slash: the desktop's per-user folder (/run/media/<user>), the older shared one
// (/media, also where a hand mounts a disk) and the administrator's (/mnt). A volume mounted below
// one of them is browsable; the folder itself is not a volume.
const std::vector<std::string>& removableMountRoots();

// The places where the system mounts the kernel's file systems and keeps its running state, as
// a rule: the processes (/proc), the kernel's objects (/sys), the device files (/dev) and the
// runtime folder (/run).
const std::vector<std::string>& kernelAndRuntimePlaces();

// The mount points that hold the kernel's or the running system's own files rather than stored
// ones: the places above, mounted or not (a container, or a table that cannot be read, still
// has them), and every mount point of `mounts` whose file system is one of the kernel's
// interfaces (proc, sysfs, devtmpfs, devpts, cgroup, securityfs, debugfs, configfs, ...). A
// memory file system elsewhere (a tmpfs /tmp) holds the user's files and is not one of them.
std::set<std::string> kernelAndRuntimeMountPoints(const std::vector<Mount>& mounts);
// The same for the live mount table.
std::set<std::string> kernelAndRuntimeMountPoints();

// The label of a mount source from the links in `labelsFolder` (their "\x20" escapes decoded),
// nothing when none names the same device.
std::optional<std::string> labelOf(const std::string& source, const std::string& labelsFolder);

// Whether the block device of `mount` is removable or ejectable, from `blockDevicesFolder`
// (the system's /sys/dev/block); nothing when it has no entry for the device.
std::optional<bool> isRemovable(const Mount& mount, const std::string& blockDevicesFolder);

}  // namespace MountedVolumes
}  // namespace sorvanto::platform
