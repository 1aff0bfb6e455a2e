#include "tests/support/FakeMac.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/FileFlags.h"

namespace sorvanto::testing {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error = errno) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) fail("not a folder:", path, ENOTDIR);
        return;
    }
    const std::string parent = parentOf(path);
    if (parent != path) makeFolders(parent, 0755);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail("cannot create folder", path);
    if (::chmod(path.c_str(), mode) != 0) fail("cannot set mode of", path);
}

// Flags through the file's descriptor; links cannot carry them.
int openForFlags(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

bool clearLockFlags(int dirfd, const char* name) {
    const auto flags = FileFlags::read(dirfd, name);
    if (!flags || !(*flags & (FileFlags::kUserImmutable | FileFlags::kUserAppend))) return false;
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool changed = FileFlags::write(fd, 0);
    ::close(fd);
    return changed;
}

void removeAt(int dirfd, const char* name) {
    struct stat status{};
    if (::fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        // A locked folder keeps its entries: unlock it before emptying it.
        clearLockFlags(dirfd, name);
        if ((status.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(dirfd, name, status.st_mode | S_IRWXU, 0);
        const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
            } else {
                std::vector<std::string> names;
                while (dirent* entry = ::readdir(dir)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                        names.emplace_back(entry->d_name);
                    }
                }
                for (const auto& child : names) removeAt(::dirfd(dir), child.c_str());
                ::closedir(dir);
            }
        }
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno == EPERM && clearLockFlags(dirfd, name)) {
            ::unlinkat(dirfd, name, AT_REMOVEDIR);
        }
        return;
    }
    if (::unlinkat(dirfd, name, 0) != 0 && errno == EPERM && clearLockFlags(dirfd, name)) ::unlinkat(dirfd, name, 0);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string createFile(const std::string& path, std::string_view contents, mode_t mode) {
    makeFolders(parentOf(path), 0755);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create file", path);
    writeAll(fd, contents.data(), contents.size(), path);
    ::fchmod(fd, mode);
    ::close(fd);
    return path;
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) fail("cannot create temporary folder", pattern);
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() { removeTree(path_); }

std::string TemporaryFolder::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void removeTree(const std::string& path) {
    const std::string parent = parentOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    const int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    removeAt(dirfd, name.c_str());
    ::close(dirfd);
}

FakeMac::FakeMac() : FakeMac(Options{}) {}

FakeMac::FakeMac(Options options) : folder_("fakemac") {
    home_ = folder_.path() + "/Users/" + options.user;
    for (const char* path : {"/Applications", "/Applications/Utilities", "/Library/Caches", "/Library/Logs",
                             "/Library/Preferences", "/Library/Application Support", "/Library/LaunchAgents",
                             "/Library/LaunchDaemons", "/Library/PrivilegedHelperTools", "/System/Library",
                             "/System/Applications", "/Users/Shared", "/Volumes", "/private/var/log",
                             "/private/var/folders", "/private/var/db", "/private/tmp", "/private/etc", "/usr/bin"}) {
        folder(system(path));
    }
    ::chmod(system("/private/tmp").c_str(), 01777);
    symlink("private/var", system("/var"));
    symlink("private/tmp", system("/tmp"));
    symlink("private/etc", system("/etc"));
    for (const char* path : {"Library/Caches", "Library/Logs", "Library/Preferences", "Library/Application Support",
                             "Library/Containers", "Library/Group Containers", "Library/LaunchAgents", "Desktop",
                             "Documents", "Downloads", "Applications", ".Trash"}) {
        folder(inHome(path));
    }
    ::chmod(inHome(".Trash").c_str(), 0700);
}

std::string FakeMac::system(std::string_view absolute) const {
    if (absolute.empty() || absolute.front() != '/') throw std::invalid_argument("a system path is absolute");
    if (absolute == "/") return root();
    return root() + std::string(absolute);
}

std::string FakeMac::inHome(std::string_view relative) const {
    if (relative.empty()) return home_;
    return home_ + "/" + std::string(relative);
}

std::string FakeMac::folder(const std::string& path, mode_t mode) const {
    makeFolders(path, mode);
    return path;
}

std::string FakeMac::file(const std::string& path, std::string_view contents, mode_t mode) const {
    return createFile(path, contents, mode);
}

std::string FakeMac::fileOfSize(const std::string& path, std::size_t bytes) const {
    return createFile(path, std::string(bytes, 'x'), 0644);
}

std::string FakeMac::sparseFile(const std::string& path, std::int64_t length, std::size_t dataBytes) const {
    createFile(path, std::string(dataBytes, 'd'), 0644);
    if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0) fail("cannot extend", path);
    return path;
}

std::string FakeMac::symlink(const std::string& target, const std::string& path) const {
    makeFolders(parentOf(path), 0755);
    if (::symlink(target.c_str(), path.c_str()) != 0) fail("cannot create link", path);
    return path;
}

