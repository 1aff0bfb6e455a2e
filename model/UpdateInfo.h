#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records/AppcastSignatureVerification.h"
#include "platform/Dates.h"
#include "platform/Hashing.h"

namespace sorvanto {

// An available update of an installed application, carried by an update item.
struct UpdateInfo {
    std::string source;  // a kind prefix followed by its reference
    std::string currentVersion;
    std::string newVersion;
    std::optional<Date> releaseDate;
    std::optional<std::int64_t> size;
    std::optional<std::string> notes;
    std::vector<std::string> screenshots;
    // Captured at scan time for archives delivered through another application's update feed.
    std::optional<AppcastSignatureVerification::Policy> appcastVerification;

    bool operator==(const UpdateInfo&) const = default;
    std::size_t hash() const {
        return hashFields(source, currentVersion, newVersion, releaseDate, size, notes, screenshots,
                          appcastVerification);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::UpdateInfo);
