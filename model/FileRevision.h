#pragma once
// The revision of a file or folder tree: one text that changes whenever any entry of the tree is
// added, removed, renamed, replaced or rewritten, or its type, permissions or status-change time
// change. A scan records it for what it offers; whoever later removes, quarantines, restores or
// moves that path measures again and refuses when the two texts differ.
//
// The measurement reads statuses and folder listings only: it opens no file's contents, follows
// no link (the root included: a link as the root is measured as the link) and never leaves the
// root's device. It walks depth-first, a folder before its children and one child's subtree
// before the next, children in ascending order of their canonically composed (NFC) names
// compared by code point; names that are not UTF-8 compare by their repaired text and then by
// their bytes, and canonically equal spellings by their bytes, so the order is total. Each entry
// feeds one line into a SHA-256:
//
//   path NUL device ":" inode ":" mode ":" size ":" mtime-s ":" mtime-ns ":" ctime-s ":" ctime-ns LF
//
// with the device as a signed 32-bit number, the mode as an unsigned 16-bit number (type bits
// included) and everything in decimal. The path is the root exactly as given, and below it the
// parent's path, one "/" and the name, so another spelling of the same root (a trailing "/", a
// link on the way) gives another revision: measure with the same spelling every time.

#include <cstdint>
#include <string>

namespace sorvanto::AppLeftovers {

struct MeasuredRevision {
    // 64 lower-case hexadecimal digits.
    std::string revision;
    // The allocated bytes (blocks of 512) of every entry that is not a folder; links count their own.
    std::int64_t allocatedSize = 0;

    bool operator==(const MeasuredRevision&) const = default;
};

// The refusal the leftovers of removed applications show when their files changed.
std::string leftoversChangedMessage();

// Measures the tree at `root`, at most `limit` entries with the root included (a tree of exactly
// `limit` entries is measured).
//
// Throws AppActions::ActionError::installFailed with `changedMessage` when the tree has more
// entries than the limit, an entry cannot be examined or lies on another device, or a folder
// changed while it was listed; std::system_error with the system's error when a folder cannot be
// listed (permission denied, say); concurrency::CancellationError, checked before every entry,
// when the calling task is cancelled. Nothing is returned in part.
MeasuredRevision measuredRevision(const std::string& root, std::int64_t limit,
                                  const std::string& changedMessage = leftoversChangedMessage());

}  // namespace sorvanto::AppLeftovers