std::string FakeMac::hardLink(const std::string& existing, const std::string& path) const {
    makeFolders(parentOf(path), 0755);
    if (::link(existing.c_str(), path.c_str()) != 0) fail("cannot create hard link", path);
    return path;
}

void FakeMac::setTimes(const std::string& path, std::int64_t modified, std::optional<std::int64_t> accessed) const {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessed.value_or(modified));
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("cannot set times of", path);
}

std::string FakeMac::app(const std::string& parent, const AppSpec& spec) const {
    const std::string bundle = parent + "/" + spec.name + "." + spec.extension;
    const std::string executable = spec.executable.value_or(spec.name);
    folder(bundle + "/Contents/MacOS");
    folder(bundle + "/Contents/Resources");
    if (spec.infoPlist) {
        createFile(bundle + "/Contents/Info.plist", *spec.infoPlist, 0644);
        return bundle;
    }

    plist_t dict = plist_new_dict();
    auto setString = [dict](const std::string& key, const std::string& value) {
        if (!value.empty()) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    };
    setString("CFBundleName", spec.name);
    setString("CFBundleIdentifier", spec.bundleIdentifier);
    setString("CFBundleShortVersionString", spec.shortVersion);
    setString("CFBundleVersion", spec.version);
    setString("CFBundleExecutable", executable);
    setString("CFBundlePackageType", "APPL");
    for (const auto& [key, value] : spec.extraStrings) setString(key, value);

    char* data = nullptr;
    uint32_t length = 0;
    if (spec.binaryPlist) {
        plist_to_bin(dict, &data, &length);
    } else {
        plist_to_xml(dict, &data, &length);
    }
    plist_free(dict);
    if (!data) throw std::runtime_error("cannot encode Info.plist for " + bundle);
    const std::string contents(data, length);
    if (spec.binaryPlist) {
        plist_to_bin_free(data);
    } else {
        plist_to_xml_free(data);
    }
    createFile(bundle + "/Contents/Info.plist", contents, 0644);
    if (spec.writeExecutable && !executable.empty()) {
        createFile(bundle + "/Contents/MacOS/" + executable, "#!/bin/sh\nexit 0\n", 0755);
    }
    return bundle;
}

std::string FakeMac::appStoreReceipt(const std::string& bundle) const {
    return createFile(bundle + "/Contents/_MASReceipt/receipt", "receipt", 0644);
}

std::string FakeMac::framework(const std::string& bundle, const std::string& name) const {
    const std::string path = bundle + "/Contents/Frameworks/" + name + ".framework";
    folder(path + "/Versions/A/Resources");
    return path;
}

std::string FakeMac::wrappedApp(const std::string& parent, const AppSpec& spec) const {
    const std::string bundle = parent + "/" + spec.name + ".app";
    const std::string inner = bundle + "/Wrapper/" + spec.name + ".app";
    folder(inner);
    createFile(bundle + "/Wrapper/iTunesMetadata.plist",
               xmlPropertyList("<key>itemName</key><string>" + spec.name + "</string>"), 0644);
    std::string body;
    if (!spec.name.empty()) body += "<key>CFBundleName</key><string>" + spec.name + "</string>";
    if (!spec.bundleIdentifier.empty()) {
        body += "<key>CFBundleIdentifier</key><string>" + spec.bundleIdentifier + "</string>";
    }
    if (!spec.shortVersion.empty()) {
        body += "<key>CFBundleShortVersionString</key><string>" + spec.shortVersion + "</string>";
    }
    createFile(inner + "/Info.plist", xmlPropertyList(body), 0644);
    symlink("Wrapper/" + spec.name + ".app", bundle + "/WrappedBundle");
    return bundle;
}

std::string FakeMac::xmlPropertyList(std::string_view dictionaryBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>" +
           std::string(dictionaryBody) + "</dict>\n</plist>\n";
}

LockOutcome FakeMac::lock(const std::string& path) const {
    const int fd = openForFlags(path);
    if (fd < 0) return LockOutcome{false, std::string("cannot open: ") + std::strerror(errno)};
    const auto flags = FileFlags::read(path);
    LockOutcome outcome{true, {}};
    if (!flags) {
        outcome = {false, std::string("this file system keeps no file flags: ") + std::strerror(errno)};
    } else if (!FileFlags::write(fd, *flags | FileFlags::kUserImmutable)) {
        outcome = {false, std::string("cannot set the immutable flag (needs root): ") + std::strerror(errno)};
    }
    ::close(fd);
    return outcome;
}

void FakeMac::unlock(const std::string& path) const {
    const std::string parent = parentOf(path);
    const int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    clearLockFlags(dirfd, path.substr(path.rfind('/') + 1).c_str());
    ::close(dirfd);
}

bool FakeMac::isLocked(const std::string& path) {
    const auto flags = FileFlags::read(path);
    return flags && (*flags & FileFlags::kUserImmutable);
}

}  // namespace sorvanto::testing
