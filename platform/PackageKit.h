#pragma once
// The system's package service (PackageKit on the system bus, org.freedesktop.PackageKit): the
// one way the application removes or updates a package the package manager installed. Each
// operation is one transaction of the service; the service asks polkit, which may show the
// desktop's password prompt. Package ids are the service's own ("name;version;arch;data").
//
// Where the service is not on the bus, every operation throws Unavailable with the reason (no
// system bus, no such service, a service that fails): the caller says so on screen, in
// `describe(reason)`'s words, and offers nothing that needs it. No shell command is ever built
// from package names.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanto::platform {

struct PackageKit {
    // A package as the service reports it.
    struct Package {
        std::string id;       // "name;version;arch;data"
        std::string info;     // "installed", "available", "normal", "security", "bugfix", ...
        std::string summary;  // one line
        // An update's importance where the service gives one apart from `info` ("low", "normal",
        // "important", "security", "critical"); else empty.
        std::string severity;
        bool operator==(const Package&) const = default;
        // The parts of the id: name, version, architecture and data ("installed", a repository).
        std::string name() const;
        std::string version() const;
    };

    // Why the service could not be used, as far as can be told from here.
    enum class Reason {
        noSystemBus,   // no connection to the message bus at all
        notInstalled,  // the bus has no such service and cannot start one
        serviceError,  // the service is there but did not answer, or answered nonsense
    };
    // The user's words for a reason: one sentence naming what is missing.
    static std::string describe(Reason reason);

    // The service is not on the bus (or did not answer in time). `what()` is the technical
    // account for the log; `reason` is what the user is told.
    class Unavailable : public std::runtime_error {
    public:
        explicit Unavailable(const std::string& what, Reason reason = Reason::serviceError)
            : std::runtime_error(what), reason(reason) {}
        Reason reason;
    };
    // A transaction ended in an error: the service's error code ("not-authorized",
    // "package-not-found", ...) and its text.
    class Failed : public std::runtime_error {
    public:
        Failed(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
        std::string code;
    };

    // Whether the service answers on the bus now.
    std::function<bool()> available;
    // The installed packages of these names (Resolve with the "installed" filter).
    std::function<std::vector<Package>(const std::vector<std::string>& names)> resolveInstalled;
    // Removes the packages (RemovePackages; dependants are not removed with them, nothing is
    // auto-removed). Throws Failed, Unavailable.
    std::function<void(const std::vector<std::string>& packageIDs)> removePackages;
    // The packages with an update available (GetUpdates with no filter), as the service last
    // refreshed its cache: nothing is downloaded to answer.
    std::function<std::vector<Package>()> updates;
    // Updates the packages to the versions `updates` named (UpdatePackages). Throws Failed,
    // Unavailable.
    std::function<void(const std::vector<std::string>& packageIDs)> updatePackages;

    // How long each step may take before the service counts as unavailable: one method call, a
    // transaction that only reads (resolve, updates), and one that changes the system (remove,
    // update), which includes the time the user takes over the password prompt and the
    // downloads. A change still running at its limit is left to the service, not cancelled.
    struct Limits {
        std::chrono::milliseconds call{std::chrono::seconds(25)};
        std::chrono::milliseconds query{std::chrono::minutes(2)};
        std::chrono::milliseconds change{std::chrono::hours(1)};
    };

    // The service on the system bus.
    static PackageKit live();
    // The service on the bus at `address` (a test's private bus).
    static PackageKit onBus(const std::string& address);
    static PackageKit onBus(const std::string& address, Limits limits);
};

}  // namespace sorvanto::platform
