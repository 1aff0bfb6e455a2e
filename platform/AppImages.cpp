/*
 * Ties the executables of running processes to the AppImage files they come from, given a mount
 * table and a list of paths. A mount is recognised by its folder name, its file system name is
 * matched against the executables' file names, and isAppImage confirms a match by reading the
 * file's header. Running::of does this once and stores the pairs of mount point and image; the
 * member queries then compare stored strings and open no files.
 */
#include "platform/AppImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>

#include "platform/Descriptor.h"

namespace sorvanto::platform::AppImages {

namespace {

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The character after the folder must be a slash, so "/tmp/.mount_ab/x" is not below
// "/tmp/.mount_a", and a folder is not below itself. The root needs its own case because its slash
// is already part of the folder's text.
bool isBelow(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// The file name the mount's file system carries: "fuse.<name>", else the source's last
// component for a plain "fuse" mount.
std::optional<std::string> imageName(const Mount& mount) {
    constexpr std::string_view kPrefix = "fuse.";
    if (mount.type.size() > kPrefix.size() && std::string_view(mount.type).substr(0, kPrefix.size()) == kPrefix) {
        return mount.type.substr(kPrefix.size());
    }
    if (mount.type == "fuse" && !mount.source.empty()) return std::string(lastComponent(mount.source));
    return std::nullopt;
}

bool isAppImageMount(const Mount& mount) { return lastComponent(mount.mountPoint).substr(0, 7) == ".mount_"; }

}  // namespace

bool isAppImage(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe. The type is then checked on
    // the descriptor, so the file tested is the same one whose header is read.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::array<unsigned char, 11> header{};
    if (::pread(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return false;
    return header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' && header[8] == 'A' &&
           header[9] == 'I' && header[10] == 2;
}

std::optional<std::string> imageHolding(const std::string& path, const std::vector<Mount>& mounts,
                                        const std::vector<std::string>& executables) {
    const Mount* mount = MountTable::holding(mounts, path);
    if (mount == nullptr || !isBelow(path, mount->mountPoint)) return std::nullopt;
    if (!isAppImageMount(*mount)) return std::nullopt;
    const auto name = imageName(*mount);
    if (!name || name->empty()) return std::nullopt;
    std::set<std::string> candidates;
    for (const auto& executable : executables) {
        // An executable inside the mount is passed over even if its name matches, because the
        // image file has to lie outside the mount it serves. Names are compared first, which
        // spares opening the files of unrelated processes.
        if (lastComponent(executable) != *name || isBelow(executable, mount->mountPoint)) continue;
        // A path already accepted is not opened again when several processes share it.
        if (candidates.count(executable) || isAppImage(executable)) candidates.insert(executable);
    }
    if (candidates.size() != 1) return std::nullopt;
    return *candidates.begin();
}

std::optional<std::string> integratedEntryName(const std::string& desktopID) {
    const std::string plain = "appimagekit-";
    if (desktopID.rfind(plain, 0) == 0 && desktopID.size() > plain.size()) return desktopID.substr(plain.size());
    const std::string hashed = "appimagekit_";
    if (desktopID.rfind(hashed, 0) != 0) return std::nullopt;
    // The first dash after the prefix ends the hash, so later dashes stay in the name:
    // "appimagekit_0af3-Foo-Bar" gives "Foo-Bar". An empty hash or an empty name gives nothing.
    const auto dash = desktopID.find('-', hashed.size());
    if (dash == std::string::npos || dash == hashed.size() || dash + 1 == desktopID.size()) return std::nullopt;
    for (std::size_t i = hashed.size(); i < dash; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(desktopID[i]))) return std::nullopt;
    }
    return desktopID.substr(dash + 1);
}

std::string withoutDeletedMark(const std::string& executable) {
    constexpr std::string_view kMark = " (deleted)";
    if (executable.size() > kMark.size() &&
        std::string_view(executable).substr(executable.size() - kMark.size()) == kMark) {
        return executable.substr(0, executable.size() - kMark.size());
    }
    return executable;
}

// The mark is dropped from the executable alone; image is compared as given and has to come
// without it.
bool isRuntime(const std::string& executable, const std::string& image) {
    return !image.empty() && withoutDeletedMark(executable) == image;
}

bool anyMounted(const std::vector<Mount>& mounts) { return std::any_of(mounts.begin(), mounts.end(), isAppImageMount); }

Running Running::of(const std::vector<Mount>& mounts, const std::vector<std::string>& executables) {
    Running running;
    std::vector<std::string> plain;
    plain.reserve(executables.size());
    for (const auto& executable : executables) plain.push_back(withoutDeletedMark(executable));
    std::set<std::string> seen;
    for (const auto& mount : mounts) {
        // A mount point listed more than once is handled once, which keeps the mount points in
        // mounts_ distinct.
        if (!isAppImageMount(mount) || !seen.insert(mount.mountPoint).second) continue;
        // Asked for the mount point's own child, so the mount that holds it is this one unless
        // a later mount covers it.
        if (auto image = AppImages::imageHolding(mount.mountPoint + "/AppRun", mounts, plain)) {
            running.mounts_.emplace_back(mount.mountPoint, std::move(*image));
        }
    }
    // Needs mounts_ complete, since the member imageHolding searches it. A runtime's own
    // executable lies outside its mount and so does not make its image busy; a program inside the
    // mount does. The set leaves each image in the list once.
    std::set<std::string> busy;
    for (const auto& executable : plain) {
        if (auto image = running.imageHolding(executable)) busy.insert(std::move(*image));
    }
    running.busyImages_.assign(busy.begin(), busy.end());
    return running;
}

std::optional<std::string> Running::imageHolding(const std::string& executable) const {
    const std::string plain = withoutDeletedMark(executable);
    // The deepest mount point above the path: an AppImage run from inside another one's mount.
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& entry : mounts_) {
        if (!isBelow(plain, entry.first)) continue;
        if (best == nullptr || entry.first.size() > best->first.size()) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return best->second;
}

std::optional<std::string> Running::imageOf(const std::string& executable) const {
    // The enclosing mount is asked first, so the runtime of an AppImage stored inside another
    // one's mount is attributed to the outer image. Only an executable outside the known mounts is
    // compared with the image files themselves.
    if (auto image = imageHolding(executable)) return image;
    for (const auto& entry : mounts_) {
        if (isRuntime(executable, entry.second)) return entry.second;
    }
    return std::nullopt;
}

// An image whose mount has no listed process running from it is absent from busyImages_, so its
// runtime gives false here even though imageOf still finds the image.
bool Running::servesRunningProgram(const std::string& executable) const {
    return std::any_of(busyImages_.begin(), busyImages_.end(),
                       [&](const std::string& image) { return isRuntime(executable, image); });
}

}  // namespace sorvanto::platform::AppImages
