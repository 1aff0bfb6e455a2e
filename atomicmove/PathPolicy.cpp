#include "atomicmove/PathPolicy.h"

#include "atomicmove/Failure.h"
#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace sorvanto::AtomicMove {

namespace {

struct AclDeleter {
    void operator()(void* acl) const { acl_free(acl); }
};

}  // namespace

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
    }
    return units;
}

bool CleanPath(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    if (!isValidUtf8(path)) return false;
    if (utf16Length(path) > 4095) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

bool CleanPath(const nlohmann::json& value) {
    return value.is_string() && CleanPath(value.get_ref<const std::string&>());
}

bool Within(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

bool UUIDString(std::string_view text) { return platform::Uuid::isValid(text); }

std::string QuarantineRoot(std::string_view home) {
    return std::string(home) + "/.local/share/sorvanto/Threat Quarantine";
}

std::string ParentPath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string LeafName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

enum class OpenFailure { none, path, root, component };

Descriptor walk(std::string_view path, OpenFailure& failure) {
    failure = OpenFailure::none;
    if (!CleanPath(path)) {
        failure = OpenFailure::path;
        return {};
    }
    Descriptor current(::open("/", kDirectoryFlags));
    if (!current) {
        failure = OpenFailure::root;
        return {};
    }
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string component(path.substr(start, end - start));
        Descriptor next(::openat(current.get(), component.c_str(), kDirectoryFlags));
        if (!next) {
            // A symbolic link anywhere in the chain lands here: O_NOFOLLOW refuses it (ELOOP),
            // and O_DIRECTORY refuses anything that is not a folder.
            failure = OpenFailure::component;
            return {};
        }
        current = std::move(next);
        start = end + 1;
    }
    return current;
}

}  // namespace

Descriptor OpenDirectory(std::string_view path) {
    OpenFailure failure;
    Descriptor folder = walk(path, failure);
    switch (failure) {
        case OpenFailure::none:
            break;
        case OpenFailure::path:
            Fail("path", "An absolute, canonical path is required.");
            break;
        case OpenFailure::root:
            Err("openRoot");
            break;
        case OpenFailure::component:
            Err("unsafeParent");
            break;
    }
    return folder;
}

Descriptor OpenDirectoryUnrecorded(std::string_view path) {
    OpenFailure failure;
    return walk(path, failure);
}

bool PrivateACL(int fd) {
    Attributes attributes;
    if (!StatDescriptor(fd, attributes)) {
        Err("privateACL");
        return false;
    }
    if (attributes.isSymbolicLink()) return true;  // no ACLs on Linux symbolic links

    std::unique_ptr<void, AclDeleter> acl(acl_get_fd(fd));
    if (!acl) {
        if (errno == ENOENT || errno == ENOTSUP || errno == EOPNOTSUPP) return true;
        Err("privateACL");
        return false;
    }
    if (acl_valid(static_cast<acl_t>(acl.get())) != 0) {
        Err("privateACL");
        return false;
    }
    acl_entry_t entry;
    int state = acl_get_entry(static_cast<acl_t>(acl.get()), ACL_FIRST_ENTRY, &entry);
    while (state == 1) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0 || (tag != ACL_USER_OBJ && tag != ACL_GROUP_OBJ && tag != ACL_OTHER)) {
            Fail("privateACL", "Private quarantine directories cannot contain explicit ACL access grants.");
            return false;
        }
        state = acl_get_entry(static_cast<acl_t>(acl.get()), ACL_NEXT_ENTRY, &entry);
    }
    if (state < 0) {
        Err("privateACL");
        return false;
    }

    if (attributes.isDirectory()) {
        ssize_t size = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0);
        if (size >= 0) {
            Fail("privateACL", "Private quarantine directories cannot contain explicit ACL access grants.");
            return false;
        }
        if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
            Err("privateACL");
            return false;
        }
    }
    return true;
}

bool SecureDirectory(std::string_view path, uid_t uid, bool isPrivate) {
    Descriptor folder = OpenDirectory(path);
    if (!folder) return false;
    Attributes attributes;
    bool safe = StatDescriptor(folder.get(), attributes) && attributes.owner == uid && (attributes.mode & 022) == 0;
    if (safe && isPrivate) safe = (attributes.mode & 0755) == 0700 && PrivateACL(folder.get());
    if (!safe) {
        Fail("privateStorage", "Quarantine directories must be owned by the requesting user and privately protected.");
        return false;
    }
    return true;
}

