/*
 * Moves items into a desktop Trash by rename alone, and tidies the bookkeeping once trashed
 * entries have been removed. A move resolves the home, opens the item's folder one component at a
 * time, picks the home Trash or the volume's own, reserves a name by creating the record, and only
 * then renames. Open descriptors rather than path texts carry the state between these steps, so a
 * folder swapped for a link midway cannot redirect them. The record must come before the rename
 * and is deleted again when the rename fails. The directorysizes cache is updated last, and a
 * failure to write it does not undo a move.
 */
#include "platform/Trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/Descriptor.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::Trash {

namespace {

// Failures of a move leave as std::system_error with an errno value; volumeTrashForMove and
// forgetEntry catch that type to fall back or give up quietly. Pass errno before another call can
// change it.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// O_NOFOLLOW guards only the last component of a path, which is why the code below opens folders
// one name at a time with openat instead of handing over a long path.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Ten bytes long; trashName reserves exactly that much of NAME_MAX, so the two must change
// together.
constexpr const char* kRecordSuffix = ".trashinfo";
constexpr const char* kDirectorySizes = "directorysizes";
// A trashed folder deeper than this gets no directorysizes line: the cache is optional, and
// its walk keeps one descriptor per level.
constexpr int kSizeWalkDepth = 256;

std::string uidText() { return std::to_string(::getuid()); }

// A lone "/" is kept, since dropping it would turn the root into an empty path.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The root is special because it already ends in a slash: "/" and "a" give "/a", not "//a".
std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "/" for "/a" and an empty string for a text without a slash, which forgetEntry takes as
// having no parent.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Compares text only, so both paths must already be in the same form. The check of the next
// character keeps "/home/user2" from counting as below "/home/user": the first ten characters
// match, but the eleventh is '2' and not a slash.
bool equalsOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Needs the whole path to exist, unlike resolvedText. On failure the caller reads the reason from
// errno, so nothing may come in between.
std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// The path with every link resolved, missing components kept as text.
std::string resolvedText(const std::string& path) { return PathText::resolvingSymlinks(path); }

// Splits an absolute path into plain names: "/a//./b" gives "a" and "b", and "/" gives an empty
// list. A NUL is refused because the system calls would stop reading at it and act on a shorter
// name.
std::vector<std::string> components(const std::string& path) {
    if (path.empty() || path.front() != '/' || PathText::hasNul(path)) fail(EINVAL, path);
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // Refused rather than worked out: climbing back up would make the text differ from the
        // folder reached, and the later prefix comparisons rely on the text.
        if (part == "..") fail(EINVAL, path);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return parts;
}

// The inverse of components for the first `count` names; a count of 0 gives "/".
std::string pathOf(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
    return path.empty() ? "/" : path;
}

// Opens the folder made of the first `count` components from "/", never following a link.
Descriptor openFolder(const std::vector<std::string>& parts, std::size_t count, const std::string& what) {
    Descriptor current(::open("/", kFolderFlags));
    if (!current) fail(errno, what);
    for (std::size_t i = 0; i < count; ++i) {
        // Looked up relative to the folder already held open, so renaming or replacing a folder
        // higher up cannot change where the walk ends.
        Descriptor next(::openat(current.get(), parts[i].c_str(), kFolderFlags));
        if (!next) fail(errno, what);
        current = std::move(next);
    }
    return current;
}

// Opens the folder at `path` from "/" without following links, creating the missing folders
// from the first missing one on with mode 0700.
Descriptor openCreating(const std::string& path) {
    const auto parts = components(path);
    Descriptor current(::open("/", kFolderFlags));
    if (!current) fail(errno, path);
    for (const auto& part : parts) {
        Descriptor next(::openat(current.get(), part.c_str(), kFolderFlags));
        if (!next && errno == ENOENT) {
            // EEXIST means someone else made the folder in the meantime. It is then opened with
            // the same flags, so a link put there is still refused.
            if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, path);
            next = Descriptor(::openat(current.get(), part.c_str(), kFolderFlags));
        }
        // Linux reports a link opened with O_DIRECTORY and O_NOFOLLOW as ENOTDIR, so that is
        // turned into the ELOOP callers are promised; a plain file in the way gets the same code.
        if (!next) fail(errno == ENOTDIR ? ELOOP : errno, path);
        current = std::move(next);
    }
    return current;
}

