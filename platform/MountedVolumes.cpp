/*
 * Turns mount records into the volumes a user would recognise, and answers path questions from the
 * same table. volumesIn first drops covered mounts, then filters by kind and by the folder shown,
 * puts "/" in front, removes repeated devices and only then fills in each volume. Labels come from
 * matching resolved device links, and removability from the sysfs entry of the device number. The
 * functions without a table argument take the current one from MountTable on each call; apart from
 * constant lists, nothing is kept between calls.
 */
#include "platform/MountedVolumes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

namespace sorvanto::platform::MountedVolumes {

namespace {

// `path` equals `folder` or lies below it.
bool equalsOrBelow(std::string_view path, std::string_view folder) {
    // The character after the prefix must be a slash, so "/usr" holds "/usr/lib" but not
    // "/usrdata". `folder` must come without a trailing slash.
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool hasOption(const std::string& options, std::string_view option) {
    // Commas around both sides make this a whole-word match: "ro" is found in "ro,nosuid" but not
    // in "rw,errors=remount-ro".
    return ("," + options + ",").find("," + std::string(option) + ",") != std::string::npos;
}

// A file system through which the kernel shows its own objects (processes, devices, control
// groups, ...): nothing in it is stored anywhere.
bool isKernelInterface(const Mount& mount) {
    static const std::set<std::string_view> kernelTypes{
        "proc",        "sysfs",    "devtmpfs",   "devfs", "devpts",   "cgroup",    "cgroup2",   "securityfs",
        "debugfs",     "tracefs",  "pstore",     "bpf",   "configfs", "fusectl",   "hugetlbfs", "mqueue",
        "binfmt_misc", "efivarfs", "rpc_pipefs", "nfsd",  "nsfs",     "selinuxfs",
    };
    return kernelTypes.count(mount.type) != 0;
}

enum class Kind { virtualFileSystem, local, network };

Kind kindOf(const Mount& mount) {
    static const std::set<std::string_view> network{
        "nfs",         "nfs4",        "cifs",      "smb3",        "smbfs",
        "ncpfs",       "afs",         "9p",        "ceph",        "glusterfs",
        "lustre",      "davfs",       "sshfs",     "fuse.sshfs",  "fuse.glusterfs",
        "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.cephfs",
    };
    static const std::set<std::string_view> storageLessTypes{
        "tmpfs", "ramfs", "rootfs", "overlay", "aufs", "squashfs", "autofs",
    };
    // The order of the tests matters: "fuse.sshfs" must be recognised as a network type here,
    // before the general "fuse." rule below would call it virtual for having no device.
    if (network.count(mount.type)) return Kind::network;
    if (isKernelInterface(mount) || storageLessTypes.count(mount.type)) return Kind::virtualFileSystem;
    const bool onDevice = mount.source.starts_with("/dev/");
    // FUSE helpers (portals, gvfs, lxcfs) have no device; a FUSE file system on a disk does.
    if (mount.type.starts_with("fuse.")) return onDevice ? Kind::local : Kind::virtualFileSystem;
    // A mount can have major 0 and still be stored on a disk: btrfs is caught by its "/dev/"
    // source, while zfs names a pool as its source and so has to be listed by type.
    if (onDevice || mount.major != 0 || mount.type == "zfs" || mount.type == "bcachefs") return Kind::local;
    return Kind::virtualFileSystem;
}

bool isBrowsable(const Mount& mount) {
    const std::string& path = mount.mountPoint;
    if (path == "/") return true;
    // Hiding is tested before showing, so a mount with both options stays hidden.
    if (hasOption(mount.options, "x-gvfs-hide") || hasOption(mount.superOptions, "x-gvfs-hide")) return false;
    // Any component that starts with a dot hides the mount, as in "/home/u/.cache/disk". This
    // comes before the "x-gvfs-show" test, so that option does not bring such a mount back.
    if (path.find("/.") != std::string::npos) return false;
    if (hasOption(mount.options, "x-gvfs-show") || hasOption(mount.superOptions, "x-gvfs-show")) return true;
    // Must stay ahead of the system trees, where "/run" would refuse it. The length test leaves
    // out "/run/media" itself: "/run/media/u" passes.
    if (equalsOrBelow(path, "/run/media") && path.size() > std::string_view("/run/media/").size()) return true;
    static constexpr std::array<std::string_view, 17> systemTrees{
        "/boot", "/efi", "/proc", "/sys",  "/dev", "/run",   "/var", "/usr",  "/snap",
        "/tmp",  "/etc", "/opt",  "/root", "/lib", "/lib64", "/bin", "/sbin",
    };
    for (const auto tree : systemTrees) {
        if (equalsOrBelow(path, tree)) return false;
    }
    for (const std::string_view exact : {"/home", "/srv", "/mnt", "/media"}) {
        // Only the folder itself is refused here; "/mnt/disk" goes on to be browsable.
        if (path == exact) return false;
    }
    return true;
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> realPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free. It gives null when a component of the path does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Device links name labels with "\xNN" escapes for bytes outside a safe set ("\x20" a space).
std::string unescapeLabel(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // An escape needs all four characters and two valid hex digits; anything less is copied as
        // it stands. For "\x20" the digits give 2 * 16 + 0 = 32, a space, and the index skips the
        // three characters after the backslash.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexValue(name[i + 2]) >= 0 &&
            hexValue(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3])));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // An empty file has no first line and gives nothing, the same as a file that cannot be opened.
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

}  // namespace

std::string devicesFolder() { return "/dev"; }

const std::vector<std::string>& removableMountRoots() {
    static const std::vector<std::string> roots{"/media", "/run/media", "/mnt"};
    return roots;
}

const std::vector<std::string>& kernelAndRuntimePlaces() {
    static const std::vector<std::string> places{"/proc", "/sys", devicesFolder(), "/run"};
    return places;
}

std::set<std::string> kernelAndRuntimeMountPoints(const std::vector<Mount>& mounts) {
    std::set<std::string> points(kernelAndRuntimePlaces().begin(), kernelAndRuntimePlaces().end());
    for (const auto& mount : mounts) {
        if (isKernelInterface(mount)) points.insert(mount.mountPoint);
    }
    return points;
}

std::set<std::string> kernelAndRuntimeMountPoints() { return kernelAndRuntimeMountPoints(*MountTable::current()); }

std::optional<std::string> labelOf(const std::string& source, const std::string& labelsFolder) {
    // Sources such as "tmpfs" or "server:/export" name no device path and have no label link to
    // look for.
    if (source.empty() || source.front() != '/') return std::nullopt;
    const auto device = realPath(source);
    if (!device) return std::nullopt;
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    std::unique_ptr<DIR, CloseFolder> folder(::opendir(labelsFolder.c_str()));
    if (!folder) return std::nullopt;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Both sides are resolved, so a source that is itself a link still matches. A dangling
        // label link resolves to nothing, which never equals the device found above.
        if (realPath(labelsFolder + "/" + name) == device) return unescapeLabel(name);
    }
    return std::nullopt;
}

