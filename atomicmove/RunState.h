#pragma once
// What one run has pinned by the time it reaches the payload: the request, both parent
// folders with the attributes saved when they were opened, and the cancellation permit.

#include "atomicmove/Attributes.h"
#include "atomicmove/Descriptor.h"
#include "atomicmove/Request.h"

#include <optional>
#include <string>

namespace sorvanto::AtomicMove {

struct RunState {
    Request request;

    Descriptor sourceParent;
    Descriptor destinationParent;
    Attributes sourceParentAttributes;
    Attributes destinationParentAttributes;
    std::string sourceParentPath;
    std::string destinationParentPath;
    std::string sourceLeaf;
    std::string destinationLeaf;

    // The permit, when the request names one ("--move" and "--recover" only).
    std::optional<std::string> permitPath;
    Descriptor permit;
    Attributes permitAttributes;

    // The payload pinned at the source, and the attributes read by name just before the open.
    Descriptor payload;
    Attributes payloadAttributes;

    // The payload's root store folder, locked for the rest of the run once opened.
    Descriptor store;
};

// Opens both parent folders (the source's first), saves their attributes, and checks that
// the quarantine-side parent is the requesting user's private record folder.
bool OpenParents(RunState& state);

// Flushes a folder whose entries a rename changed, so that the rename survives a crash. Returns
// 0, or the error number of the failed fsync: a rename that could not be flushed is not done,
// and the run must not report it as done. `point` is the test point reached just before.
int SyncFolder(int fd, const char* point);

}  // namespace sorvanto::AtomicMove