// A folder of the user's inside `parent`, created (mode 0700) when missing and `create` is
// set; a link or a non-folder is refused with ELOOP, another user's folder with EPERM.
Descriptor ownFolder(int parent, const std::string& name, const std::string& what, bool create) {
    Descriptor folder(::openat(parent, name.c_str(), kFolderFlags));
    if (!folder && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, what);
        folder = Descriptor(::openat(parent, name.c_str(), kFolderFlags));
    }
    if (!folder) fail(errno == ENOTDIR ? ELOOP : errno, what);
    struct stat info {};
    // The owner is read from the open descriptor and not from the name, so the folder checked is
    // the very one returned.
    if (::fstat(folder.get(), &info) != 0) fail(errno, what);
    if (info.st_uid != ::getuid()) fail(EPERM, what);
    return folder;
}

// The slash counts as plain, so an encoded path keeps its separators readable.
bool plainInUrl(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Works on bytes, not characters: "a b" becomes "a%20b", as a space is 32, giving digits 2 and 0.
// A two-byte UTF-8 character becomes two escapes. Spaces and newlines cannot survive, which the
// line formats of the record and of directorysizes depend on.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (plainInUrl(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lenient: a '%' without two hex digits after it stays as it is, so "100%" decodes to itself.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The Trash name for the `attempt`th try: "name", then "name 2", "name 3", ... with the
// extension kept, the stem shortened (never inside a UTF-8 character) so that the record's
// name still fits a file name.
std::string trashName(const std::string& name, int attempt) {
    // With a NAME_MAX of 255 this is 245. A 250-byte name ending in ".txt" has a 246-byte stem;
    // room is 245 - 4 = 241 on the first try and 239 on the second, where " 2" takes two bytes.
    constexpr std::size_t kLongest = NAME_MAX - 10;  // room for ".trashinfo"
    const auto dot = name.find_last_of('.');
    // A leading dot is no extension, so the second try for ".profile" is ".profile 2", while
    // "a.tar.gz" gives "a.tar 2.gz". The limit of 32 bytes, dot included, keeps `room` from
    // underflowing: 245 - 32 - 5 for " 9999" still leaves 208.
    const bool hasExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= 32;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    const std::string suffix = attempt > 1 ? " " + std::to_string(attempt) : "";
    const std::size_t room = kLongest - extension.size() - suffix.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

// Carries on after short writes and interruptions. On false, errno holds the reason and part of
// the text may already be in the file.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Nothing comes back for a missing file, a link, anything but a regular file or a failed read, and
// a partly read text is dropped. An empty file gives an empty string instead.
std::optional<std::string> readAll(int folder, const char* name) {
    Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Replaces directorysizes in the Trash directory through a temporary file and one rename, as
// readers of the cache expect.
void writeDirectorySizes(int trash, const std::string& text) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary =
            std::string(kDirectorySizes) + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        // O_EXCL makes sure the temporary file is new; a name left over from earlier makes the
        // loop try the next number. Any other error gives up silently, leaving the old cache in
        // place.
        Descriptor file(::openat(trash, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) continue;
            return;
        }
        // The data is flushed and the close checked before the rename, so a text that failed to
        // reach the disk does not replace the existing cache.
        const bool written = writeAll(file.get(), text) && ::fsync(file.get()) == 0 && file.closeChecked() == 0;
        if (!written || ::renameat(trash, temporary.c_str(), trash, kDirectorySizes) != 0) {
            ::unlinkat(trash, temporary.c_str(), 0);
        }
        return;
    }
}

// Disk usage of a folder and everything in it, as "du -B1" counts it (allocated blocks, hard
// links once, not leaving its file system); nothing when it cannot be walked completely.
struct UsageWalk {
    // The device of the starting folder; folders on another one are not entered.
    dev_t device;
    // Device and inode of files with several links that have already been counted.
    std::set<std::pair<dev_t, ino_t>> linked;
    std::int64_t total = 0;

    // Returns false only when the sum overflows; a repeated hard link is skipped and still counts
    // as success. Folders are left out of the link check because their link count can exceed one
    // without there being a second name. st_blocks counts units of 512 bytes, so 8 blocks add
    // 4096.
    bool add(const struct stat& info) {
        if (!S_ISDIR(info.st_mode) && info.st_nlink > 1 && !linked.insert({info.st_dev, info.st_ino}).second)
            return true;
        return !__builtin_add_overflow(total, static_cast<std::int64_t>(info.st_blocks) * 512, &total);
    }

    bool walk(int folder, int depth) {
        if (depth > kSizeWalkDepth) return false;
        // closedir closes the descriptor its stream was made from, and `folder` is still needed
        // below for fstatat and openat, so the stream gets a duplicate.
        const int copy = ::dup(folder);
        if (copy < 0) return false;
        DIR* stream = ::fdopendir(copy);
        if (!stream) {
            ::close(copy);
            return false;
        }
        // The names are gathered first so that the stream can be closed before going deeper;
        // otherwise each level would hold a second descriptor.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(stream);
        for (const auto& name : names) {
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (!add(info)) return false;
            if (!S_ISDIR(info.st_mode) || info.st_dev != device) continue;
            Descriptor child(::openat(folder, name.c_str(), kFolderFlags));
            if (!child || !walk(child.get(), depth + 1)) return false;
        }
        return true;
    }
};

std::optional<std::int64_t> folderUsage(int parent, const std::string& name) {
    Descriptor folder(::openat(parent, name.c_str(), kFolderFlags));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0) return std::nullopt;
    UsageWalk walk{info.st_dev, {}, 0};
    // The folder's own blocks are added here, since walk only adds what lies inside the folder it
    // is given.
    if (!walk.add(info) || !walk.walk(folder.get(), 0)) return std::nullopt;
    return walk.total;
}

