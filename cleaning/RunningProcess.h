#pragma once
// One running process or application, as the running-apps gate lists it. The pair of pid and
// start time identifies the process across time: a pid the kernel reuses for a later process
// has another start time.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Hashing.h"

namespace sorvanto {

struct RunningProcess {
    pid_t pid = 0;
    // Microseconds since 1970; nothing when the kernel's information could not be read.
    std::optional<std::uint64_t> startTime;
    std::string name;
    std::optional<std::string> bundleIdentifier;  // applications only
    std::optional<std::string> bundlePath;        // applications only
    std::optional<std::string> executablePath;
    // The AppImage file the process runs from: the image whose mount holds the executable, or
    // the image itself for the runtime serving that mount.
    std::optional<std::string> appImage;
    // True for entries of the running-application listing, false for the process table's.
    bool isApplication = false;
    // The process runs as the real user of this application.
    bool isOwnedByUser = false;

    // The decimal pid, ":", and the decimal start time or "-" without one.
    std::string id() const {
        return std::to_string(pid) + ":" + (startTime ? std::to_string(*startTime) : std::string("-"));
    }

    bool operator==(const RunningProcess&) const = default;
    std::size_t hash() const {
        return hashFields(pid, startTime, name, bundleIdentifier, bundlePath, executablePath, appImage, isApplication,
                          isOwnedByUser);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::RunningProcess);