std::optional<bool> isRemovable(const Mount& mount, const std::string& blockDevicesFolder) {
    unsigned major = mount.major;
    unsigned minor = mount.minor;
    struct stat node {};
    // The source's own device number is preferred: a btrfs mount carries an anonymous number with
    // major 0, while its "/dev/..." node gives the number sysfs knows.
    if (mount.source.starts_with("/") && ::stat(mount.source.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) {
        major = ::major(node.st_rdev);
        minor = ::minor(node.st_rdev);
    }
    if (major == 0) return std::nullopt;
    const auto device = realPath(blockDevicesFolder + "/" + std::to_string(major) + ":" + std::to_string(minor));
    if (!device) return std::nullopt;
    if (major == 7) return true;  // a loop device: a disk image, detached like an ejected disk
    if (device->find("/usb") != std::string::npos) return true;  // on a USB bus: ejectable
    std::string disk = *device;
    struct stat partition {};
    // A partition's sysfs folder has a "partition" file and lies inside its disk's folder, and the
    // "removable" file belongs to the disk. So ".../block/sda/sda1" is cut to ".../block/sda"; a
    // whole disk stays as it is.
    if (::stat((disk + "/partition").c_str(), &partition) == 0) disk = disk.substr(0, disk.rfind('/'));
    const auto removable = firstLine(disk + "/removable");
    if (!removable) return std::nullopt;
    return *removable == "1";
}

std::vector<MountedVolume> volumesIn(const std::vector<Mount>& mounts, const System& system) {
    // A later mount at the same point covers an earlier one: only the last one counts.
    std::vector<const Mount*> visible;
    for (const auto& mount : mounts) {
        // The pointers refer into `mounts`, which outlives them here. The covering mount takes its
        // own, later place in the order.
        std::erase_if(visible, [&](const Mount* earlier) { return earlier->mountPoint == mount.mountPoint; });
        visible.push_back(&mount);
    }
    std::vector<const Mount*> chosen;
    const Mount* root = nullptr;
    std::set<std::pair<unsigned, unsigned>> devices;
    for (const Mount* mount : visible) {
        // The root skips the filter below, so it is listed even when it is an overlay or a folder
        // inside a file system.
        if (mount->mountPoint == "/") {
            root = mount;
            continue;
        }
        if (kindOf(*mount) == Kind::virtualFileSystem || mount->root != "/") continue;
        chosen.push_back(mount);
    }
    // Being first also decides the duplicates: a device mounted at "/" and again at "/data" is
    // kept as "/".
    if (root) chosen.insert(chosen.begin(), root);
    std::vector<MountedVolume> volumes;
    for (const Mount* mount : chosen) {
        // The same device mounted again elsewhere is the same volume.
        if (mount->major != 0 && !devices.insert({mount->major, mount->minor}).second) continue;
        MountedVolume volume;
        volume.path = mount->mountPoint;
        volume.type = mount->type;
        volume.source = mount->source;
        volume.isRootFileSystem = mount->mountPoint == "/";
        volume.isLocal = kindOf(*mount) != Kind::network;
        volume.isBrowsable = isBrowsable(*mount);
        volume.isReadOnly = mount->isReadOnly();
        volume.isRemovable = isRemovable(*mount, system.blockDevicesFolder);
        if (auto label = labelOf(mount->source, system.labelsFolder); label && !label->empty()) {
            volume.name = *label;
        } else if (!volume.isRootFileSystem) {
            volume.name = lastComponent(volume.path);
        }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<MountedVolume> list() { return volumesIn(*MountTable::current()); }

bool isVolumeRoot(std::string_view path) {
    if (path.empty() || path == "/") return false;
    const auto table = MountTable::current();
    for (const auto& mount : *table) {
        // An exact text comparison: a path with a trailing slash matches no mount point.
        if (mount.mountPoint == path) return true;
    }
    return false;
}

}  // namespace sorvanto::platform::MountedVolumes
