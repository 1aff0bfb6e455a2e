#pragma once
// The application's self-update on this platform: Sorvanto is installed as a package, so the
// system's package service is the updater. A check asks the service for the installed
// "sorvanto" package and an update of it; the update is installed by the same service (which
// shows the desktop's password prompt), as the Applications module updates other packages.
// Nothing is downloaded to check: the service answers from the package lists it last refreshed.

#include <functional>
#include <memory>
#include <string>

#include "app/AppUpdater.h"
#include "platform/PackageKit.h"
#include "platform/UserDefaults.h"

namespace sorvanto::PackageUpdater {

inline constexpr const char* kPackageName = "sorvanto";
// The stored automatic-checks switch.
inline constexpr const char* kAutomaticChecksKey = "updates.checkAutomatically";

// What a check, or an installation, came to.
struct Outcome {
    enum class Kind {
        NoSystemBus,     // the system's message bus, which the package service answers on, is not there
        ServiceMissing,  // the package service is not installed (nothing on the bus serves or starts it)
        ServiceError,    // the service is there but failed to answer
        NotPackaged,     // this copy was not installed by the package manager
        UpToDate,
        Available,  // `newVersion` can be installed (`packageID`)
        Installed,  // the update is installed; it runs from the next start
        Failed,     // the service refused or failed (`message`)
    };
    Kind kind = Kind::Failed;
    std::string installedVersion;
    std::string newVersion;
    std::string packageID;
    std::string message;
    bool operator==(const Outcome&) const = default;
};

// Asks the service. Never throws: every failure is an outcome. Where the service cannot be used,
// the client's reason tells a missing system bus from a service that is not installed from one
// that is there but fails.
Outcome check(const platform::PackageKit& service);
// Installs the update `available` found (its `packageID`). Never throws.
Outcome install(const platform::PackageKit& service, const Outcome& available);

// The alert's title and detail for an outcome, in this platform's words.
struct Texts {
    std::string title;
    std::string detail;
};
Texts texts(const Outcome& outcome);
// Whether the outcome is a failure (the alert is a warning) rather than news.
bool isFailure(Outcome::Kind kind);

// Shows an outcome on the GUI thread. For an available update `installNow` is set: calling it
// installs the update (the alert's "Install Update" button); otherwise it is empty.
using Presenter = std::function<void(const Outcome& outcome, std::function<void()> installNow)>;

// The updater's backend: checks run on a worker thread, one at a time (the command is disabled
// meanwhile); a check the user asked for always answers, a scheduled one only when an update is
// available. The automatic-checks switch is stored in `defaults` (on unless the user switched it
// off); with it on, a check runs a minute after the start and then once a day.
AppUpdater::Backend backend(platform::PackageKit service, platform::UserDefaults& defaults, Presenter presenter);

// The presenter of the running application: the in-window alert (AppAlert) of the window
// `window` names when asked ("settings" or "main"; the application brings that window forward).
Presenter alertPresenter(std::function<std::string()> window);

}  // namespace sorvanto::PackageUpdater