bool QuarantineLayout(std::string_view endpoint, std::string_view home) {
    const std::string root = QuarantineRoot(home);
    if (!Within(endpoint, root)) {
        Fail("scope", "One endpoint must be an exact quarantine payload path.");
        return false;
    }
    std::string_view rest = endpoint.substr(root.size() + 1);
    std::size_t slash = rest.find('/');
    bool valid = slash != std::string_view::npos;
    if (valid) {
        std::string_view record = rest.substr(0, slash);
        std::string_view payload = rest.substr(slash + 1);
        constexpr std::string_view suffix = ".payload";
        valid = UUIDString(record) && payload.find('/') == std::string_view::npos && payload.size() > suffix.size() &&
                payload.substr(payload.size() - suffix.size()) == suffix &&
                UUIDString(payload.substr(0, payload.size() - suffix.size()));
    }
    if (!valid) {
        Fail("scope", "The quarantine record and payload names must be uppercase UUIDs.");
        return false;
    }
    return true;
}

bool QuarantinePath(std::string_view endpoint, std::string_view home, uid_t uid) {
    if (!QuarantineLayout(endpoint, home)) return false;
    if (!SecureDirectory(home, uid, false)) return false;
    const std::string root = QuarantineRoot(home);
    std::string_view rest = endpoint.substr(root.size() + 1);
    std::string record(rest.substr(0, rest.find('/')));
    struct Step {
        std::string path;
        bool isPrivate;
    };
    const std::string base(home);
    const Step steps[] = {
        {base + "/.local", false},
        {base + "/.local/share", false},
        {base + "/.local/share/sorvanto", false},
        {root, true},
        {root + "/" + record, true},
    };
    for (const Step& step : steps) {
        if (!SecureDirectory(step.path, uid, step.isPrivate)) return false;
    }
    return true;
}

bool OriginalPath(std::string_view endpoint, std::string_view home, std::string_view extraProtected) {
    auto coveredBy = [&](std::string_view root) { return endpoint == root || Within(endpoint, root); };
    for (std::string_view root : ProtectedRoots) {
        if (coveredBy(root)) {
            Fail("protected", "A protected system path cannot be moved.");
            return false;
        }
    }
    // The root recovery store holds what only root may restore; nothing is moved out of or
    // into it by a request.
    if (!extraProtected.empty() && (coveredBy(extraProtected) || Within(extraProtected, endpoint))) {
        Fail("protected", "A protected system path cannot be moved.");
        return false;
    }
    const std::string quarantine = QuarantineRoot(home);
    if (coveredBy(quarantine) || Within(quarantine, endpoint)) {
        Fail("scope", "The original path cannot overlap quarantine storage.");
        return false;
    }
    for (std::string_view folder : ImportantHomeFolders) {
        std::string important(home);
        if (!folder.empty()) {
            important += '/';
            important += folder;
        }
        if (endpoint == important) {
            Fail("protected", "An important home directory cannot itself be moved.");
            return false;
        }
    }
    if (Within(endpoint, home)) return true;
    for (std::string_view root : SupportedRoots) {
        if (Within(endpoint, root)) return true;
    }
    Fail("scope", "The original path is outside the supported application and user locations.");
    return false;
}

std::vector<std::string> NamedUserFolders(std::string_view home, uid_t uid) {
    // A user-dirs.dirs is a few hundred bytes; anything far larger is not one.
    constexpr std::size_t kLimit = 64 * 1024;
    Descriptor homeFolder = OpenDirectoryUnrecorded(home);
    if (!homeFolder) return {};
    Descriptor config(::openat(homeFolder.get(), ".config", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!config) return {};
    Descriptor file(
        ::openat(config.get(), "user-dirs.dirs", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file) return {};
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != uid || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > kLimit) {
        return {};
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kLimit) return {};  // it grew since it was measured
    }
    // Only what the file names: the defaults are the English names, kept above.
    const platform::UserFolders named = platform::UserFolders::parse(text, std::string(home), platform::UserFolders{});
    std::vector<std::string> folders;
    for (std::string& folder : named.named()) {
        if (!folder.empty()) folders.push_back(std::move(folder));
    }
    return folders;
}

bool NamedUserFolder(std::string_view endpoint, std::string_view home, uid_t uid) {
    const std::vector<std::string> folders = NamedUserFolders(home, uid);
    if (std::find(folders.begin(), folders.end(), endpoint) == folders.end()) return false;
    Fail("protected", "An important home directory cannot itself be moved.");
    return true;
}

bool VerifyParent(std::string_view path, const Attributes& saved) {
    Descriptor folder = OpenDirectory(path);
    Attributes now;
    bool same = folder && StatDescriptor(folder.get(), now) && IdentityMatch(now, saved);
    if (!same) {
        Fail("parentChanged", "An original parent path changed during the operation.");
        return false;
    }
    return true;
}

bool Absent(int directory, const std::string& leaf) {
    Attributes attributes;
    if (StatAt(directory, leaf.c_str(), attributes)) {
        Fail("collision", "The destination already exists; nothing was overwritten.");
        return false;
    }
    if (errno == ENOENT) return true;
    Err("destinationStat");
    return false;
}

}  // namespace sorvanto::AtomicMove
