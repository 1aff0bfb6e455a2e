#pragma once
// One recorded run in the activity history: a run that freed space or processed items.

#include <cstdint>
#include <string>

#include "model/StorageKind.h"
#include "model/ModuleKind.h"
#include "platform/Dates.h"
#include "platform/Hashing.h"

namespace sorvanto {

struct ActivityEvent {
    std::string id;  // a UUID in canonical upper-case text, new for every event
    Date date;       // when the run ended
    ModuleKind module = ModuleKind::checkup;
    std::string activity;  // the module's activity name, for example "junk" or "malware"
    std::int64_t bytes = 0;
    StorageKind storage = StorageKind::none;
    double secondsSaved = 0;  // estimated seconds of the user's time the run saved

    bool operator==(const ActivityEvent&) const = default;
    std::size_t hash() const {
        return hashFields(id, date, static_cast<int>(module), activity, bytes, static_cast<int>(storage), secondsSaved);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::ActivityEvent);