// The directorysizes line of a folder just trashed under `name`.
void recordFolderSize(int trash, int files, int info, const std::string& name) {
    const auto usage = folderUsage(files, name);
    struct stat record {};
    if (!usage || ::fstatat(info, (name + kRecordSuffix).c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0) return;
    std::string text = readAll(trash, kDirectorySizes).value_or("");
    // Without this, a last line lacking its newline would run together with the new one.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::to_string(*usage) + " " + std::to_string(record.st_mtim.tv_sec) + " " + percentEncoded(name) + "\n";
    writeDirectorySizes(trash, text);
}

// The Trash directory on the volume whose top folder is open at `top`, made ready for a move:
// $topdir/.Trash/$uid when .Trash passes the shared-folder checks and the user's folder can be
// had there, else $topdir/.Trash-$uid.
Descriptor volumeTrashForMove(int top, const std::string& topdir, std::string& folder, const std::string& path) {
    const std::string uid = uidText();
    Descriptor shared(::openat(top, ".Trash", kFolderFlags));
    struct stat sharedInfo {};
    // A link named .Trash already failed to open because of O_NOFOLLOW, so only the sticky bit is
    // left to check. Failing either test leads to the per-user folder and not to an error.
    if (shared && ::fstat(shared.get(), &sharedInfo) == 0 && (sharedInfo.st_mode & S_ISVTX)) {
        try {
            Descriptor own = ownFolder(shared.get(), uid, joined(topdir, ".Trash/" + uid), true);
            folder = joined(topdir, ".Trash/" + uid);
            return own;
        } catch (const std::system_error&) {
            // Not usable for this user: the per-user folder below.
        }
    }
    const std::string name = ".Trash-" + uid;
    folder = joined(topdir, name);
    // Only a probe for a missing folder. Other failures, such as a link in its place, are left for
    // ownFolder at the end, which reports them properly.
    Descriptor own(::openat(top, name.c_str(), kFolderFlags));
    if (!own && errno == ENOENT) {
        // A volume where the user cannot make a Trash has none.
        if (::mkdirat(top, name.c_str(), 0700) != 0 && errno != EEXIST) fail(EXDEV, path);
    }
    return ownFolder(top, name, folder, false);
}

std::string liveDataHome(const std::string& home) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An unset variable and an unknown account home are both passed as empty strings, and dataHome
    // then falls back to the default folder.
    return dataHome(home, accountHome().value_or(""), xdg ? xdg : "");
}

}  // namespace

