#pragma once
// The application's side of the helper daemon: registration with the service manager, and the
// version, measure, remove and snapshot listing calls, each on a new connection with its own time limit. The
// daemon is reached on a root-owned socket in a folder only root can change, and only a peer
// running as root is believed.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/LocalSnapshots.h"
#include "platform/ServiceManager.h"
#include "privileged/SystemHelperPolicy.h"

namespace sorvanto::SystemHelper {

inline constexpr const char* kPropertyListName = "com.quendrel.Sorvanto.Helper.plist";
inline constexpr const char* kMachServiceName = "com.quendrel.Sorvanto.Helper";
// The systemd socket unit that stands for the registered daemon.
inline constexpr const char* kServiceUnit = "sorvanto-helper.socket";

struct Measurement {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool operator==(const Measurement&) const = default;
};

struct Removal {
    std::int64_t freedBytes = 0;
    std::int64_t removedFiles = 0;
    std::int64_t keptEntries = 0;
    bool operator==(const Removal&) const = default;
};

class Failure : public std::runtime_error {
public:
    enum class Kind { rejected, unavailable, timedOut };

    static Failure rejected(SystemHelperPolicy::Rejection rejection);
    static Failure unavailable();
    static Failure timedOut();

    Kind kind() const { return kind_; }
    std::optional<SystemHelperPolicy::Rejection> rejection() const { return rejection_; }
    bool operator==(const Failure& other) const { return kind_ == other.kind_ && rejection_ == other.rejection_; }

private:
    Failure(Kind kind, std::optional<SystemHelperPolicy::Rejection> rejection, const std::string& description)
        : std::runtime_error(description), kind_(kind), rejection_(rejection) {}
    Kind kind_;
    std::optional<SystemHelperPolicy::Rejection> rejection_;
};

// The credentials of the process at the other end of a connection.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
};

// How calls reach the daemon. Tests swap in a temporary socket, a fake service manager and
// their own idea of a trusted peer; the application uses live().
struct Runtime {
    platform::ServiceManager services;
    std::string socketPath;
    // The socket file is owned by root in a folder only root can change.
    std::function<bool(const std::string& socketPath)> trustsSocket;
    // The peer is the helper daemon (live: it runs as root).
    std::function<bool(const Peer&)> trustsPeer;
    std::chrono::milliseconds versionLimit{5'000};
    std::chrono::milliseconds measureLimit{120'000};
    std::chrono::milliseconds removeLimit{900'000};
    std::chrono::milliseconds snapshotsLimit{120'000};

    static Runtime live();
};

void registerService(const Runtime& runtime = Runtime::live());
void unregisterService(const Runtime& runtime = Runtime::live());

// Throw Failure, or CancellationError when the calling task is cancelled.
Measurement measure(const std::string& path, const Runtime& runtime = Runtime::live());
Removal remove(const std::string& path, const Runtime& runtime = Runtime::live());
std::int64_t version(const Runtime& runtime = Runtime::live());
// The local snapshots as the daemon lists them as root (read-only; nobody is asked for a
// password). Only snapshots of the strict form come back.
platform::LocalSnapshots::Listing localSnapshots(const Runtime& runtime = Runtime::live());

// Whether the service is enabled and the daemon answers version 1. It never registers anything
// and never asks for a password: a helper that does not answer is an unavailable one until the
// user allows it again.
bool isReachable(const Runtime& runtime = Runtime::live());

// The user's "Allow Helper": registers the service when it is not registered, re-registers it as
// one change when it is registered but the daemon does not answer, and does nothing when it
// answers; so at most one administrator prompt. Returns whether the daemon answers afterwards.
// Throws the service manager's error.
bool allow(const Runtime& runtime = Runtime::live());

// What scanners and the cleaning executor receive.
struct Client {
    std::function<bool()> isEnabled;
    std::function<Measurement(const std::string&)> measure;
    std::function<Removal(const std::string&)> remove;
    SystemHelperPolicy::Roots roots;
    std::function<bool()> isReachable;

    static Client live();
    static Client using_(Runtime runtime, SystemHelperPolicy::Roots roots);
};

}  // namespace sorvanto::SystemHelper
