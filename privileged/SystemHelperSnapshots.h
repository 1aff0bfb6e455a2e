#pragma once
// The local snapshots this computer keeps, as the desktop user can see them. The account asks
// the tools itself first; a tool that refuses the account (snapper lets only the accounts its
// configuration's ALLOW_USERS names list snapshots, Timeshift only an administrator) or whose
// service cannot be reached is asked through the helper daemon instead, which lists as root and
// read-only, with nobody asked for a password. Where neither can list them, each failure says in
// the user's words what happened and what to change; the tools' raw messages (snapper's "dbus
// fatal exception") never reach the screen.

#include <functional>
#include <vector>

#include "platform/LocalSnapshots.h"
#include "platform/ServiceManager.h"

namespace sorvanto::SystemHelperSnapshots {

struct Sources {
    std::function<std::vector<platform::LocalSnapshots::Tool>()> installed;
    // The account's own listing of these tools.
    std::function<platform::LocalSnapshots::Listing(const std::vector<platform::LocalSnapshots::Tool>&)> own;
    // The helper daemon's listing; throws SystemHelper::Failure when the daemon cannot list.
    std::function<platform::LocalSnapshots::Listing()> helper;
    // Whether the helper is installed and allowed, for the words of a failure.
    std::function<platform::ServiceManager::Status()> helperStatus;
    // Root lists everything itself and never asks the daemon.
    bool asRoot = false;

    static Sources live();
};

// Never throws but CancellationError.
platform::LocalSnapshots::Listing list(const Sources& sources = Sources::live());

}  // namespace sorvanto::SystemHelperSnapshots