std::string dataHome(const std::string& home, const std::string& accountHome, const std::string& xdgDataHome) {
    const std::string given = withoutTrailingSlashes(home);
    // Both homes are resolved before comparing, so an account home given through a link still
    // matches. The empty checks stop two unknown homes from passing as equal.
    if (!xdgDataHome.empty() && xdgDataHome.front() == '/' && !accountHome.empty() && !given.empty() &&
        resolvedText(given) == resolvedText(withoutTrailingSlashes(accountHome))) {
        return withoutTrailingSlashes(xdgDataHome);
    }
    return given + "/.local/share";
}

// The empty topdir is what marks a Location as the home Trash in isHome.
Location homeTrash(const std::string& home) { return Location{liveDataHome(home) + "/Trash", ""}; }

// Only looks and creates nothing, unlike volumeTrashForMove. Both folders can exist at once, and
// then both are listed.
std::vector<Location> volumeTrashes(const std::string& topdir) {
    const std::string top = withoutTrailingSlashes(topdir);
    const std::string uid = uidText();
    std::vector<Location> found;
    auto isFolder = [](const std::string& path, bool sticky) {
        struct stat info {};
        // lstat reports a link as a link, so one that points to a folder fails the S_ISDIR test.
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (!sticky || (info.st_mode & S_ISVTX));
    };
    if (isFolder(joined(top, ".Trash"), true) && isFolder(joined(top, ".Trash/" + uid), false)) {
        found.push_back({joined(top, ".Trash/" + uid), top});
    }
    if (isFolder(joined(top, ".Trash-" + uid), false)) found.push_back({joined(top, ".Trash-" + uid), top});
    return found;
}

// Judges by the text alone and touches no file. For user id 1000, "/mnt/usb/.Trash-1000/files"
// passes and "/mnt/usb/.Trash-1001/files" does not.
bool isFilesFolder(const std::string& path) {
    const std::string files = withoutTrailingSlashes(path);
    if (lastComponent(files) != "files") return false;
    const std::string trash = parentOf(files);
    const std::string name = lastComponent(trash);
    const std::string uid = uidText();
    if (name == "Trash" || name == ".Trash-" + uid) return true;
    return name == uid && lastComponent(parentOf(trash)) == ".Trash";
}

