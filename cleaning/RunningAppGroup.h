#pragma once
// The running processes that match one requirement: one row of the running-apps sheet.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/RunningProcess.h"
#include "platform/Hashing.h"

namespace sorvanto {

struct RunningAppGroup {
    std::string id;    // the requirement's id
    std::string name;  // the requirement's name
    // The requirement's first bundle path in ascending order, as the caller gave it.
    std::optional<std::string> iconPath;
    // Never empty: applications first, then other processes, each by ascending pid.
    std::vector<RunningProcess> processes;

    // What quitting the row addresses: its applications, or all its processes when it has none.
    std::vector<RunningProcess> quitTargets() const {
        std::vector<RunningProcess> applications;
        std::copy_if(processes.begin(), processes.end(), std::back_inserter(applications),
                     [](const RunningProcess& process) { return process.isApplication; });
        return applications.empty() ? processes : applications;
    }

    bool operator==(const RunningAppGroup&) const = default;
    std::size_t hash() const { return hashFields(id, name, iconPath, processes); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::RunningAppGroup);
