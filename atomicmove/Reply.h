#pragma once
// The one line a run prints: a snapshot or moved reply on standard output, or a failure reply
// on standard error, with the exit status that goes with it.

#include "atomicmove/Attributes.h"

#include <string>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove {

namespace ExitStatus {
inline constexpr int success = 0;
inline constexpr int rejected = 1;    // nothing was moved
inline constexpr int rolledBack = 2;  // moved, verification failed, moved back and verified
inline constexpr int partial = 3;     // the caller must verify where the payload is
}  // namespace ExitStatus

struct Reply {
    int status = ExitStatus::rejected;
    bool toStandardError = true;
    nlohmann::json body;
};

Reply SnapshotReply(const std::string& sourceIdentity, const std::string& sourceParentIdentity,
                    const std::string& destinationParentIdentity, const std::string& fingerprint);
Reply MovedReply(const std::string& sourceIdentity, const std::string& fingerprint);
// The failure reply for exit status 1, 2 or 3, carrying the first recorded failure.
Reply FailureReply(int status);

// The reply as printed: compact JSON with sorted keys and "/" escaped as "\/", and a newline.
// Only the newline when the object cannot be encoded.
std::string ReplyLine(const Reply& reply);

}  // namespace sorvanto::AtomicMove
