#pragma once
// Clears the user lock flags of a threat's files and of the folders that hold them, so that the
// threat can be moved into quarantine, and puts them back afterwards. Nothing changes when a
// system lock flag is set anywhere on them, when a locked node belongs to another user, or when
// the caller's check fails; the threat's content must read the same before and after. On this
// platform the user-immutable and user-append flags are the immutable and append-only inode
// attributes (platform/FileFlags.h); the other bits never appear, so the checks of the system
// bits only refuse what the flag source reports.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvanto::ThreatFileFlags {

inline constexpr std::uint32_t kUserLock = 0x6;
inline constexpr std::uint32_t kSystemLock = 0x1E0000;
inline constexpr std::int64_t kNodeLimit = 100000;

struct Change {
    std::string path;
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t original = 0;

    bool operator==(const Change&) const = default;
};

// A node's status read without following a link, with its flags word.
struct NodeStatus {
    struct stat status {};
    std::uint32_t flags = 0;
};

struct Runtime {
    std::function<std::optional<NodeStatus>(const std::string& path)> status;
    // Sets the node's flags word without following a link; false on failure.
    std::function<bool(const std::string& path, std::uint32_t flags)> setFlags;
    std::function<uid_t()> user;

    static Runtime live();
};

class Failure : public std::runtime_error {
public:
    enum class Kind { systemLocked, notOwned, changed, administratorOnly };
    static Failure systemLocked(const std::string& path);
    static Failure notOwned(const std::string& path);
    // The user's own locked file whose lock the system refused to clear: here the lock is the
    // immutable attribute, which only an administrator may change.
    static Failure administratorOnly(const std::string& path);
    static Failure changed(const std::string& path);
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    Failure(Kind kind, std::string path, const std::string& description)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

std::vector<Change> unlock(const std::vector<std::string>& paths, const std::function<void()>& verify,
                           const Runtime& runtime = Runtime::live());
void restore(const std::vector<Change>& changes, const Runtime& runtime = Runtime::live()) noexcept;
std::vector<std::pair<std::string, NodeStatus>> lockedNodes(const std::vector<std::string>& paths,
                                                            const Runtime& runtime = Runtime::live());
std::string contentDigest(const std::string& path);

}  // namespace sorvanto::ThreatFileFlags
