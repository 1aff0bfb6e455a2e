#pragma once
// The helper daemon's file work: measure or empty one system cache folder, or measure or
// remove one cache or log file. Below the verified folder everything goes through descriptors
// (relative status, open and unlink), so no path is resolved twice and no link is followed;
// the walk stays on the mount it started on and stops 96 folders down.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/FileFlags.h"
#include "privileged/SystemHelperPolicy.h"

namespace sorvanto::SystemHelperFiles {

// `io` with the system error number, or `changed`: the file system no longer matches what the
// policy checked. Reads as its case name, "io(13)" for an io failure.
class Failure : public std::runtime_error {
public:
    enum class Kind { io, changed };

    static Failure io(int error);
    static Failure changed();

    Kind kind() const { return kind_; }
    int error() const { return error_; }
    bool operator==(const Failure& other) const { return kind_ == other.kind_ && error_ == other.error_; }

private:
    Failure(Kind kind, int error, const std::string& text) : std::runtime_error(text), kind_(kind), error_(error) {}
    Kind kind_;
    int error_;
};

struct Totals {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::int64_t kept = 0;
    bool operator==(const Totals&) const = default;
};

// User and system immutable and append-only, data-vault and restricted: never removed, never
// entered.
inline constexpr std::uint32_t kLockedMask = 0xE0086;
static_assert(kLockedMask == FileFlags::kLockingMask);

// Folders listed at this depth below the walk's root are not entered.
inline constexpr int kDepthLimit = 96;

using CancellationTest = std::function<bool()>;

// A descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// What the walk needs of an item's status. `mountID` is 0 when the kernel does not report one;
// the device and the mount together say "the same file system as the walk's root", so that a
// bind mount of another folder of the same device is not entered either.
struct Status {
    mode_t mode = 0;
    std::uint64_t links = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::uint64_t mountID = 0;
    std::uint64_t blocks = 0;  // 512-byte blocks allocated
    bool mountRoot = false;

    std::int64_t allocatedBytes() const { return static_cast<std::int64_t>(blocks) * 512; }
    bool sameMount(const Status& other) const;
};

// The status of `name` in the folder `directoryFD`, without following a link or triggering an
// automount; nothing (errno set) on failure. An empty name gives the descriptor's own status.
std::optional<Status> statusAt(int directoryFD, const std::string& name);

struct Verified {
    Descriptor fd;
    Status status;
};

// Opens the folder at `path` without following any link on the way, and proves that the
// kernel's own path of the open folder is the one asked for. Throws Failure.
Verified openVerified(const std::string& path);

// The names in the folder (raw bytes, "." and ".." left out) in the order read; nothing when it
// cannot be listed. The caller's descriptor stays open.
std::optional<std::vector<std::string>> entries(int directoryFD);

// Walks the open folder `fd`, `depth` levels below `root`: measures, or removes what is not
// locked and then the folders emptied. Failures never stop it: each is one kept entry.
void walk(int fd, const Status& root, int depth, bool remove, const CancellationTest& cancelled,
          std::unordered_set<std::uint64_t>& inodes, Totals& totals);

// Measures or removes the target the policy found at `path`. A folder target keeps the folder
// itself and handles what it holds. Throws Failure.
Totals run(const std::string& path, SystemHelperPolicy::Target target, bool remove, const CancellationTest& cancelled);

}  // namespace sorvanto::SystemHelperFiles