std::string trashInfo(const std::string& path, long long deletionTime) {
    const std::time_t time = static_cast<std::time_t>(deletionTime);
    std::tm local{};
    ::localtime_r(&time, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Encoding the path also keeps a newline in a file name from starting a line of its own in the
    // record.
    return "[Trash Info]\nPath=" + percentEncoded(path) + "\nDeletionDate=" + date + "\n";
}

// Only the type bits of the mode are kept; a change of permissions shows up through the change
// time instead.
CheckedItem CheckedItem::of(const struct stat& status) {
    return CheckedItem{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                       static_cast<std::uint32_t>(status.st_mode & S_IFMT),
                       static_cast<std::int64_t>(status.st_ctim.tv_sec),
                       static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

namespace {

// Looser than operator==, for use after the rename, when the change times can no longer be
// compared.
bool sameFile(const CheckedItem& a, const CheckedItem& b) {
    return a.device == b.device && a.inode == b.inode && a.type == b.type;
}

// Does the work of both moveToTrash overloads; without `checked` the two comparisons around the
// rename are skipped. The steps are: find the item, choose the Trash, open its folders, then try
// names until one can be reserved and filled.
std::string moveChecked(const std::string& path, const std::string& home, const std::optional<CheckedItem>& checked) {
    // The home first: a home reached through a link is taken where it really is, and a path
    // written below it with it.
    const std::string givenHome = withoutTrailingSlashes(home);
    if (givenHome.empty() || givenHome.front() != '/') fail(EINVAL, home);
    const auto realHome = realPath(givenHome);
    if (!realHome) fail(errno, home);
    std::string itemText = withoutTrailingSlashes(path);
    // With "/home/me" a link to "/data/me", the item "/home/me/a.txt" becomes "/data/me/a.txt".
    // Links elsewhere in the item's path are not rewritten, and openFolder then refuses them.
    if (givenHome != "/" && equalsOrBelow(itemText, givenHome))
        itemText = *realHome + itemText.substr(givenHome.size());

    const auto parts = components(itemText);
    if (parts.empty()) fail(EINVAL, path);  // never "/" itself
    // Held open until the end, so the lookup, the comparisons and the rename all use the same
    // folder whatever happens to its path.
    const Descriptor parent = openFolder(parts, parts.size() - 1, path);
    const std::string& name = parts.back();
    struct stat item {};
    // A link is taken as the item itself, so trashing one leaves its target alone.
    if (::fstatat(parent.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);
    if (checked && CheckedItem::of(item) != *checked) fail(ESTALE, path);
    // Every folder on the way opened without a link: this text is where the item really is.
    const std::string itemPath = pathOf(parts, parts.size());

    // Which Trash: the home Trash for an item on the home Trash's volume, else the volume's.
    // Links to the data folder are the user's own arrangement and are followed; the Trash folder
    // itself is opened without following one.
    const std::string homeFolder = resolvedText(liveDataHome(*realHome)) + "/Trash";
    const auto table = MountTable::current();
    const Mount* itemMount = MountTable::holding(*table, itemPath);
    const Mount* homeMount = MountTable::holding(*table, homeFolder);
    std::string topdir;
    bool toHomeTrash = false;
    if (itemMount && homeMount) {
        // Both pointers come from the same table, so equal pointers mean the same mount.
        toHomeTrash = itemMount == homeMount;
        topdir = itemMount->mountPoint;
    } else {
        // No mount table: tell volumes apart by their devices.
        std::string existing = homeFolder;
        // The home Trash may not exist yet, so its device is taken from the nearest ancestor that
        // does, which is where it would be created.
        struct stat info {};
        while (::stat(existing.c_str(), &info) != 0 && existing != "/") existing = parentOf(existing);
        toHomeTrash = info.st_dev == item.st_dev;
        // Climbs while the folder above is on the item's device. For "/mnt/usb/a/b.txt" `top`
        // starts at 3; "/mnt/usb" matches and lowers it to 2, "/mnt" differs and stops it, so the
        // volume's top is "/mnt/usb". Reaching 0 means "/".
        std::size_t top = parts.size() - 1;
        while (top > 0) {
            const Descriptor above = openFolder(parts, top - 1, path);
            struct stat aboveInfo {};
            if (::fstat(above.get(), &aboveInfo) != 0) fail(errno, path);
            if (aboveInfo.st_dev != item.st_dev) break;
            --top;
        }
        topdir = pathOf(parts, top);
    }

    // The Trash of a home inside a Mac-shaped tree (a test or demo tree, removed with it) takes
    // only the tree's own items: anything from outside would be lost with the tree.
    if (toHomeTrash) {
        if (const auto paths = SystemPaths::current(); paths.root != "/") {
            // The root is resolved because the two paths tested against it have their links
            // resolved too.
            const SystemPaths tree{resolvedText(paths.root)};
            if (tree.strip(homeFolder) && !tree.strip(itemPath)) fail(EXDEV, path);
        }
    }

    Location location;
    Descriptor trash;
    std::string recordPath;
    if (toHomeTrash) {
        location = Location{homeFolder, ""};
        trash = openCreating(homeFolder);
        struct stat info {};
        if (::fstat(trash.get(), &info) != 0) fail(errno, homeFolder);
        // openCreating does not look at owners, so that check is made here, before anything is
        // placed inside.
        if (info.st_uid != ::getuid()) fail(EPERM, homeFolder);
        recordPath = itemPath;
    } else {
        // The top folder itself cannot go into a Trash that lies within it.
        if (!equalsOrBelow(itemPath, topdir) || itemPath == topdir) fail(EXDEV, path);
        const auto topParts = components(topdir);
        const Descriptor top = openFolder(topParts, topParts.size(), path);
        struct stat topInfo {};
        if (::fstat(top.get(), &topInfo) != 0) fail(errno, path);
        // Checks the chosen top against the device really found there, before any Trash folder is
        // created on the wrong volume.
        if (topInfo.st_dev != item.st_dev) fail(EXDEV, path);
        trash = volumeTrashForMove(top.get(), topdir, location.folder, path);
        location.topdir = topdir;
        // With the top "/mnt/usb", "/mnt/usb/docs/a.txt" is recorded as "docs/a.txt": 8 characters
        // and the slash are dropped. For "/" the slash is all there is to drop.
        recordPath = itemPath.substr(topdir == "/" ? 1 : topdir.size() + 1);
    }
    const Descriptor files = ownFolder(trash.get(), "files", location.files(), true);
    const Descriptor info = ownFolder(trash.get(), "info", location.info(), true);
    struct stat filesInfo {};
    if (::fstat(files.get(), &filesInfo) != 0) fail(errno, location.files());
    // A rename cannot cross devices, so a files/ folder on another one is refused before a record
    // is written.
    if (filesInfo.st_dev != item.st_dev) fail(EXDEV, path);

    // Built once before the loop: the original path and the date do not depend on which Trash name
    // is found free.
    const std::string record = trashInfo(recordPath, static_cast<long long>(std::time(nullptr)));
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string chosen = trashName(name, attempt);
        const std::string recordName = chosen + kRecordSuffix;
        // The record first, exclusively: whoever creates it owns the name.
        Descriptor file(
            ::openat(info.get(), recordName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) continue;
            fail(errno, path);
        }
        // The close is checked as well, since some file systems report a failed write only then.
        const bool written = writeAll(file.get(), record) && file.closeChecked() == 0;
        if (!written) {
            // Saved first because unlinkat may overwrite errno.
            const int error = errno;
            ::unlinkat(info.get(), recordName.c_str(), 0);
            fail(error != 0 ? error : EIO, path);
        }
        if (checked) {
            struct stat now {};
            // Repeated as late as possible, after the record is written, to keep the gap before
            // the rename small. The record is dropped on a mismatch, so none is left for an item
            // that stayed.
            if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                CheckedItem::of(now) != *checked) {
                ::unlinkat(info.get(), recordName.c_str(), 0);
                fail(ESTALE, path);
            }
        }
        // RENAME_NOREPLACE makes the kernel refuse with EEXIST instead of overwriting. Owning the
        // record does not prove the name is free in files/, where an entry without a record may
        // lie.
        if (::syscall(SYS_renameat2, parent.get(), name.c_str(), files.get(), chosen.c_str(), RENAME_NOREPLACE) == 0) {
            if (checked) {
                struct stat moved {};
                if (::fstatat(files.get(), chosen.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !sameFile(CheckedItem::of(moved), *checked)) {
                    // Swapped between the comparison and the rename: put it back.
                    if (::syscall(SYS_renameat2, files.get(), chosen.c_str(), parent.get(), name.c_str(),
                                  RENAME_NOREPLACE) == 0) {
                        ::unlinkat(info.get(), recordName.c_str(), 0);
                    }
                    fail(ESTALE, path);
                }
            }
            // Done only once the move is final. The type comes from the status read at the start,
            // and a size that cannot be determined leaves the result unchanged.
            if (S_ISDIR(item.st_mode)) recordFolderSize(trash.get(), files.get(), info.get(), chosen);
            return location.files() + "/" + chosen;
        }
        // Kept across the removal of the record, because it decides between trying the next name
        // and giving up.
        const int error = errno;
        ::unlinkat(info.get(), recordName.c_str(), 0);
        if (error == EEXIST) continue;  // an entry without a record holds the name
        fail(error, path);
    }
    fail(EEXIST, path);
}

}  // namespace

std::string moveToTrash(const std::string& path, const std::string& home) {
    return moveChecked(path, home, std::nullopt);
}

std::string moveToTrash(const std::string& path, const std::string& home, const CheckedItem& checked) {
    return moveChecked(path, home, checked);
}

void forget(int trashFolder, const std::vector<std::string>& names) {
    const Descriptor files(::openat(trashFolder, "files", kFolderFlags));
    const Descriptor info(::openat(trashFolder, "info", kFolderFlags));
    // Names no longer found in files/; only these lose their lines in directorysizes below.
    std::set<std::string> gone;
    for (const auto& name : names) {
        struct stat entry {};
        if (files && ::fstatat(files.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) continue;
        gone.insert(name);
        if (info) ::unlinkat(info.get(), (name + kRecordSuffix).c_str(), 0);
    }
    if (gone.empty()) return;
    const auto sizes = readAll(trashFolder, kDirectorySizes);
    if (!sizes) return;
    std::string kept;
    bool changed = false;
    std::size_t at = 0;
    while (at < sizes->size()) {
        const auto end = sizes->find('\n', at);
        const std::string line = sizes->substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A last line without a newline ends the loop instead of being lost.
        at = end == std::string::npos ? sizes->size() : end + 1;
        const auto first = line.find(' ');
        // The name starts after the second space. In "8192 1700000000 old%20files" the spaces are
        // at 4 and 15, so the text from 16 on is decoded to "old files" and looked up. A line with
        // fewer than two spaces is kept as it is.
        const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        if (second != std::string::npos && gone.count(percentDecoded(std::string_view(line).substr(second + 1)))) {
            changed = true;
            continue;
        }
        if (!line.empty()) kept += line + "\n";
    }
    // Blank lines are left out of `kept`, but they alone do not cause a rewrite; the file is
    // replaced only when a matching line was dropped.
    if (changed) writeDirectorySizes(trashFolder, kept);
}

void forgetEntry(const std::string& path) {
    const std::string entry = withoutTrailingSlashes(path);
    const std::string files = parentOf(entry);
    // Stops here for entries deeper inside a trashed folder: their parent is not files/ itself,
    // and they have no record of their own.
    if (files.empty() || !isFilesFolder(files)) return;
    try {
        const std::string trash = parentOf(files);
        const auto parts = components(trash);
        const Descriptor folder = openFolder(parts, parts.size(), trash);
        // forget looks for the entry again, so calling this while it still exists leaves its
        // record alone.
        forget(folder.get(), {lastComponent(entry)});
    } catch (const std::system_error&) {
        // Nothing to tidy where the Trash cannot be opened.
    }
}

}  // namespace sorvanto::platform::Trash
