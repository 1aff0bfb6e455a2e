#pragma once
// The local snapshots as root lists them, for an application whose account the snapshot tools
// refuse (snapper lets only the accounts of its configuration's ALLOW_USERS list, and Timeshift
// only an administrator). Read-only: the tools' listing commands, run directly without their
// service on the system bus, and nothing else. A tool's program is run only where it and every
// folder above it are root's and writable by nobody else.

#include <functional>
#include <string>

#include "platform/LocalSnapshots.h"

namespace sorvanto::HelperDaemon::HelperSnapshots {

using Lister = std::function<platform::LocalSnapshots::Listing()>;

// Lists through the programs at these paths (the shipped daemon: the tools' fixed paths).
Lister at(std::string snapper, std::string timeshift);

}  // namespace sorvanto::HelperDaemon::HelperSnapshots
