#pragma once
// The cancellation permit: an empty private file whose continued presence means the user has
// not cancelled. The application removes it to cancel a pending administrator move; the tool
// pins it when the run starts and re-proves it right before every rename.

#include "atomicmove/Attributes.h"
#include "atomicmove/Descriptor.h"

#include <sys/types.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove {

// Opens and pins the permit named by the request's "permitPath" value. An invalid descriptor
// after recording the failure.
Descriptor OpenPermit(const nlohmann::json& path, uid_t uid, Attributes& attributes);

// True when no permit was requested, or the pinned permit is still at its path, unchanged.
// The permit descriptor stays open for the next check.
bool CheckPermit(const std::optional<std::string>& path, int permit, const Attributes& saved);

}  // namespace sorvanto::AtomicMove
