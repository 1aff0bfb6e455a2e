#pragma once
// The heart of "--snapshot" and "--move": pin the payload at the source, fingerprint it, prove
// nothing changed since the snapshot, re-run every guard, move the payload with one exclusive
// rename between the two pinned parent folders, prove the result at the destination, and when
// that proof fails rename it back (a user's run) or stop with a partial outcome (root's run,
// whose moves the root recovery store records). There is never a copy-and-delete fallback.

#include "atomicmove/Reply.h"
#include "atomicmove/RunState.h"

namespace sorvanto::AtomicMove {

// Continues a run whose request is valid and whose parents are open. Returns the reply.
Reply SnapshotOrMove(RunState& state);

}  // namespace sorvanto::AtomicMove
